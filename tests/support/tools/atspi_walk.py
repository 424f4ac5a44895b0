#!/usr/bin/python3
"""Drives Orvane's windows as a screen reader user or a keyboard user would:
through the accessibility bus only, or with key presses only (XTest, no
pointer), reading what is on screen from the accessibility bus.

    atspi_walk.py settings  bus|keys  <engine pid> [shots folder]
    atspi_walk.py panel      bus|keys <engine pid> history|about|escape|picker|apikey|conflict
    atspi_walk.py onboarding bus|keys <launcher pid> [shots folder]
    atspi_walk.py tryit      bus      <program pid> <cue file>
    atspi_walk.py offers     bus      <launcher pid> [shots folder]
    atspi_walk.py reopened   bus      <engine pid> [shots folder]

Exits 0 when the walk got through; otherwise prints why and exits 1.
"""

import os
import struct
import sys
import time
import zlib

import pyatspi
from gi.repository import GLib
from Xlib import X, XK, display as xdisplay
from Xlib.ext import xtest

SCALE = float(os.environ.get("ORVANE_TEST_TIME_SCALE", "1") or "1")


class WalkFailed(Exception):
    pass


def report(walk):
    """Runs one walk: 0 when it got through, else 1 with why."""
    try:
        walk()
    except WalkFailed as failure:
        print("walk failed:", failure)
        return 1
    print("walk done")
    return 0


def wait_for(what, probe, seconds=20):
    deadline = time.monotonic() + seconds * SCALE
    while True:
        found = probe()
        if found:
            return found
        if time.monotonic() > deadline:
            raise WalkFailed("timed out waiting for " + what)
        time.sleep(0.1)


# --- the accessibility tree -------------------------------------------------

def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def showing(node):
    try:
        states = node.getState()
        return states.contains(pyatspi.STATE_SHOWING) or states.contains(pyatspi.STATE_VISIBLE)
    except Exception:
        return False


def walk(node, depth=0):
    """Every showing object below `node`, in tree order."""
    if node is None or depth > 60:
        return
    try:
        children = list(node)
    except Exception:
        return
    for child in children:
        if child is None or not showing(child):
            continue
        yield child
        yield from walk(child, depth + 1)


def window(pid, title):
    def probe():
        app = application(pid)
        if app is None:
            return None
        for top in app:
            if top is not None and showing(top) and (title is None or top.name == title):
                return top
        return None
    return wait_for("the window " + repr(title), probe)


def find(root, name, roles=None):
    for node in walk(root):
        if node.name == name and (roles is None or node.getRole() in roles):
            return node
    return None


def find_waiting(root_probe, name, roles=None, seconds=20):
    return wait_for(repr(name), lambda: find(root_probe(), name, roles), seconds)


