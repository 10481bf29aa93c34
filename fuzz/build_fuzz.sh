#!/usr/bin/env bash
# build_fuzz.sh <build-dir> <clang++>: configures (once) and builds every libFuzzer target of
# fuzz/clang (KX_JOBS limits the parallel jobs; all cores by default). scripts/test.sh runs it
# before the tests, and the fuzz tests' CTest fixture runs it again (then it has nothing to do).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$1 cxx=$2
cmake -S "$here/fuzz/clang" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$dir" --parallel "${KX_JOBS:-$(nproc)}"
