#!/usr/bin/env bash
# The README's uninstall steps, run after an install and a run of both
# programs in a home of their own, leave nothing Orvane wrote: no file or
# folder under the home or in the runtime folder, and no keyring item. The
# login keyring is locked by then (as after a login that did not unlock it):
# the keys step brings up the keyring's real prompt, which the user first
# dismisses (the step ends at once and says what to do) and then answers.
#   uninstall_leaves_nothing.sh <build dir> <source dir>
set -euo pipefail
build="$1"
src="$2"
root="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "${keyring_pid:-}" ] && kill "$keyring_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

if [ -z "${ORVANE_UNINSTALL_INNER:-}" ]; then
  # A home, XDG folders and a bus of this test's own; nothing of the desktop's.
  mkdir -p "$root/home" "$root/run"
  chmod 700 "$root/run"
  # The sanitizer pass's options go with the programs (its leak suppressions among them).
  keep=()
  for name in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS ORVANE_TEST_TIME_SCALE; do
    [ -n "${!name:-}" ] && keep+=("$name=${!name}")
  done
  env -i PATH="$PATH" HOME="$root/home" XDG_RUNTIME_DIR="$root/run" LANG=C.UTF-8 "${keep[@]}" \
    ORVANE_UNINSTALL_INNER=1 ORVANE_XVFB_SCREEN="${ORVANE_XVFB_SCREEN:-1280x800x24}" \
    dbus-run-session -- bash "$0" "$build" "$src"
  exit $?
fi

fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=../../scripts/x-display.sh
source "$src/scripts/x-display.sh"
orvane_start_xvfb "$root"
# The keyring's prompt is started by the bus: on this display.
dbus-update-activation-environment DISPLAY

keyring_env="$(printf 'orvane-test-keyring' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null || true)"
while IFS='=' read -r name value; do
  [ -n "$name" ] && export "$name=$value"
done <<<"$keyring_env"
keyring_pid="${GNOME_KEYRING_PID:-}"

# Installed as the README's first command installs it.
prefix="$HOME/.local/opt"
cmake --install "$build" --prefix "$prefix" >/dev/null
bash "$src/scripts/install-menu-entry.sh" "$prefix"
engine="$prefix/Orvane.app/Contents/Library/LoginItems/OrvaneEngine.app/Contents/MacOS/OrvaneEngine"
launcher="$prefix/Orvane.app/Contents/MacOS/Orvane"
[ -x "$engine" ] && [ -x "$launcher" ] || fail "install did not lay out both programs"

# The key as Settings saves it, and a proxy so the engine stores its device token.
printf 'sk-uninstall-test' | secret-tool store --label='Orvane API key' \
  service com.kestrelworks.orvane account user_api_key
"$build/tests/fake_proxy" --port 0 >"$root/proxy.out" 2>&1 &
pids+=($!)
port=""
for _ in $(seq 1 200); do
  port="$(grep -oE '127\.0\.0\.1:[0-9]+' "$root/proxy.out" | head -n1 | cut -d: -f2 || true)"
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || fail "fake proxy did not start: $(cat "$root/proxy.out")"

log="$HOME/.cache/com.kestrelworks.orvane.engine/debug.log"
ORVANE_PROXY_BASE="http://127.0.0.1:$port" "$engine" >"$root/engine.out" 2>&1 &
engine_pid=$!
pids+=("$engine_pid")
for _ in $(seq 1 600); do
  grep -q "OrvaneEngine ready!" "$log" 2>/dev/null && \
    secret-tool lookup service com.kestrelworks.orvane account orvane_device_token >/dev/null 2>&1 && break
  sleep 0.1
done
grep -q "OrvaneEngine ready!" "$log" || fail "engine not ready: $(cat "$root/engine.out")"
secret-tool lookup service com.kestrelworks.orvane account orvane_device_token >/dev/null \
  || fail "the engine stored no device token"

# The launcher's first run: the guide's window, then quit.
"$launcher" >"$root/launcher.out" 2>&1 &
launcher_pid=$!
pids+=("$launcher_pid")
for _ in $(seq 1 100); do
  [ -e "$HOME/.config/com.kestrelworks.orvane.json" ] && break
  sleep 0.1
done
sleep 1
kill "$launcher_pid" 2>/dev/null || true
kill "$engine_pid" 2>/dev/null || true
wait "$launcher_pid" 2>/dev/null || true
wait "$engine_pid" 2>/dev/null || true

