#!/usr/bin/env bash
# Installs every Debian package Orvane needs to build, run and test.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git ca-certificates openssl
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-websockets-dev qt6-svg-dev
  libsecret-1-dev libcurl4-openssl-dev libssl-dev libx11-dev libx11-xcb-dev libxcb1-dev libxkbcommon-dev libxtst-dev libxi-dev libatspi2.0-dev libpulse-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript qml6-module-qtquick
  qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-dialogs qml6-module-qt5compat-graphicaleffects
  qt6-qpa-plugins
  xvfb xauth x11-utils x11-xkb-utils dbus dbus-x11 gnome-keyring libsecret-tools at-spi2-core
  pulseaudio pulseaudio-utils espeak-ng sox libgl1-mesa-dri fonts-dejavu-core openbox xcompmgr
  python3 libglib2.0-bin python3-pyatspi python3-xlib python3-dbus python3-gi
  xterm mate-terminal sakura emacs-gtk mousepad gedit copyq parcellite libxfixes-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# npm fetches the on-device speech engine's source package; the machine image usually has it.
if ! command -v npm >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends npm
fi
