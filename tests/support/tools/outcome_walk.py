#!/usr/bin/python3
"""What a screen reader user meets when something does not work, through the
accessibility bus only: each outcome that appears by itself is told once.

    outcome_walk.py tryit   <program pid> <cue file> <words told>
        Try It's outcome played when the cue file appears (tools/try_it_window)
    outcome_walk.py guide   <launcher pid> <shots folder>
        the guide from Get Started to its last page, Try It failing on both cards
    outcome_walk.py copied  <engine pid> <shots folder>
        History's Copy (the panel is open)
    outcome_walk.py keyring <engine pid> <shots folder>
        Settings saving a key while the keyring's prompt is dismissed (the panel is open)

Exits 0 when the walk got through; otherwise prints why and exits 1.
"""

import os
import sys
import time

import pyatspi
from Xlib import X, XK
from Xlib.ext import xtest

from atspi_walk import (API_KEY_LABEL, BUTTON_ROLES, SCALE, Announcements, Keyboard, WalkFailed, closed, do, find,
                        find_waiting, identity, open_settings, press_in_panel, report, text_of, wait_for, walk, window)


class Told(Announcements):
    """Announcements, each with the event that told it and where, for a failure to show."""

    def __init__(self, pid):
        self.events = []
        super().__init__(pid)

    def on_event(self, event):
        before = len(self.heard)
        super().on_event(event)
        if len(self.heard) > before:
            self.events.append((event.type, identity(event.source), self.heard[-1]))

# How long the bus is listened to after an outcome was heard, for a second telling.
SETTLE = 3


def told_once(heard, what, match, seconds=60):
    """`what` is told, and told once: nothing more of it while the bus settles."""
    words = heard.wait(what, match, seconds)
    deadline = time.monotonic() + SETTLE * SCALE
    while time.monotonic() < deadline:
        heard.pump()
        time.sleep(0.1)
    times = [told for told in heard.events if match(told[2])]
    if len(times) != 1:
        raise WalkFailed("%s told %d times: %r" % (what, len(times), times))
    print("told once: %r" % words)
    return words


def shot(shots, name):
    Keyboard().shot(None, os.path.join(shots, name + ".png"))


# --- the guide --------------------------------------------------------------------

TEXT_ROLES = (pyatspi.ROLE_STATIC, pyatspi.ROLE_LABEL, pyatspi.ROLE_TEXT, pyatspi.ROLE_HEADING)
MODEL_FAILED = "On-device model download failed"


def press(page, name, seconds=60):
    do(find_waiting(page, name, BUTTON_ROLES, seconds), "Press")


def dictate(keys):
    """The default shortcut (Alt+Space) twice: a recording started and stopped."""
    alt = keys.display.keysym_to_keycode(XK.string_to_keysym("Alt_L"))
    space = keys.display.keysym_to_keycode(XK.string_to_keysym("space"))
    for pause in (1.5, 0.5):
        xtest.fake_input(keys.display, X.KeyPress, alt)
        xtest.fake_input(keys.display, X.KeyPress, space)
        xtest.fake_input(keys.display, X.KeyRelease, space)
        xtest.fake_input(keys.display, X.KeyRelease, alt)
        keys.display.sync()
        time.sleep(pause * SCALE)


def guide_walk(pid, shots):
    page = lambda: window(pid, None)
    press(page, "Get Started")
    # Microphone and keyboard access are granted on this desktop: the pages move on by themselves.
    press(page, "Use Default", 120)
    press(page, "Skip - I'll use the shortcut only")
    find_waiting(page, "Try it out", TEXT_ROLES, 60)
    keys = Keyboard()
    for card in ("email", "todo"):
        heard = Told(pid)
        # The engine is armed as the card shows; a press before that is not a test.
        time.sleep(1.0 * SCALE)
        dictate(keys)
        told = told_once(heard, "the %s card's failure" % card, lambda name: name.startswith(MODEL_FAILED), 90)
        heard.close()
        # Shown as well as told: the message panel with Try Again.
        find_waiting(page, "Try Again", BUTTON_ROLES, 5)
        shot(shots, "guide-no-route-try-it-%s" % card)
        print("the %s card: %r" % (card, told))
        press(page, "Next")
    title = find_waiting(page, "Almost ready", TEXT_ROLES, 30)
    print("last page:", repr(title.name))
    if find(page(), "You're all set!", TEXT_ROLES) is not None:
        raise WalkFailed("the last page says all set though Try It failed")
    warning = wait_for("the Try It warning", lambda: next(
        (node for node in walk(page()) if node.name.startswith("Try It didn't work: " + MODEL_FAILED)), None), 10)
    if "Add an API key in Settings, or put the on-device model file in place" not in warning.name:
        raise WalkFailed("the warning says nothing to do: %r" % warning.name)
    print("warning:", repr(warning.name))
    shot(shots, "guide-no-route-last-page")
    find_waiting(page, "Launch Orvane", BUTTON_ROLES, 5)


def try_it_walk(pid, cue, words):
    page = lambda: window(pid, None)
    find_waiting(page, "Try it out", TEXT_ROLES)
    heard = Told(pid)
    open(cue, "w").close()
    told_once(heard, "Try It's outcome", lambda name: name == words, 30)
    heard.close()


# --- the engine's windows -------------------------------------------------------------

def copied_walk(pid, shots):
    history_window = lambda: window(pid, "History")
    press_in_panel(pid, None, "View All")
    copy_button = lambda: next((node for node in walk(history_window()) if node.name.startswith("Copy: ")
                                and node.getRole() in BUTTON_ROLES), None)
    heard = Told(pid)
    do(wait_for("a Copy button", copy_button), "Press")
    told_once(heard, "the copy", lambda name: name == "Copied!", 20)
    shot(shots, "history-copied-told")
    # The same words again once the button is back: told again.
    do(wait_for("the button back to Copy", copy_button, 10), "Press")
    wait_for("the second copy told", lambda: heard.pump() or heard.heard.count("Copied!") >= 2, 20)
    time.sleep(SETTLE * SCALE)
    heard.pump()
    if heard.heard.count("Copied!") != 2:
        raise WalkFailed("two copies told %d times: %r" % (heard.heard.count("Copied!"), heard.events))
    heard.close()
    Keyboard().tap("Escape")
    wait_for("History to close", closed(pid, "History"), 10)


def keyring_walk(pid, shots):
    settings = open_settings(pid, None)
    keys = Keyboard()
    keys.focus_window("Settings")
    field = keys.tab_to(settings, API_KEY_LABEL)
    keys.type_text("gskwalkdismissed4711")
    wait_for("the typed key", lambda: len(text_of(field)) == len("gskwalkdismissed4711"), 10)
    heard = Told(pid)
    do(find_waiting(settings, "Save", BUTTON_ROLES), "Press")
    told_once(heard, "the keyring's refusal", lambda name: name.startswith("The keyring's prompt was dismissed"), 30)
    heard.close()
    shot(shots, "settings-keyring-dismissed-told")
    # The window stays open on it.
    find_waiting(settings, "Save", BUTTON_ROLES, 5)
    keys.tap("Escape")


def main(argv):
    walks = {"guide": guide_walk, "copied": copied_walk, "keyring": keyring_walk, "tryit": try_it_walk}
    if len(argv) < 4 or argv[1] not in walks:
        print(__doc__)
        return 2
    return report(lambda: walks[argv[1]](int(argv[2]), *argv[3:]))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
