#!/usr/bin/env bash
# record_costs.sh <build-dir> <tests/costs/file>: records the case times of the last CTest run of a
# build (CTest's own cost file) into the repository's file, which seeds the CI runs' order (the
# longest cases first) and tells which suites share a program's quick case (tests/CMakeLists.txt).
# A case the run did not list (a suite now inside a quick case) keeps its recorded time.
set -euo pipefail
run=$1/Testing/Temporary/CTestCostData.txt
recorded=$2
[ -f "$run" ] || { echo "no CTest cost file in $1" >&2; exit 1; }
awk 'FNR == NR { if ($0 == "---") { done = 1 } else if (!done && NF == 3) { t[$1] = $3 } ; next }
     $0 == "---" { stop = 1 } !stop && NF == 3 && !($1 in t) { t[$1] = $3 }
     END { for (k in t) print k, 1, t[k] }' "$run" "$recorded" | sort >"$recorded.new"
echo --- >>"$recorded.new"
mv "$recorded.new" "$recorded"
