#!/usr/bin/env bash
# Configures and builds Orvane into ./build (or $ORVANE_BUILD_DIR).
#   scripts/build.sh [extra cmake -D options...]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVANE_BUILD_DIR:-$top/build}"
bash "$top/scripts/disk-check.sh" "$build"
cmake -S "$top" -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