def actions(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def do(node, *wanted):
    """Runs the first of the `wanted` actions the object offers."""
    action = node.queryAction()
    names = [action.getName(i).lower() for i in range(action.nActions)]
    for name in wanted:
        if name.lower() in names:
            if not action.doAction(names.index(name.lower())):
                raise WalkFailed("%s refused %s" % (node.name, name))
            return
    raise WalkFailed("%r has none of %s (has %s)" % (node.name, wanted, names))


def check_names(root, where):
    """Every actionable object is named; answers how many there were."""
    unnamed = []
    count = 0
    for node in walk(root):
        # A scroll bar is a control too, whatever it offers.
        if not actions(node) and node.getRole() != pyatspi.ROLE_SCROLL_BAR:
            continue
        count += 1
        if not node.name.strip():
            unnamed.append("%s under %r" % (node.getRoleName(), node.parent.name if node.parent else ""))
    if unnamed:
        raise WalkFailed("unnamed controls in %s: %s" % (where, "; ".join(unnamed)))
    if count == 0:
        raise WalkFailed("no controls found in " + where)
    print("%s: %d controls, all named" % (where, count))
    return count


def is_checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def focused(root):
    """The focused object; a list that holds it reads as focused too, so the deepest."""
    found = None
    for node in walk(root):
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            found = node
    return found


def identity(node):
    """Tells one focused object from the next (names alone may repeat)."""
    if node is None:
        return None
    path = []
    while node is not None and len(path) < 60:
        path.append(node.getIndexInParent())
        node = node.parent
    return tuple(path)


class Announcements:
    """What a screen reader hears without the focus moving: an alert or a
    status item that shows up, changes its name or is added."""

    EVENTS = ("object:state-changed:showing", "object:property-change:accessible-name",
              "object:children-changed:add")
    ROLES = (pyatspi.ROLE_ALERT, pyatspi.ROLE_NOTIFICATION, pyatspi.ROLE_STATUS_BAR)

    def __init__(self, pid):
        self.pid = pid
        self.heard = []
        pyatspi.Registry.registerEventListener(self.on_event, *self.EVENTS)

    def on_event(self, event):
        try:
            node = event.any_data if event.type.startswith("object:children-changed") else event.source
            if event.type.startswith("object:state-changed") and not event.detail1:
                return
            if node is None or node.get_process_id() != self.pid or node.getRole() not in self.ROLES:
                return
            self.heard.append(node.name)
        except Exception:
            pass

    def pump(self):
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass

    def wait(self, what, match, seconds=20):
        def probe():
            self.pump()
            return next((name for name in self.heard if match(name)), None)
        try:
            return wait_for(what + " announced", probe, seconds)
        except WalkFailed as failure:
            raise WalkFailed("%s; heard %s" % (failure, self.heard))

    def close(self):
        pyatspi.Registry.deregisterEventListener(self.on_event, *self.EVENTS)


def text_of(node):
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount)
    except NotImplementedError:
        return ""


CONTROL_ROLES = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
                 pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_LINK, pyatspi.ROLE_ENTRY,
                 pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_SLIDER, pyatspi.ROLE_SPIN_BUTTON)


def controls_in_order(root):
    """The controls Tab should reach, in reading order (the tree's)."""
    return [node for node in walk(root)
            if node.getRole() in CONTROL_ROLES and node.getState().contains(pyatspi.STATE_ENABLED)]


# --- the keyboard ------------------------------------------------------------

class Keyboard:
    def __init__(self):
        self.display = xdisplay.Display()

    def tap(self, name, shift=False):
        code = self.display.keysym_to_keycode(XK.string_to_keysym(name))
        shift_code = self.display.keysym_to_keycode(XK.string_to_keysym("Shift_L"))
        if shift:
            xtest.fake_input(self.display, X.KeyPress, shift_code)
        xtest.fake_input(self.display, X.KeyPress, code)
        xtest.fake_input(self.display, X.KeyRelease, code)
        if shift:
            xtest.fake_input(self.display, X.KeyRelease, shift_code)
        self.display.sync()
        time.sleep(0.15)

    def x_window(self, title):
        def search(win):
            try:
                name = win.get_wm_name()
                attrs = win.get_attributes()
            except Exception:
                return None
            if name == title and attrs.map_state == X.IsViewable:
                return win
            for child in win.query_tree().children:
                hit = search(child)
                if hit:
                    return hit
            return None
        return wait_for("the X window " + repr(title), lambda: search(self.display.screen().root))

    def largest_window(self):
        def probe():
            best, area = None, 0
            for child in self.display.screen().root.query_tree().children:
                try:
                    if child.get_attributes().map_state != X.IsViewable:
                        continue
                    geometry = child.get_geometry()
                except Exception:
                    continue
                if geometry.width * geometry.height > area:
                    best, area = child, geometry.width * geometry.height
            return best
        return wait_for("a window on screen", probe)

    def focus_window(self, title):
        """Gives the window the keyboard, as a window manager would when it maps."""
        win = self.x_window(title) if title else self.largest_window()
        win.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.display.sync()
        time.sleep(0.3)

    def tab_to(self, root_probe, name, limit=40, backwards=False, like=False):
        """Tab (Shift+Tab) until the focused object has this name (like: a
        name starting so). Each press waits for the focus to move, so a slow
        machine never has one press more than it read. Already there: no
        press."""
        named = (lambda n: n.startswith(name)) if like else (lambda n: n == name)
        here = focused(root_probe())
        if here is not None and named(here.name):
            return here
        for _ in range(limit):
            before = identity(focused(root_probe()))
            self.tap("Tab", shift=backwards)
            try:
                node = wait_for("the focus to move",
                                lambda: (lambda now: now if identity(now) != before else None)(focused(root_probe())), 5)
            except WalkFailed:
                continue
            if named(node.name):
                return node
        raise WalkFailed("Tab never reached %r" % name)

    def tab_to_role(self, root_probe, roles, limit=40):
        for _ in range(limit):
            node = focused(root_probe())
            if node is not None and node.getRole() in roles:
                return node
            before = identity(node)
            self.tap("Tab")
            try:
                wait_for("the focus to move",
                         lambda: (lambda now: now if identity(now) != before else None)(focused(root_probe())), 5)
            except WalkFailed:
                continue
        raise WalkFailed("Tab never reached a %s" % (roles,))

    def tab_cycle(self, root_probe, limit=60):
        """Tab round once: the objects it focused, in order, from the first
        focus until it comes back there."""
        seen = []
        for _ in range(limit):
            before = identity(focused(root_probe()))
            self.tap("Tab")
            node = wait_for("the focus to move on from %r" % (seen[-1][1] if seen else None),
                            lambda: (lambda now: now if identity(now) != before else None)(focused(root_probe())), 5)
            if seen and identity(node) == seen[0][0]:
                return seen
            seen.append((identity(node), node.name or node.getRoleName()))
        raise WalkFailed("Tab never came round: " + repr([name for _, name in seen]))

    def type_text(self, text):
        for char in text:
            self.tap(char)

    def shot(self, title, path):
        win = self.x_window(title) if title else self.largest_window()
        geometry = win.get_geometry()
        image = win.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xffffffff)
        write_png(path, geometry.width, geometry.height, image.data)
        print("saved", path)


