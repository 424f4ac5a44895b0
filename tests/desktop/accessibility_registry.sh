#!/usr/bin/env bash
# The throw-away desktop's accessibility registry is running before any test
# starts: every Qt program joins it at its start with a blocking call, and a
# registry started on demand on a loaded machine held test programs (their
# event loop, the clipboard they own) for up to 50 s. Asked without starting
# it: the question goes to the bus itself, not to the registry.
set -uo pipefail
address="$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
  2>/dev/null | tr -d '[:space:]')"
if [ -z "$address" ]; then
  echo "no accessibility bus in this desktop" >&2
  exit 1
fi
if ! owner="$(dbus-send --bus="$address" --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetNameOwner string:org.a11y.atspi.Registry 2>&1)"; then
  echo "the accessibility registry is not running: $owner" >&2
  exit 1
fi
echo "registry: $owner"
