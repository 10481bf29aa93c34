#!/usr/bin/env bash
# tsan.sh [build-dir]: builds the operation tests under ThreadSanitizer and runs the ones that
# start threads (block loop, parallel facility, resample/clip/combine, calculator, the
# point-in-polygon engine). Not part of CI: a ThreadSanitizer build is a full second build.
# Known problem: on the development machine (gcc 12, Debian GDAL) the instrumented test programs
# crash before main, also with ASLR off (setarch -R), so the test discovery step of the build
# fails; the cause (probably the uninstrumented GDAL/PROJ libraries) is still to be found.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$here/build-tsan}
cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_SANITIZE=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$dir" --parallel "${KX_JOBS:-$(nproc)}" --target test_processing test_tpip test_calculator
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
cd "$dir"
./bin/test_processing --gtest_filter='BlockLoop*:HostHandles*:Parallel*:ClipAgainstGdal*:ResampleAgainstGdal*:Combine*:ProcessingRun*'
./bin/test_tpip
./bin/test_calculator