def write_png(path, width, height, bgrx):
    rows = bytearray()
    stride = width * 4
    for y in range(height):
        rows.append(0)
        line = bgrx[y * stride:(y + 1) * stride]
        for x in range(width):
            b, g, r = line[4 * x], line[4 * x + 1], line[4 * x + 2]
            rows += bytes((r, g, b))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(bytes(rows), 6)))
        out.write(chunk(b"IEND", b""))


# --- the walks ------------------------------------------------------------------

SOUND = "Play a sound when recording starts"
CHECK_ROLES = (pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_TOGGLE_BUTTON)
BUTTON_ROLES = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON)


def status_line(root):
    return next((node.name for node in walk(root) if node.getRole() == pyatspi.ROLE_STATUS_BAR), None)


def pill_says_what_the_panel_says(pid):
    panel = lambda: window(pid, "Orvane")
    pill = lambda: window(pid, "Orvane Pill")
    try:
        said = wait_for("the pill to say what the panel says",
                        lambda: (lambda line: line if line and line == status_line(pill()) else None)(status_line(panel())), 20)
    except WalkFailed:
        raise WalkFailed("the panel says %r, the pill %r" % (status_line(panel()), status_line(pill())))
    print("the pill says %r, as the panel does" % said)


def settings_walk(pid, mode, shots):
    panel = lambda: window(pid, "Orvane")
    settings = lambda: window(pid, "Settings")
    check_names(panel(), "the panel")
    microphone = wait_for("the panel's microphone picker", lambda: next(
        (node for node in walk(panel()) if node.getRole() == pyatspi.ROLE_COMBO_BOX), None))
    if not microphone.name.startswith("Microphone: "):
        raise WalkFailed("the panel's microphone picker is named %r" % microphone.name)
    # The pill never takes focus but tells its state: what the panel says.
    pill_says_what_the_panel_says(pid)
    keys = Keyboard() if mode == "keys" else None
    if keys:
        # The panel takes the keyboard as it opens.
        keys.tab_to(panel, "Settings")
        keys.tap("space")
    else:
        do(find_waiting(panel, "Settings", (pyatspi.ROLE_PUSH_BUTTON,)), "Press")
    # Settings opens with the keyboard on Save: Return saves at once.
    opens_focused_on(settings, "Save")
    check_names(settings(), "Settings")
    toggle = find_waiting(settings, SOUND, CHECK_ROLES)
    was_on = is_checked(toggle)
    # A row's label names its control, with the value chosen.
    picker = wait_for("the model picker", lambda: next(
        (node for node in walk(settings()) if node.getRole() == pyatspi.ROLE_COMBO_BOX
         and node.name.startswith("Model: Whisper Large V3 Turbo")), None))
    print("picker named", repr(picker.name))
    if not keys:
        # The picker opens its list; its options are pressed like buttons.
        do(picker, "ShowMenu", "Press")
        option = wait_for("the picker's list", lambda: next(
            (node for node in walk(settings()) if node.getRole() == pyatspi.ROLE_LIST_ITEM
             and node.name.startswith("Whisper Large V3 Turbo")), None), 5)
        do(option, "Press")
    if keys:
        keys.focus_window("Settings")
        keys.tab_to(settings, "Dark")
        keys.tap("space")
        keys.tab_to(settings, SOUND)
        if shots:
            time.sleep(0.3)
            keys.shot("Settings", os.path.join(shots, "focus-ring-dark.png"))
        keys.tab_to(settings, "Light", backwards=True)
        keys.tap("space")
        keys.tab_to(settings, SOUND)
        if shots:
            time.sleep(0.3)
            keys.shot("Settings", os.path.join(shots, "focus-ring-light.png"))
        keys.tap("Return")
    else:
        do(find_waiting(settings, "Light", BUTTON_ROLES), "Press")
        do(toggle, "Toggle", "Press")
    wait_for("the toggle to flip", lambda: is_checked(find(settings(), SOUND, CHECK_ROLES)) != was_on, 5)
    if keys:
        keys.tab_to(settings, "Save")
        keys.tap("Return")
    else:
        do(find_waiting(settings, "Save", (pyatspi.ROLE_PUSH_BUTTON,)), "Press")

    def closed():
        app = application(pid)
        return app is not None and all(top is None or top.name != "Settings" or not showing(top) for top in app)
    wait_for("Settings to close", closed)


