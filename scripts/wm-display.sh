#!/usr/bin/env bash
# Runs one command on an X display of its own with a window manager (openbox)
# and, with ORVANE_TEST_COMPOSITOR=1, a compositing manager: for the tests of
# floating windows, which change focus and stacking (tests that want the
# compositor to come and go start it themselves). The rest of the throw-away
# desktop (bus, keyring, sound server) stays shared.
#   scripts/wm-display.sh <command> [args...]
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=x-display.sh
source "$here/x-display.sh"

root="$(mktemp -d "${TMPDIR:-/tmp}/orvane-wm.XXXXXX")"
pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap stop_all EXIT

orvane_start_xvfb "$root" || exit 1
orvane_start_window_manager "$root" || exit 1
if [ "${ORVANE_TEST_COMPOSITOR:-0}" = 1 ]; then
  orvane_start_compositor "$root"
fi

"$@"
exit $?
