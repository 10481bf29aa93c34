#!/usr/bin/env bash
# tsan.sh [build-dir]: builds the operation tests under ThreadSanitizer and runs the suites whose
# threads it can judge (CTest label "tsan", listed in tests/CMakeLists.txt as KX_TSAN_SUITES): the
# operations' own threads in the test process on rasters of several blocks, for the families of
# operations (resample, clip, combine, copy and delete, calculator, filters, region filter,
# surface, volume, viewshed, classify, ASCII grid, export to TAB, tables, inspections,
# cross-sections, merge, reprojection, vector to grid), the host raster layer's and the native
# container's threads and the point-in-polygon engine (the tool and both shared libraries are
# built with the sanitizer too). The command-line sweeps, whose every run is a fresh process on a
# raster of one block, run in the AddressSanitizer build alone. CI runs it after scripts/test.sh.
#
# Every thread we start goes through vort/system/Parallel (std::thread) or is a std::thread of
# its own (the log writer, the native container's writer, the table framework's row writer, the
# tool's signal watcher), so the sanitizer sees all our synchronisation; nothing here uses OpenMP
# (whose uninstrumented libgomp would give false reports), and neither GDAL nor PROJ loads
# libgomp. GDAL's own code is not instrumented: its worker threads are seen (thread creation and
# its mutexes are intercepted), but its memory accesses are not, so a race inside GDAL between two
# of our threads shows only where our own code touches the shared state.
#
# The programs that register GDAL's drivers used to end with ThreadSanitizer's exit code 66
# before any test ran (also the build's test discovery): GDAL takes its own global mutexes in both
# orders, which the uninstrumented library reports as a lock-order inversion. tests/tsan.supp
# suppresses that report alone (gcc and clang report it alike); TSAN_OPTIONS is set for the build too.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/phases.sh"
export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$here/tests/tsan.supp:second_deadlock_stack=1}
dir=${1:-$here/build-tsan}
cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_SANITIZE=OFF -DKX_FUZZ=OFF -DKX_UNITY_BUILD=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" >/dev/null
# The operation tests and what they load (the tool and both shared libraries come in as their
# dependencies): target tsan_tests (tests/CMakeLists.txt names the programs left to the
# AddressSanitizer build).
phase "TSan build" cmake --build "$dir" --parallel "${KX_JOBS:-$(nproc)}" --target tsan_tests
cd "$dir"
# The longest cases first, from a recorded run's times (as scripts/test.sh does).
mkdir -p Testing/Temporary
# CTest reads the times up to a "---" line and takes every line after it as the name of a test that
# failed last time: the line goes last whatever order a merge left the file in.
[ -e Testing/Temporary/CTestCostData.txt ] ||
  { grep -v '^---$' "$here/tests/costs/tsan.txt"; echo ---; } >Testing/Temporary/CTestCostData.txt
# The cases labelled "tsan" alone; --no-tests=error: a build that lists none of them is a
# failure, not an empty pass. The fuzz targets are not configured here (KX_FUZZ=OFF): they are
# clang AddressSanitizer and libFuzzer binaries of their own.
rc=0
phase "TSan tests" ctest --output-on-failure --parallel "${KX_TEST_JOBS:-$(nproc)}" --timeout 1800 \
  --no-tests=error -L '^tsan$' || rc=$?
phase_count "TSan tests" "$dir"
exit "$rc"