def closed(pid, title):
    def probe():
        app = application(pid)
        return app is not None and all(top is None or top.name != title or not showing(top) for top in app)
    return probe


def tab_order(keys, pid, title):
    """Tab goes round every control of the window once, in reading order."""
    keys.focus_window(title)
    root_probe = lambda: window(pid, title)
    where = title
    cycle = keys.tab_cycle(root_probe)
    controls = controls_in_order(root_probe())
    expected = [identity(node) for node in controls]
    reached = [node for node, _ in cycle]
    if reached and reached[0] in expected:
        start = expected.index(reached[0])
        expected = expected[start:] + expected[:start]
        controls = controls[start:] + controls[:start]
    if reached != expected:
        raise WalkFailed("Tab in %s went %s; the controls read %s" % (
            where, [name for _, name in cycle], ["%s %s" % (node.getRoleName(), node.name) for node in controls]))
    print("%s: Tab reaches its %d controls in reading order: %s" % (where, len(cycle), [name for _, name in cycle]))


def press_in_panel(pid, keys, name):
    """One of the panel's buttons: Tab to it and Return, or pressed through the bus."""
    panel = lambda: window(pid, "Orvane")
    if keys:
        keys.tab_to(panel, name)
        keys.tap("Return")
    else:
        do(find_waiting(panel, name, (pyatspi.ROLE_PUSH_BUTTON,)), "Press")


def open_settings(pid, keys):
    press_in_panel(pid, keys, "Settings")
    settings = lambda: window(pid, "Settings")
    find_waiting(settings, "Save", (pyatspi.ROLE_PUSH_BUTTON,))
    return settings


def named_like(root_probe, prefix, roles=None, seconds=20):
    return wait_for("something named " + repr(prefix), lambda: next(
        (node for node in walk(root_probe()) if node.name.startswith(prefix)
         and (roles is None or node.getRole() in roles)), None), seconds)


API_KEY_LABEL = "Groq API Key"
SECRET = "gskwalksecret4711"
FIELD_ROLES = (pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT)


