#!/usr/bin/python3
# A small Secret Service of the test's own on a bus of the test's: one "login"
# collection, locked from the start, holding the items given on the command
# line. It says which calls it took, so a test sees whether anything asked to
# unlock or brought up a prompt, and its mode says how the prompt is answered:
#   locked_secret_service.py MODE [account=value ...]
#     unlock        the prompt unlocks the collection (the user typed the password)
#     dismiss       the prompt completes as dismissed (the user pressed Cancel)
#     dismiss-early the same, announced before the prompt's call is answered
#     stay-locked   Unlock unlocks nothing and offers no prompt
# Prints "ready" once it owns the name, then "call <member>" for each call.
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SERVICE = "org.freedesktop.Secret.Service"
COLLECTION = "org.freedesktop.Secret.Collection"
ITEM = "org.freedesktop.Secret.Item"
PROMPT = "org.freedesktop.Secret.Prompt"
ROOT = "/org/freedesktop/secrets"
COLLECTION_PATH = ROOT + "/collection/login"
SESSION_PATH = ROOT + "/session/1"

mode = sys.argv[1]
state = {"locked": True, "next": 1, "prompts": 0}
items = {}  # path -> {"attributes": {...}, "value": bytes}


def log(member):
    print("call", member, flush=True)


def secret(value):
    return dbus.Struct((dbus.ObjectPath(SESSION_PATH), dbus.ByteArray(b""), dbus.ByteArray(value), "text/plain"),
                       signature="oayays")


def add_item(attributes, value):
    path = "%s/%d" % (COLLECTION_PATH, state["next"])
    state["next"] += 1
    items[path] = {"attributes": dict(attributes), "value": bytes(value)}
    Item(bus, path)
    return path


class Service(dbus.service.Object):
    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, _input):
        log("OpenSession")
        if algorithm != "plain":
            raise dbus.exceptions.DBusException("not supported", name="org.freedesktop.DBus.Error.NotSupported")
        return dbus.String("", variant_level=1), dbus.ObjectPath(SESSION_PATH)

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        log("SearchItems")
        found = [dbus.ObjectPath(p) for p, item in items.items()
                 if all(item["attributes"].get(k) == v for k, v in attributes.items())]
        if state["locked"]:
            return dbus.Array([], signature="o"), dbus.Array(found, signature="o")
        return dbus.Array(found, signature="o"), dbus.Array([], signature="o")

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        log("Unlock")
        if not state["locked"]:
            return dbus.Array(objects, signature="o"), dbus.ObjectPath("/")
        if mode == "stay-locked":
            return dbus.Array([], signature="o"), dbus.ObjectPath("/")
        state["prompts"] += 1
        path = "%s/prompt/%d" % (ROOT, state["prompts"])
        Prompt(bus, path, list(objects))
        return dbus.Array([], signature="o"), dbus.ObjectPath(path)

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, paths, _session):
        log("GetSecrets")
        if state["locked"]:
            raise dbus.exceptions.DBusException("locked", name="org.freedesktop.Secret.Error.IsLocked")
        return dbus.Dictionary({p: secret(items[p]["value"]) for p in paths if p in items}, signature="o(oayays)")

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, _name):
        log("ReadAlias")
        return dbus.ObjectPath(COLLECTION_PATH)


class Collection(dbus.service.Object):
    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, properties, value, _replace):
        log("CreateItem")
        if state["locked"]:
            raise dbus.exceptions.DBusException("locked", name="org.freedesktop.Secret.Error.IsLocked")
        attributes = properties.get(ITEM + ".Attributes", {})
        return dbus.ObjectPath(add_item({str(k): str(v) for k, v in attributes.items()}, value[2])), dbus.ObjectPath("/")

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="s", out_signature="a{sv}")
    def GetAll(self, _interface):
        return {"Locked": dbus.Boolean(state["locked"]), "Label": "Login",
                "Items": dbus.Array([dbus.ObjectPath(p) for p in items], signature="o")}


class Item(dbus.service.Object):
    def __init__(self, connection, path):
        super().__init__(connection, path)
        self.path = path

    @dbus.service.method(ITEM, in_signature="o", out_signature="(oayays)")
    def GetSecret(self, _session):
        log("ItemGetSecret")
        if state["locked"]:
            raise dbus.exceptions.DBusException("locked", name="org.freedesktop.Secret.Error.IsLocked")
        return secret(items[self.path]["value"])

    @dbus.service.method(ITEM, in_signature="", out_signature="o")
    def Delete(self):
        log("ItemDelete")
        if state["locked"]:
            raise dbus.exceptions.DBusException("locked", name="org.freedesktop.Secret.Error.IsLocked")
        items.pop(self.path, None)
        self.remove_from_connection()
        return dbus.ObjectPath("/")


class Prompt(dbus.service.Object):
    def __init__(self, connection, path, objects):
        super().__init__(connection, path)
        self.objects = objects

    @dbus.service.signal(PROMPT, signature="bv")
    def Completed(self, dismissed, result):
        pass

    @dbus.service.method(PROMPT, in_signature="s", out_signature="")
    def Prompt(self, _window):
        log("Prompt")
        if mode == "dismiss-early":
            self.Completed(True, dbus.Array([], signature="o", variant_level=1))
            return

        def answer():
            if mode == "unlock":
                state["locked"] = False
                self.Completed(False, dbus.Array(self.objects, signature="o", variant_level=1))
            else:
                self.Completed(True, dbus.Array([], signature="o", variant_level=1))
            return False

        GLib.idle_add(answer)

    @dbus.service.method(PROMPT, in_signature="", out_signature="")
    def Dismiss(self):
        log("PromptDismiss")


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
service = Service(bus, ROOT)
collection = Collection(bus, COLLECTION_PATH)
default = Collection(bus, ROOT + "/aliases/default")  # where libsecret stores by default
for each in sys.argv[2:]:
    account, _, value = each.partition("=")
    add_item({"xdg:schema": "com.kestrelworks.orvane.GenericPassword", "service": "com.kestrelworks.orvane",
              "account": account}, value.encode())
name = dbus.service.BusName("org.freedesktop.secrets", bus, do_not_queue=True)
print("ready", flush=True)
GLib.MainLoop().run()
