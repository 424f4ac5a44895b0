#!/usr/bin/env bash
# Runs one command on an X display of its own with a window manager (openbox)
# and, with ORVANE_TEST_COMPOSITOR=1, a compositing manager: for the tests of
# floating windows, which change focus and stacking (tests that want the
# compositor to come and go start it themselves). The rest of the throw-away
# desktop (bus, keyring, sound server) stays shared.
#   scripts/wm-display.sh <command> [args...]
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=window-manager.sh
source "$here/window-manager.sh"

root="$(mktemp -d "${TMPDIR:-/tmp}/orvane-wm.XXXXXX")"
pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap stop_all EXIT

exec 3>"$root/displayfd"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -ac >"$root/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 1 100); do
  [ -s "$root/displayfd" ] && break
  sleep 0.05
done
if [ ! -s "$root/displayfd" ]; then
  echo "wm-display: Xvfb did not start" >&2; cat "$root/xvfb.log" >&2; exit 1
fi
export DISPLAY=":$(head -n1 "$root/displayfd" | tr -d '[:space:]')"

orvane_start_window_manager "$root" || exit 1
if [ "${ORVANE_TEST_COMPOSITOR:-0}" = 1 ]; then
  orvane_start_compositor "$root"
fi

"$@"
exit $?
