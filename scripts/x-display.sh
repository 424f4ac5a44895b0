#!/usr/bin/env bash
# Sourced by the desktop scripts: an X server on a free display, a window
# manager that honours EWMH (openbox, with a configuration of our own: two
# desktops, click to focus, no key bindings, so no shortcut of the engine or
# the tests is taken) and a compositing manager (xcompmgr). Their pids are
# appended to the caller's `pids` array; the window manager and the
# compositor run on $DISPLAY.

# Waits until the command "$3..." succeeds: false once the process $2 has
# ended (it will never come) or after $1 seconds, stretched like every test
# wait by ORVANE_TEST_TIME_SCALE. The bounds are generous: on a machine busy
# with other builds a service may take many times its usual start; only one
# that died or hangs should fail the run.
orvane_wait_for() {
  local seconds="$1" pid="$2" scale="${ORVANE_TEST_TIME_SCALE:-1}"
  shift 2
  case "$scale" in '' | *[!0-9]*) scale=1 ;; esac
  [ "$scale" -ge 1 ] || scale=1
  local deadline=$((SECONDS + seconds * scale))
  while :; do
    "$@" && return 0
    [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null && return 1
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# Starts Xvfb (files in the folder $1) and exports DISPLAY.
orvane_start_xvfb() {
  local root="$1"
  exec 3>"$root/displayfd"
  Xvfb -displayfd 3 -screen 0 "${ORVANE_XVFB_SCREEN:-1280x800x24}" -nolisten tcp -ac >"$root/xvfb.log" 2>&1 &
  pids+=($!)
  exec 3>&-
  orvane_wait_for "${ORVANE_XVFB_START_SECONDS:-120}" "$!" test -s "$root/displayfd"
  if [ ! -s "$root/displayfd" ]; then
    echo "desktop: Xvfb did not start" >&2; cat "$root/xvfb.log" >&2; return 1
  fi
  export DISPLAY=":$(head -n1 "$root/displayfd" | tr -d '[:space:]')"
}

orvane_wm_config() {
  local dir="$1"
  mkdir -p "$dir"
  cat >"$dir/rc.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>2</number><firstdesk>1</firstdesk></desktops>
  <keyboard></keyboard>
  <mouse>
    <dragThreshold>3</dragThreshold>
    <context name="Client">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    </context>
    <context name="Titlebar">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Left" action="Drag"><action name="Move"/></mousebind>
    </context>
  </mouse>
</openbox_config>
XML
  echo "$dir/rc.xml"
}

# Starts openbox and waits until it has finished starting. Its check window
# comes first, before it reads its configuration and theme (seconds on a busy
# machine), moves the focus to a window of its own and manages what is already
# mapped; the client list comes after all that. Until then a window mapped or
# focused by the command would wait on it, or lose the focus to it.
orvane_wm_started() {
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' \
    && xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q '^_NET_CLIENT_LIST(WINDOW)'
}
orvane_start_window_manager() {
  local rc
  rc="$(orvane_wm_config "$1")"
  openbox --sm-disable --config-file "$rc" >"$1/openbox.log" 2>&1 &
  pids+=($!)
  orvane_wait_for "${ORVANE_WM_START_SECONDS:-300}" "$!" orvane_wm_started && return 0
  echo "desktop: window manager did not start (see $1/openbox.log)" >&2
  return 1
}

orvane_start_compositor() {
  xcompmgr >"$1/xcompmgr.log" 2>&1 &
  pids+=($!)
}