def api_key_walk(pid):
    """The key field is named by its row and never tells the key it holds."""
    keys = Keyboard()
    settings = open_settings(pid, keys)
    keys.focus_window("Settings")
    field = keys.tab_to(settings, API_KEY_LABEL)
    if field.getRole() not in FIELD_ROLES:
        raise WalkFailed("the key field reads as a %s" % field.getRoleName())
    inserted = []

    def on_insert(event):
        try:
            if event.source.get_process_id() == pid:
                inserted.append(str(event.any_data))
        except Exception:
            pass
    pyatspi.Registry.registerEventListener(on_insert, "object:text-changed")
    keys.type_text(SECRET)
    context = GLib.MainContext.default()
    wait_for("the typing to arrive", lambda: [context.iteration(False) for _ in range(50)]
             and len(text_of(field)) == len(SECRET), 5)
    pyatspi.Registry.deregisterEventListener(on_insert, "object:text-changed")
    print("while typing the bus told", inserted)
    told_typing = [text for text in inserted if any(char in SECRET for char in text)]
    if told_typing:
        raise WalkFailed("the typing tells the hidden key: %r" % told_typing)
    # Shown on request, the key is there to read: the typing arrived.
    do(find_waiting(settings, "Show API key", BUTTON_ROLES), "Press")
    key_field = lambda: find(settings(), API_KEY_LABEL, FIELD_ROLES) or field
    wait_for("the shown key", lambda: SECRET in text_of(key_field()), 5)
    do(find_waiting(settings, "Hide API key", BUTTON_ROLES), "Press")
    find_waiting(settings, "Show API key", BUTTON_ROLES, 5)
    field = find(settings(), API_KEY_LABEL, FIELD_ROLES)
    if field is None:
        raise WalkFailed("the hidden key field lost its name")
    told = [field.name, field.description, text_of(field)]
    try:
        told.append(str(field.queryValue().currentValue))
    except NotImplementedError:
        pass
    told += [node.name + " " + node.description + " " + text_of(node) for node in walk(settings())]
    leaks = [what for what in told if SECRET[3:] in what]
    if leaks:
        raise WalkFailed("the hidden key can be read: %r" % leaks)
    print("key field %r (%s) keeps the key to itself" % (field.name, field.getRoleName()))
    keys.tap("Escape")
    wait_for("Cancel to close Settings", closed(pid, "Settings"))


def conflict_walk(pid):
    """A shortcut another program holds: the warning under the field is announced."""
    settings = open_settings(pid, None)
    heard = Announcements(pid)
    field = named_like(settings, "Hotkey: ", BUTTON_ROLES)
    do(field, "Press")
    named_like(settings, "Hotkey: Press new shortcut", BUTTON_ROLES, 5)
    keys = Keyboard()
    # Held with Caps Lock only: the plain press still reaches the field, the check finds it taken.
    code = keys.display.keysym_to_keycode(XK.string_to_keysym("k"))
    keys.display.screen().root.grab_key(code, X.ControlMask | X.Mod1Mask | X.LockMask, True,
                                        X.GrabModeAsync, X.GrabModeAsync)
    keys.display.sync()
    keys.focus_window("Settings")
    control, alt = (keys.display.keysym_to_keycode(XK.string_to_keysym(name)) for name in ("Control_L", "Alt_L"))
    for key in (control, alt):
        xtest.fake_input(keys.display, X.KeyPress, key)
    xtest.fake_input(keys.display, X.KeyPress, code)
    xtest.fake_input(keys.display, X.KeyRelease, code)
    for key in (alt, control):
        xtest.fake_input(keys.display, X.KeyRelease, key)
    keys.display.sync()
    warning = heard.wait("the conflict warning", lambda name: "this shortcut won't work" in name)
    print("heard:", repr(warning))
    heard.close()
    # Taking the offer from the keyboard leaves the keyboard on the field
    # that now shows it, not somewhere else in the form.
    offer = keys.tab_to(settings, "Try Super+K instead").name
    keys.tap("space")
    wait_for("the offer taken", lambda: named_like(settings, "Hotkey: Super+K", BUTTON_ROLES, 5), 5)
    try:
        wait_for("the keyboard on the shortcut field",
                 lambda: (lambda node: node is not None and node.name.startswith("Hotkey: Super+K"))(focused(settings())), 5)
    except WalkFailed:
        node = focused(settings())
        raise WalkFailed("after %r the keyboard is on %r" % (offer, node.name if node else None))
    print("after %r the keyboard is on the shortcut field" % offer)
    keys.tap("Escape")
    wait_for("Cancel to close Settings", closed(pid, "Settings"))


