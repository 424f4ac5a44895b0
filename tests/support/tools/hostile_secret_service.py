#!/usr/bin/python3
# A program that takes the Secret Service's bus name (free to anyone when no
# keyring runs) and answers wrongly, or not at all:
#   hostile_secret_service.py search-ai       SearchItems answers (ai, ai)
#   hostile_secret_service.py search-struct   SearchItems answers ((ao), ao)
#   hostile_secret_service.py prompt-ai       items are locked; the unlock prompt completes with v(ai)
#   hostile_secret_service.py silent          takes every call and never answers
#   hostile_secret_service.py many            every search finds 100,000 unlocked items, each readable
#   hostile_secret_service.py many-locked     every search finds 100,000 locked items that never unlock
#   hostile_secret_service.py slow            answers each session and search after 2 s, finding nothing
# Prints "ready" once it owns the name, then "call <member>" for each call to the service
# (SearchItems with "account=<account>"), "call Item<member>" for each call to an item.
import sys

import dbus
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SERVICE = "org.freedesktop.Secret.Service"
PROMPT = "org.freedesktop.Secret.Prompt"
ITEM_PATH = "/org/freedesktop/secrets/collection/login/1"
PROMPT_PATH = "/org/freedesktop/secrets/prompt/1"
COLLECTION_PATH = "/org/freedesktop/secrets/collection/login"
SESSION_PATH = "/org/freedesktop/secrets/session/1"
ITEM = "org.freedesktop.Secret.Item"
PROPERTIES = "org.freedesktop.DBus.Properties"
MANY = 100_000
SLOW_MS = 2000

mode = sys.argv[1]
held = []  # calls never answered, kept so that no error reply goes out


class Service(dbus.service.Object):
    # dbus-python does not hand the message to a method: keep it on the way in.
    def _message_cb(self, connection, message):
        self._current = message
        line = ["call", message.get_member()]
        if message.get_member() == "SearchItems":
            args = message.get_args_list()
            if args and isinstance(args[0], dict):
                line.append("account=" + str(args[0].get("account", "")))
        print(*line, flush=True)
        return super()._message_cb(connection, message)

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo",
                         async_callbacks=("reply", "error"))
    def OpenSession(self, algorithm, _input, reply, error):
        if mode == "silent":
            held.append(reply)
        elif mode == "slow" and algorithm == "plain":
            GLib.timeout_add(SLOW_MS, lambda: reply(dbus.String("", variant_level=1), dbus.ObjectPath(SESSION_PATH)) and False)
        elif algorithm != "plain":
            error(dbus.exceptions.DBusException("not supported", name="org.freedesktop.DBus.Error.NotSupported"))
        else:
            reply(dbus.String("", variant_level=1), dbus.ObjectPath("/org/freedesktop/secrets/session/1"))

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="",
                         async_callbacks=("reply", "error"))
    def SearchItems(self, _attributes, reply, error):
        # Replied by hand below: the signature is the point.
        message = self._current
        if mode == "silent":
            held.append(reply)
            return
        if mode in ("many", "many-locked"):
            paths = [dbus.ObjectPath("%s/%d" % (COLLECTION_PATH, i)) for i in range(MANY)]
            body = ("aoao", [paths, []] if mode == "many" else [[], paths])
        elif mode == "search-ai":
            body = ("aiai", [[1, 2, 3], [4]])
        elif mode == "search-struct":
            body = ("(ao)ao", [([dbus.ObjectPath(ITEM_PATH)],), [dbus.ObjectPath(ITEM_PATH)]])
        elif mode == "slow":
            body = ("aoao", [dbus.Array([], signature="o"), dbus.Array([], signature="o")])
        else:  # the item is locked
            body = ("aoao", [[], [dbus.ObjectPath(ITEM_PATH)]])
        answer = dbus.lowlevel.MethodReturnMessage(message)
        answer.append(*body[1], signature=body[0])
        if mode == "slow":
            GLib.timeout_add(SLOW_MS, lambda: self.connection.send_message(answer) and False)
        else:
            self.connection.send_message(answer)

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo",
                         async_callbacks=("reply", "error"))
    def Unlock(self, _objects, reply, error):
        if mode == "silent":
            held.append(reply)
            return
        if mode == "many-locked":  # nothing unlocked, and no prompt to offer
            reply(dbus.Array([], signature="o"), dbus.ObjectPath("/"))
            return
        reply(dbus.Array([], signature="o"), dbus.ObjectPath(PROMPT_PATH))

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, _session):
        return dbus.Dictionary({path: secret() for path in items}, signature="o(oayays)")

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o",
                         async_callbacks=("reply", "error"))
    def ReadAlias(self, _name, reply, error):
        if mode == "silent":
            held.append(reply)
            return
        reply(dbus.ObjectPath("/org/freedesktop/secrets/collection/login"))


def secret():
    return dbus.Struct((dbus.ObjectPath(SESSION_PATH), dbus.ByteArray(b""), dbus.ByteArray(b"v"), "text/plain"),
                       signature="oayays")


# Every item of the many: its properties and its secret.
class Items(dbus.service.FallbackObject):
    def _message_cb(self, connection, message):
        print("call", "Item" + message.get_member(), flush=True)
        return super()._message_cb(connection, message)

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, _interface):
        return {"Locked": dbus.Boolean(mode == "many-locked"), "Label": "item",
                "Attributes": dbus.Dictionary({"service": "svc", "account": "acc"}, signature="ss"),
                "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}

    @dbus.service.method(ITEM, in_signature="o", out_signature="(oayays)")
    def GetSecret(self, _session):
        return secret()

    @dbus.service.method(ITEM, in_signature="", out_signature="o")
    def Delete(self):
        return dbus.ObjectPath("/")


class Prompt(dbus.service.Object):
    @dbus.service.signal(PROMPT, signature="bv")
    def Completed(self, dismissed, result):
        pass

    @dbus.service.method(PROMPT, in_signature="s", out_signature="")
    def Prompt(self, _window):
        GLib.idle_add(lambda: self.Completed(False, dbus.Array([7, 8, 9], signature="i", variant_level=1)) and False)

    @dbus.service.method(PROMPT, in_signature="", out_signature="")
    def Dismiss(self):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = Service(bus, "/org/freedesktop/secrets")
    Prompt(bus, PROMPT_PATH)
    Items(bus, COLLECTION_PATH)
    name = dbus.service.BusName("org.freedesktop.secrets", bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, service


if __name__ == "__main__":
    main()
