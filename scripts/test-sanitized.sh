#!/usr/bin/env bash
# The whole test suite once more under AddressSanitizer, UndefinedBehaviorSanitizer
# (float-to-integer overflow included) and LeakSanitizer, built into ./build-asan
# (or $ORVANE_ASAN_BUILD_DIR). The project's code is instrumented at -O1, without
# benchmarks; whisper.cpp is built as usual. Any finding fails its test.
# ORVANE_JOBS caps the parallel build and test jobs (default: every core for the
# build, scripts/test-jobs.sh for the tests).
#   scripts/test-sanitized.sh [ctest args...]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVANE_ASAN_BUILD_DIR:-$top/build-asan}"
jobs="${ORVANE_JOBS:-$(nproc)}"

bash "$top/scripts/install-deps.sh"
bash "$top/scripts/disk-check.sh" "$build"
cmake -S "$top" -B "$build" -G Ninja -DORVANE_BUILD_BENCH=OFF \
  -DORVANE_SANITIZERS=address,undefined,float-cast-overflow >/dev/null
cmake --build "$build" -j "$jobs"

# Full stacks for every allocation (Qt has no frame pointers), so a leak report
# shows our caller and a suppression can name the library function at fault.
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=0:check_initialization_order=1:fast_unwind_on_malloc=0"
export LSAN_OPTIONS="suppressions=$top/scripts/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Instrumented code on a small machine is several times slower: tests wait
# that much longer for what they expect (see tests/support/WaitScale.h).
export ORVANE_TEST_TIME_SCALE="${ORVANE_TEST_TIME_SCALE:-3}"
cd "$build"
status=0
bash "$top/scripts/desktop-session.sh" ctest --output-on-failure --timeout 900 -j "${ORVANE_JOBS:-$(bash "$top/scripts/test-jobs.sh")}" "$@" \
  || status=$?
[ "$status" -eq 0 ] || bash "$top/scripts/failure-digest.sh" "$build"
exit "$status"