def picker_walk(pid):
    """Escape closes the panel's open microphone list, and only the list;
    the next Escape closes the panel. Opened through the bus first (which,
    as a click, leaves the keyboard where the panel put it), then from the
    keyboard."""
    panel = lambda: window(pid, "Orvane")
    keys = Keyboard()
    list_open = lambda: any(node.getRole() == pyatspi.ROLE_LIST_ITEM for node in walk(panel()))
    for opener in ("bus", "keys"):
        if opener == "bus":
            picker = wait_for("the microphone picker", lambda: next(
                (node for node in walk(panel()) if node.getRole() == pyatspi.ROLE_COMBO_BOX), None))
            if not picker.name.startswith("Microphone: "):
                raise WalkFailed("the panel's microphone picker is named %r" % picker.name)
            if picker.getState().contains(pyatspi.STATE_FOCUSED):
                raise WalkFailed("the picker has the keyboard before it opens")
            do(picker, "ShowMenu", "Press")
        else:
            keys.tab_to_role(panel, (pyatspi.ROLE_COMBO_BOX,))
            keys.tap("space")
        wait_for("the list to open (%s)" % opener, list_open, 5)
        keys.tap("Escape")
        wait_for("Escape to close the list (%s)" % opener, lambda: closed(pid, "Orvane")() or not list_open(), 5)
        time.sleep(0.3 * SCALE)
        if closed(pid, "Orvane")():
            raise WalkFailed("Escape closed the panel with the list (%s)" % opener)
    keys.tap("Escape")
    wait_for("the second Escape to close the panel", closed(pid, "Orvane"), 5)


# Entries are named by their text and age; a walk on a slow machine may find
# them a minute or more old, so names are matched up to the age.
ENTRY = "Hello from the keyboard, "
FAILED_ENTRY = "Transcription failed, "
TEXT_ROLES = (pyatspi.ROLE_STATIC, pyatspi.ROLE_LABEL, pyatspi.ROLE_TEXT)


def focused_anywhere(pid, title):
    """Objects of a window, shown or not, that still say they have the focus."""
    app = application(pid)
    found = []

    def every(node, depth=0):
        if node is None or depth > 60:
            return
        try:
            if node.getState().contains(pyatspi.STATE_FOCUSED):
                found.append("%s %r" % (node.getRoleName(), node.name))
            children = list(node)
        except Exception:
            return
        for child in children:
            every(child, depth + 1)
    for top in app or []:
        if top is not None and top.name == title:
            every(top)
    return found


def escape_closes(pid, keys, title):
    keys.focus_window(title)
    keys.tap("Escape")
    wait_for("Escape to close " + title, closed(pid, title), 5)
    time.sleep(0.3 * SCALE)
    still = focused_anywhere(pid, title)
    if still:
        raise WalkFailed("after %s closed these still say they are focused: %s" % (title, still))


