#!/usr/bin/env bash
# tsan.sh [build-dir]: builds the operation tests under ThreadSanitizer and runs the ones that
# start threads (block loop, parallel facility, resample/clip/combine, calculator, the
# point-in-polygon engine). Not part of CI: a ThreadSanitizer build is a full second build.
# The programs that register GDAL's drivers used to end with ThreadSanitizer's exit code 66
# before any test ran (also the build's test discovery): GDAL takes its own global mutexes in both
# orders, which the uninstrumented library reports as a lock-order inversion. tests/tsan.supp
# suppresses that report alone (gcc and clang report it alike); TSAN_OPTIONS is set for the build too.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$here/tests/tsan.supp:second_deadlock_stack=1}
dir=${1:-$here/build-tsan}
cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_SANITIZE=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$dir" --parallel "${KX_JOBS:-$(nproc)}" --target test_processing test_tpip test_calculator
export TSAN_OPTIONS=$TSAN_OPTIONS:halt_on_error=1
cd "$dir"
./bin/test_processing --gtest_filter='BlockLoop*:HostHandles*:Parallel*:ClipAgainstGdal*:ResampleAgainstGdal*:Combine*:ProcessingRun*'
./bin/test_tpip
./bin/test_calculator
