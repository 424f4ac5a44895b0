#!/usr/bin/env bash
# How many tests run at once: ORVANE_TEST_JOBS, else the cores but at most 4.
# Each desktop test brings its own X server, window manager or engine, and a
# machine whose CPU share is smaller than its core count would starve them.
if [ -n "${ORVANE_TEST_JOBS:-}" ]; then echo "$ORVANE_TEST_JOBS"; exit 0; fi
n="$(nproc)"
[ "$n" -gt 4 ] && n=4
echo "$n"
