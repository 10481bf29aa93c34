#!/usr/bin/env bash
# limits.sh [build-dir]: builds, without sanitizers, the one test program whose tests judge a run's
# memory or time (tests/limits: address-space limits, peak memory) and runs every one of its cases.
# Those tests skip themselves under both sanitizers, which reserve the address space a limit would
# cut and keep memory of their own, so the AddressSanitizer and ThreadSanitizer phases only show
# them skipped; here they run. CI runs it after scripts/tsan.sh.
#
# Only that program and what it loads are built (the libraries, the tool and both shared
# libraries come in as its dependencies), in Release and in batches of eight sources, as the
# other CI builds are; ccache serves it where it is installed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/phases.sh"
dir=${1:-$here/build-limits}
cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_SANITIZE=OFF -DKX_FUZZ=OFF \
  -DKX_BUILD_BENCH=OFF -DKX_UNITY_BUILD=ON >/dev/null
phase "limits build" cmake --build "$dir" --parallel "${KX_JOBS:-$(nproc)}" --target test_limits
cd "$dir"
# Every case of the program (label "limits"); one failing case fails the phase. --no-tests=error:
# a build that lists none of them is a failure, not an empty pass.
rc=0
phase "limits tests" ctest --output-on-failure --parallel "${KX_TEST_JOBS:-$(nproc)}" --timeout 900 \
  --no-tests=error -L '^limits$' || rc=$?
phase_count "limits tests" "$dir"
exit "$rc"
