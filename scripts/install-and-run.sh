#!/usr/bin/env bash
# Installs the packages, builds Orvane in release mode, installs the bundle tree
# under ~/.local/opt with a menu entry, and starts the launcher (onboarding on a
# first start; it registers and starts the engine).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVANE_BUILD_DIR:-$top/build-release}"
prefix="${ORVANE_PREFIX:-$HOME/.local/opt}"

bash "$top/scripts/install-deps.sh"
ORVANE_BUILD_DIR="$build" bash "$top/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release \
  -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --install "$build" >/dev/null

launcher="$prefix/Orvane.app/Contents/MacOS/Orvane"
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
# Exec quoted by the Desktop Entry rules: "..." with \ " ` $ escaped, % doubled, then \ doubled.
exec_value="$(printf '%s' "$launcher" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g' -e 's/\\/\\\\/g')"
cat >"$apps/com.kestrelworks.orvane.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Orvane
Comment=Dictation anywhere on the desktop
Exec="$exec_value"
Terminal=false
Categories=Utility;Accessibility;
DESKTOP

echo "Installed to $prefix"
if [ -z "${DISPLAY:-}" ]; then
  echo "No X display in this shell: start Orvane from the menu, or run: \"$launcher\""
  exit 0
fi
# The launcher shows the onboarding on a first start; later starts (re)start the engine and quit.
nohup "$launcher" >/dev/null 2>&1 &
echo "Orvane started (PID $!)"
