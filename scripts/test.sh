#!/usr/bin/env bash
# The whole test suite from a clean clone: installs the packages, builds, and
# runs every test inside a throw-away desktop (Xvfb, session bus, keyring,
# accessibility bus, sound server with a virtual microphone).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVANE_BUILD_DIR:-$top/build}"

bash "$top/scripts/install-deps.sh"
ORVANE_BUILD_DIR="$build" bash "$top/scripts/build.sh"
cd "$build"
jobs="$(bash "$top/scripts/test-jobs.sh")"
status=0
bash "$top/scripts/desktop-session.sh" ctest --output-on-failure --timeout 900 -j "$jobs" "$@" || status=$?
[ "$status" -eq 0 ] || bash "$top/scripts/failure-digest.sh" "$build"
exit "$status"