def history_walk(pid, keys):
    """Each entry is named by its text and age, and so are its buttons; a
    failed entry's text is text to read, not a button."""
    history = lambda: window(pid, "History")
    # The panel's recent rows name their buttons the same way (a slow walk
    # may find the entries a minute old: the text and the age both count).
    panel = lambda: window(pid, "Orvane")
    for name in ("Copy: " + ENTRY, "Retry: " + FAILED_ENTRY):
        named_like(panel, name, BUTTON_ROLES, 5)
    bare = [node.name for node in walk(panel()) if node.name in ("Copy", "Retry")]
    if bare:
        raise WalkFailed("panel buttons that do not say which entry they act on: %s" % bare)
    press_in_panel(pid, keys, "View All")
    named_like(history, ENTRY)
    # The newest entry's first button has the keyboard as the window opens.
    opens_focused_like(history, "Copy: " + ENTRY)
    for name in ("Copy: " + ENTRY, "Delete: " + ENTRY, "Retry: " + FAILED_ENTRY, "Delete: " + FAILED_ENTRY):
        named_like(history, name, BUTTON_ROLES, 5)
    failed_text = find_waiting(history, "Transcription failed", TEXT_ROLES + (pyatspi.ROLE_PUSH_BUTTON,), 5)
    # Every object offers SetFocus; text offers nothing to press.
    if failed_text.getRole() not in TEXT_ROLES or [a for a in actions(failed_text) if a.lower() != "setfocus"]:
        raise WalkFailed("the failed entry's text reads as a %s with %s" % (failed_text.getRoleName(), actions(failed_text)))
    bare = [node.name for node in walk(history()) if node.name in ("Copy", "Retry", "Delete")]
    if bare:
        raise WalkFailed("buttons that do not say which entry they act on: %s" % bare)
    check_names(history(), "History")
    if not keys:
        return
    tab_order(keys, pid, "History")
    keys.tab_to(history, "Copy: " + ENTRY, like=True)
    keys.tap("space")
    named_like(history, "Copied!: " + ENTRY, BUTTON_ROLES, 5)
    keys.tab_to(history, "Delete: " + ENTRY, like=True)
    keys.tap("Return")
    wait_for("Enter to delete the entry",
             lambda: not any(node.name.startswith(ENTRY) for node in walk(history())), 5)
    escape_closes(pid, keys, "History")


def about_walk(pid, keys):
    about = lambda: window(pid, "About Orvane")
    press_in_panel(pid, keys, "About")
    for text in ("Orvane", "Tips"):
        find_waiting(about, text, TEXT_ROLES)
    check_names(about(), "About")
    if not keys:
        return
    tab_order(keys, pid, "About Orvane")
    keys.tab_to(about, "Privacy")
    keys.tap("Return")
    keys.tab_to(about, "FAQ")
    keys.tap("space")
    escape_closes(pid, keys, "About Orvane")


def panel_walk(pid, mode, step):
    """The reopened panel: History, About, the microphone list, the key field
    or a shortcut clash; Escape closes it from the keyboard."""
    keys = Keyboard() if mode == "keys" else None
    if step == "history":
        history_walk(pid, keys)
    elif step == "about":
        about_walk(pid, keys)
    elif step == "picker":
        picker_walk(pid)
    elif step == "apikey":
        api_key_walk(pid)
    elif step == "conflict":
        conflict_walk(pid)
    elif step == "escape":
        panel = lambda: window(pid, "Orvane")
        find_waiting(panel, "Settings", (pyatspi.ROLE_PUSH_BUTTON,))
        Keyboard().tap("Escape")
        wait_for("Escape to close the panel", closed(pid, "Orvane"), 5)
    else:
        raise WalkFailed("no such step: " + step)


def opens_focused_on(root_probe, name):
    """A page opens with its main button focused: Enter works without a Tab first."""
    def probe():
        node = focused(root_probe())
        return node if node is not None and node.name == name else None
    try:
        wait_for("%r focused as the page opens" % name, probe, 10)
    except WalkFailed:
        node = focused(root_probe())
        raise WalkFailed("the page opened with %r focused, not %r" % (node.name if node else None, name))


def opens_focused_like(root_probe, prefix):
    def probe():
        node = focused(root_probe())
        return node if node is not None and node.name.startswith(prefix) else None
    try:
        wait_for("%r focused as the window opens" % prefix, probe, 10)
    except WalkFailed:
        node = focused(root_probe())
        raise WalkFailed("the window opened with %r focused, not %r..." % (node.name if node else None, prefix))


# A page that completes by itself tells its result while it is still on screen.
SELF_COMPLETING = (("Getting the microphone ready", "The microphone is ready.", "microphone"),
                   ("Checking keyboard access", "Orvane can hear your shortcut and type.", "accessibility"))
TITLE_ROLES = (pyatspi.ROLE_STATIC, pyatspi.ROLE_LABEL, pyatspi.ROLE_TEXT, pyatspi.ROLE_HEADING, pyatspi.ROLE_ALERT)


