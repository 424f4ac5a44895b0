#!/usr/bin/python3
"""The walks of atspi_walk.py over the guide's Shortcut page where the window
manager holds chords (what it offers instead, the current step) and over an
engine started again through the launcher (its panel, keyboard on it).
Run through atspi_walk.py: offers|reopened bus <pid> [shots folder]."""

import os
import time

import pyatspi
from Xlib import X, XK
from Xlib.ext import xtest

from atspi_walk import (SCALE, TITLE_ROLES, Keyboard, WalkFailed, do, find, find_waiting,
                        pill_says_what_the_panel_says, wait_for, walk, window)


def current_step(page, title):
    """The guide's step list tells which step is the current one (selected)."""
    def probe():
        steps = next((node for node in walk(page()) if node.getRole() == pyatspi.ROLE_LIST
                      and node.name == "Setup"), None)
        if steps is None:
            return None
        selected = [item.name for item in steps if item is not None
                    and item.getState().contains(pyatspi.STATE_SELECTED)]
        return selected if selected == [title] else None
    try:
        wait_for("the step list to have %r selected" % title, probe, 10)
    except WalkFailed:
        steps = next((node for node in walk(page()) if node.getRole() == pyatspi.ROLE_LIST), None)
        told = [(item.name, item.description, item.getState().contains(pyatspi.STATE_SELECTED))
                for item in (steps or []) if item is not None]
        raise WalkFailed("the step list does not tell %r is current: %r" % (title, told))
    print("the step list tells %r is the current step" % title)


def press_keys(keys, *names):
    codes = [keys.display.keysym_to_keycode(XK.string_to_keysym(name)) for name in names]
    for code in codes:
        xtest.fake_input(keys.display, X.KeyPress, code)
    for code in reversed(codes):
        xtest.fake_input(keys.display, X.KeyRelease, code)
    keys.display.sync()


def offers_walk(pid, shots):
    """The guide's Shortcut page on a desktop whose window manager holds
    Alt+Space and Alt+W: what it offers instead is a chord applications leave
    alone, for the default and for a recorded Alt+W."""
    page = lambda: window(pid, None)
    do(find_waiting(page, "Get Started", (pyatspi.ROLE_PUSH_BUTTON,)), "Press")
    find_waiting(page, "Set your shortcut", TITLE_ROLES, seconds=90)
    current_step(page, "Shortcut")
    keys = Keyboard()
    for taken, offer in (("Alt+Space", "Try Ctrl + Alt + Space instead"), ("Alt+W", "Try Ctrl + Alt + W instead")):
        if taken == "Alt+W":
            # The sheet takes the whole keyboard from the window that has it
            # when recording starts; a window not yet focused on a slow
            # desktop would leave Alt+W to the window manager.
            keys.focus_window(page().name)
            wait_for("the guide to be the active window",
                     lambda: page().getState().contains(pyatspi.STATE_ACTIVE), 60)
            do(find_waiting(page, "Record Custom", (pyatspi.ROLE_PUSH_BUTTON,)), "Press")
            wait_for("the shortcut sheet", lambda: next(
                (node for node in walk(page()) if node.getRole() == pyatspi.ROLE_DIALOG), None), 10)
            keys.focus_window(page().name)
            press_keys(keys, "Alt_L", "w")
        try:
            wait_for("the offer %r" % offer, lambda: find(page(), offer, (pyatspi.ROLE_PUSH_BUTTON,)), 60)
        except WalkFailed:
            offers = [node.name for node in walk(page()) if node.name.startswith("Try ")]
            raise WalkFailed("for %s the page offers %r, not %r" % (taken, offers, offer))
        print("for %s the page offers %r" % (taken, offer))
        if shots:
            time.sleep(0.3 * SCALE)
            keys.shot(None, os.path.join(shots, "guide-offer-%s.png" % taken.replace("+", "-").lower()))


def reopened_walk(pid, shots):
    """Orvane opened again: the engine's panel is up with the keyboard on it,
    and the pill says what the panel says."""
    panel = lambda: window(pid, "Orvane")
    find_waiting(panel, "Settings", (pyatspi.ROLE_PUSH_BUTTON,), 60)
    wait_for("the panel to be the active window", lambda: panel().getState().contains(pyatspi.STATE_ACTIVE), 20)
    # The X server's keyboard focus is in the panel's window.
    keys = Keyboard()
    panel_window = keys.x_window("Orvane")

    def x_focus_in_panel():
        focus = keys.display.get_input_focus().focus
        root = keys.display.screen().root
        while focus not in (None, X.NONE, X.PointerRoot) and focus.id != root.id:
            if focus.id == panel_window.id:
                return True
            focus = focus.query_tree().parent
        return False
    wait_for("the X keyboard focus in the panel", x_focus_in_panel, 20)
    # Tab reaches its controls without a pointer.
    keys.tab_to(panel, "Settings")
    print("Tab reached the panel's Settings button")
    pill_says_what_the_panel_says(pid)
    if shots:
        keys.shot("Orvane", os.path.join(shots, "reopened-panel.png"))
