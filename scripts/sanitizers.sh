#!/usr/bin/env bash
# The sanitizer builds: ASan+UBSan over every test, TSan over the concurrent tests, RealtimeSanitizer
# over the render-path tests (the core's, the unit's and the plug-in's processBlock; its build
# preset builds only those). Fails when any of them fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
export RTSAN_OPTIONS=${RTSAN_OPTIONS:-halt_on_error=1}
for preset in asan tsan rtsan; do
  echo "== $preset"
  scripts/build.sh "$preset"
  ctest --preset "$preset" -j "$jobs" --output-on-failure
done