def told_before_moving_on(pid, heard, shots):
    page = lambda: window(pid, None)
    for title, result, shot in SELF_COMPLETING:
        told = heard.wait("the %s page's result" % shot, lambda name: name == result, 60)
        # Heard while its own page is still the one on screen.
        if find(page(), title, TITLE_ROLES) is None:
            raise WalkFailed("%r was told after its page had gone" % told)
        print("heard %r on the %s page" % (told, shot))
        if shots:
            Keyboard().shot(None, os.path.join(shots, "onboarding-told-%s.png" % shot))


def onboarding_walk(pid, mode, shots):
    page = lambda: window(pid, None)
    find_waiting(page, "Get Started", (pyatspi.ROLE_PUSH_BUTTON,))
    for text in ("Orvane", "Press a shortcut, speak, and your words instantly appear at the cursor. Works anywhere on your computer."):
        find_waiting(page, text, (pyatspi.ROLE_STATIC, pyatspi.ROLE_LABEL, pyatspi.ROLE_TEXT))
    check_names(page(), "the Welcome page")
    keys = Keyboard() if mode == "keys" else None
    if keys:
        keys.focus_window(page().name)
    opens_focused_on(page, "Get Started")
    heard = Announcements(pid) if not keys else None
    if keys:
        keys.tab_to(page, "Get Started")
        if shots:
            time.sleep(0.3)
            keys.shot(None, os.path.join(shots, "focus-ring-onboarding.png"))
        keys.tap("Return")
    else:
        do(find(page(), "Get Started"), "Press")
        told_before_moving_on(pid, heard, shots)
        heard.close()
    find_waiting(page, "Set your shortcut", (pyatspi.ROLE_STATIC, pyatspi.ROLE_LABEL, pyatspi.ROLE_TEXT), seconds=60)
    find_waiting(page, "Use Default", (pyatspi.ROLE_PUSH_BUTTON,))
    check_names(page(), "the Shortcut page")
    opens_focused_on(page, "Use Default")
    if not keys:
        # The sheet that listens for a shortcut is a dialog named by what it asks.
        do(find(page(), "Record Custom"), "Press")
        wait_for("the shortcut sheet", lambda: next(
            (node for node in walk(page()) if node.getRole() == pyatspi.ROLE_DIALOG
             and node.name == "Press your shortcut"), None), 10)
        if shots:
            Keyboard().shot(None, os.path.join(shots, "onboarding-shortcut-sheet.png"))
        do(find_waiting(page, "Cancel", (pyatspi.ROLE_PUSH_BUTTON,)), "Press")
    if keys:
        keys.tab_to(page, "Use Default")
        keys.tab_to(page, "Record Custom")
        keys.tab_to(page, "Use Default", backwards=True)


def try_it_walk(pid, cue):
    """Try It's result is told as it arrives, the page unfocused."""
    page = lambda: window(pid, None)
    find_waiting(page, "Try it out", (pyatspi.ROLE_STATIC, pyatspi.ROLE_LABEL, pyatspi.ROLE_TEXT, pyatspi.ROLE_HEADING))
    heard = Announcements(pid)
    open(cue, "w").close()
    result = heard.wait("Try It's result", lambda name: name == "Orvane formatted it as: Hello from the walk.")
    print("heard:", repr(result))
    heard.close()


def main(argv):
    if len(argv) < 4 or argv[1] not in ("settings", "panel", "onboarding", "tryit", "offers", "reopened") \
            or argv[2] not in ("bus", "keys"):
        print(__doc__)
        return 2
    def walk():
        if argv[1] == "settings":
            settings_walk(int(argv[3]), argv[2], argv[4] if len(argv) > 4 else None)
        elif argv[1] == "panel":
            panel_walk(int(argv[3]), argv[2], argv[4])
        elif argv[1] == "tryit":
            try_it_walk(int(argv[3]), argv[4])
        elif argv[1] in ("offers", "reopened"):
            # Walks over the guide's offers and a reopened engine, kept apart.
            import atspi_walk_reopen
            walker = atspi_walk_reopen.offers_walk if argv[1] == "offers" else atspi_walk_reopen.reopened_walk
            walker(int(argv[3]), argv[4] if len(argv) > 4 else None)
        else:
            onboarding_walk(int(argv[3]), argv[2], argv[4] if len(argv) > 4 else None)
    return report(walk)

if __name__ == "__main__":
    sys.exit(main(sys.argv))