# The keyring service started again over the login keyring without its
# password: locked, as after a login that did not unlock it.
secrets_pid() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null | awk '{print $NF}'
}
keyring_pid="$(secrets_pid)"
[ -n "$keyring_pid" ] || fail "no keyring service on the bus"
kill "$keyring_pid"
for _ in $(seq 1 200); do
  [ -z "$(secrets_pid)" ] && break
  sleep 0.05
done
gnome-keyring-daemon --components=secrets >/dev/null 2>&1 || fail "the keyring service did not start again"
for _ in $(seq 1 200); do
  keyring_pid="$(secrets_pid)"
  [ -n "$keyring_pid" ] && break
  sleep 0.05
done
[ -n "$keyring_pid" ] || fail "the keyring service did not come back on the bus"

written="$(cd "$HOME" && find . \( -iname '*orvane*' -o -iname '*kestrelworks*' \) | sort)"
echo "Written by the install and the run:"
echo "$written"

# Each indented block of the README's "Uninstall" section, in order.
blocks="$root/blocks"
mkdir -p "$blocks"
awk -v dir="$blocks" '
  /^## / { inside = ($0 == "## Uninstall"); next }
  !inside { next }
  /^    / { if (!open) { n++; open = 1 } sub(/^    /, ""); print > (dir "/" n ".sh"); next }
  /^$/ && open { print > (dir "/" n ".sh"); next }
  { open = 0 }
' "$src/README.md"
count="$(find "$blocks" -name '*.sh' | wc -l)"
[ "$count" -ge 1 ] || fail "no command block under \"## Uninstall\" in README.md"
# The keys step on the locked keyring: the user dismisses its prompt, and the
# step ends at once (not after the wait for a person) saying what to do.
forget="$(grep -l -- '--forget-keys' "$blocks"/*.sh | head -n1)"
[ -n "$forget" ] || fail "no keys step (--forget-keys) in the README's uninstall"
answer="$src/tests/support/tools/answer_keyring_prompt.py"
/usr/bin/python3 "$answer" dismiss >"$root/answer.out" 2>&1 &
answer_pid=$!
start=$SECONDS
if timeout 60 bash -e "$forget" >"$root/forget.out" 2>&1; then
  fail "the keys step succeeded on a keyring whose prompt was dismissed: $(cat "$root/forget.out")"
fi
wait "$answer_pid" || fail "the keyring's prompt: $(cat "$root/answer.out")"
[ $((SECONDS - start)) -lt 60 ] || fail "the keys step waited on after its prompt was dismissed"
echo "keys step after a dismissed prompt: $(cat "$root/forget.out")"
grep -qx "The keyring stayed locked, so Orvane's keys are still in it. Run this command again and unlock the keyring when it asks (with your login password)." \
  "$root/forget.out" || fail "the keys step did not say what to do: $(cat "$root/forget.out")"
# What it says: run it again and unlock the keyring when it asks.
/usr/bin/python3 "$answer" password orvane-test-keyring >"$root/answer.out" 2>&1 &
answer_pid=$!
timeout 150 bash -e "$forget" >"$root/forget.out" 2>&1 || fail "the keys step with the keyring unlocked: $(cat "$root/forget.out")"
wait "$answer_pid" || fail "the keyring's prompt: $(cat "$root/answer.out")"
echo "keys step with the password typed: $(cat "$root/forget.out")"

for block in $(find "$blocks" -name '*.sh' | sort -V); do
  echo "--- running README block $(basename "$block")"
  cat "$block"
  bash -e "$block" || fail "README block $(basename "$block") failed"
done

left="$(cd "$HOME" && find . \( -iname '*orvane*' -o -iname '*kestrelworks*' \) | sort)"
[ -z "$left" ] || fail "left after the README's uninstall steps:
$left"
left="$(cd "$XDG_RUNTIME_DIR" && find . \( -iname '*orvane*' -o -iname '*kestrelworks*' \) | sort)"
[ -z "$left" ] || fail "left in the runtime folder after the README's uninstall steps:
$left"
items="$(secret-tool search --all service com.kestrelworks.orvane 2>&1 | grep -c '^\[' || true)"
[ "$items" -eq 0 ] || fail "$items keyring item(s) of Orvane left after the README's uninstall steps"
echo "PASS: nothing of Orvane left"
