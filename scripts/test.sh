#!/usr/bin/env bash
# Set up, build once with AddressSanitizer and UndefinedBehaviorSanitizer, build the fuzz targets
# (clang), run every test. Prints each phase's wall time at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/phases.sh"
phase setup bash "$here/scripts/setup.sh"
# The sanitizer builds keep line tables (-g1: every frame of a report still has its file and line)
# and leave out the full debug information, which took a quarter of the compile time.
# Sources compile in batches (KX_UNITY_BUILD): a clean build compiles every shared header and
# template once per batch of eight files instead of once per file.
phase "ASan build" bash "$here/scripts/build.sh" "$here/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DKX_UNITY_BUILD=ON
if grep -q '^KX_CLANGXX:FILEPATH=/' "$here/build-test/CMakeCache.txt"; then
  phase "fuzz build" cmake --build "$here/build-test" --target fuzz_targets
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/tests/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$here/build-test"
# LeakSanitizer's tracer thread now and then dies with a signal at process exit when the machine
# is loaded ("Tracer caught signal 11"), after the test itself has passed: a test that fails is
# run once more, and fails the run only when it fails twice.
# CTest starts the cases that took longest first when it knows their times, which a clean build
# does not: the times of a recorded run seed them (CTest keeps them up to date after each run), so
# that no long case starts last and ends the phase alone.
mkdir -p Testing/Temporary
# CTest reads the times up to a "---" line and takes every line after it as the name of a test that
# failed last time: the line goes last whatever order a merge left the file in.
[ -e Testing/Temporary/CTestCostData.txt ] ||
  { grep -v '^---$' "$here/tests/costs/asan.txt"; echo ---; } >Testing/Temporary/CTestCostData.txt
rc=0
phase "ASan tests and fuzz" ctest --output-on-failure --parallel "$(nproc)" --timeout 900 --repeat until-pass:2 || rc=$?
phase_count "ASan tests and fuzz" "$here/build-test"
exit "$rc"
