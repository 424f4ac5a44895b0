#!/usr/bin/env bash
# Inside the session bus of desktop-session.sh: start the services, run the
# command, stop the services. Exits with the command's status.
set -uo pipefail
root="$ORVANE_DESKTOP_ROOT"
pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "${keyring_pid:-}" ] && kill "$keyring_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap stop_all EXIT

# X server on a free display number.
# shellcheck source=x-display.sh
source "$(dirname "$0")/x-display.sh"
orvane_start_xvfb "$root" || exit 1

# A window manager and a compositing manager on the shared display only when
# asked (ORVANE_DESKTOP_WM=1: manual runs, benchmarks). Tests of floating
# windows get a display of their own with openbox (scripts/wm-display.sh), so
# the many tests sharing this display keep a desktop nobody rearranges.
if [ "${ORVANE_DESKTOP_WM:-0}" = 1 ]; then
  orvane_start_window_manager "$root" && orvane_start_compositor "$root"
fi

# Secrets: an unlocked keyring (an empty password would prompt and fail headless).
keyring_env="$(printf 'orvane-test-keyring' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null || true)"
while IFS= read -r line; do
  case "$line" in *=*) export "$line" ;; esac
done <<<"$keyring_env"
keyring_pid="${GNOME_KEYRING_PID:-}"

# Accessibility bus, so field context can be read from test windows.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export NO_AT_BRIDGE=0
if [ -x /usr/libexec/at-spi-bus-launcher ]; then
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$root/atspi.log" 2>&1 &
  pids+=($!)
  # The registry starts on the accessibility bus at its first call. Every Qt
  # program here joins it at its start with a blocking call (up to 25 s, twice):
  # started on demand while the suite loads the machine, it held test programs
  # that long, with their clipboard and their event loop. So it runs first.
  a11y_launcher=$!
  orvane_a11y_registry_up() {
    # Asked only once the launcher above owns its name: asked before, the bus would start another.
    local address=""
    if dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q true; then
      address="$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
        org.a11y.Bus.GetAddress 2>/dev/null | tr -d '[:space:]')"
    fi
    [ -n "$address" ] && dbus-send --bus="$address" --reply-timeout=60000 --print-reply \
      --dest=org.a11y.atspi.Registry /org/a11y/atspi/registry org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1
  }
  a11y_started=0
  orvane_wait_for "${ORVANE_A11Y_START_SECONDS:-120}" "$a11y_launcher" orvane_a11y_registry_up && a11y_started=1
  [ "$a11y_started" = 1 ] || echo "desktop: accessibility registry did not start (see $root/atspi.log)" >&2
fi

# Sound server with an output sink and a virtual microphone fed through "mic_feed".
mkdir -p "$XDG_RUNTIME_DIR/pulse"
cat >"$root/pulse.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$XDG_RUNTIME_DIR/pulse/native
load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers
load-module module-null-sink sink_name=mic_feed sink_properties=device.description=MicFeed
load-module module-virtual-source source_name=virtual_mic master=mic_feed.monitor source_properties=device.description=Virtual_Microphone
load-module module-always-sink
set-default-sink speakers
set-default-source virtual_mic
PA
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
pulseaudio --daemonize=no --exit-idle-time=-1 -n -F "$root/pulse.pa" --log-target=file:"$root/pulse.log" >/dev/null 2>&1 &
pids+=($!)
orvane_pactl_up() { pactl info >/dev/null 2>&1; }
if orvane_wait_for "${ORVANE_SOUND_START_SECONDS:-120}" "$!" orvane_pactl_up; then
  # Keep the virtual microphone awake at low latency, or short recordings come back empty.
  pacat -d mic_feed --latency-msec=20 </dev/zero >/dev/null 2>&1 &
  pids+=($!)
else
  echo "desktop: sound server did not start (see $root/pulse.log)" >&2
fi

"$@"
status=$?
exit $status
