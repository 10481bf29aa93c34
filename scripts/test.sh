#!/usr/bin/env bash
# Set up, build once with AddressSanitizer and UndefinedBehaviorSanitizer, run every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" "$here/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_SANITIZE=ON
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/tests/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$here/build-test"
# LeakSanitizer's tracer thread now and then dies with a signal at process exit when the machine
# is loaded ("Tracer caught signal 11"), after the test itself has passed: a test that fails is
# run once more, and fails the run only when it fails twice.
ctest --output-on-failure --parallel "$(nproc)" --timeout 900 --repeat until-pass:2
