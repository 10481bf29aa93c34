#!/bin/bash
# Peak resident memory of new TAB tables written through the table framework: 50,000 and
# 5,000,000 point rows, each in a process of its own under /usr/bin/time, then ogrinfo -al -so on
# both tables. The larger table must peak within 50 MiB of the smaller one.
#
#   bench/table_rows_memory.sh <build folder with bin/bench_table_rows> [scratch folder]
set -euo pipefail
build=${1:?the build folder that holds bin/bench_table_rows}
bench=$build/bin/bench_table_rows
scratch=${2:-$(mktemp -d /tmp/kx_table_rows.XXXXXX)}
mkdir -p "$scratch"
small=${KX_SMALL_ROWS:-50000}
large=${KX_LARGE_ROWS:-5000000}

peak() { # rows -> peak KiB of writing that many rows
  local table=$scratch/rows_$1.tab
  /usr/bin/time -f %M -o "$scratch/peak_$1" "$bench" framework "$1" "$table"
  tail -n 1 "$scratch/peak_$1"
}
small_kib=$(peak "$small")
large_kib=$(peak "$large")
for rows in "$small" "$large"; do
  echo "== ogrinfo -al -so rows_$rows.tab"
  ogrinfo -al -so "$scratch/rows_$rows.tab" | grep -E "^(Layer name|Geometry|Feature Count|Extent)"
  count=$(ogrinfo -al -so "$scratch/rows_$rows.tab" | sed -n 's/^Feature Count: //p')
  [ "$count" = "$rows" ] || { echo "rows_$rows.tab holds $count features, not $rows"; exit 1; }
done
growth=$(( (large_kib - small_kib) / 1024 ))
echo "peak: $small rows $((small_kib / 1024)) MiB, $large rows $((large_kib / 1024)) MiB, growth $growth MiB"
[ "$growth" -le 50 ] || { echo "FAILED: the peak grew by more than 50 MiB"; exit 1; }
echo OK
