#!/usr/bin/python3
# Answers the keyring service's own unlock prompt (gcr-prompter) on the X
# display of its environment, by keys, as the user at it would: waits for the
# prompt's window, then types the password and Return, or presses Escape.
#   answer_keyring_prompt.py password <text> [<seconds to wait>]
#   answer_keyring_prompt.py dismiss [<seconds to wait>]
# Prints "answered" once the keys went and the window closed, "no prompt" when
# none showed in time, "still open" when the window stayed after the answer.
import sys
import time

from Xlib import X, XK, display
from Xlib.ext import xtest

mode = sys.argv[1]
password = sys.argv[2] if mode == "password" else ""
wait = float(sys.argv[3 if mode == "password" else 2]) if len(sys.argv) > (3 if mode == "password" else 2) else 60.0
screen = display.Display()


def prompt_window(window):
    try:
        wm_class = window.get_wm_class() or ()
        viewable = window.get_attributes().map_state == X.IsViewable
        children = window.query_tree().children
    except Exception:  # gone while looked at
        return None
    if viewable and any("gcr-prompter" in name for name in wm_class):
        return window
    for child in children:
        found = prompt_window(child)
        if found:
            return found
    return None


def key(name):
    code = screen.keysym_to_keycode(XK.string_to_keysym(name))
    xtest.fake_input(screen, X.KeyPress, code)
    xtest.fake_input(screen, X.KeyRelease, code)


def find(deadline):
    while time.monotonic() < deadline:
        found = prompt_window(screen.screen().root)
        if found:
            return found
        time.sleep(0.05)
    return None


deadline = time.monotonic() + wait
window = find(deadline)
if not window:
    print("no prompt", flush=True)
    sys.exit(1)
# The prompt takes the keyboard once it is up; its field has the focus.
screen.set_input_focus(window, X.RevertToParent, X.CurrentTime)
screen.sync()
time.sleep(0.3)
if mode == "password":
    names = {"-": "minus", "_": "underscore", ".": "period", " ": "space"}
    for character in password:
        key(names.get(character, character))
    key("Return")
else:
    key("Escape")
screen.sync()
closing = time.monotonic() + 10
while time.monotonic() < closing and prompt_window(screen.screen().root):
    time.sleep(0.05)
print("still open" if prompt_window(screen.screen().root) else "answered", flush=True)
