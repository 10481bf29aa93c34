#!/usr/bin/env bash
# run_xcfs_fuzz.sh <clang++> <source-dir> <work-dir> [seconds]
# Builds the compound file's open-path fuzzer with clang's libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer) from the sources it needs and runs it briefly from valid seeds.
set -euo pipefail
cxx=$1 src=$2 work=$3 seconds=${4:-20}
mkdir -p "$work/obj" "$work/corpus"
launcher=""
command -v ccache >/dev/null && launcher=ccache
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
       -I"$src" -I/usr/include/utf8cpp $(pkg-config --cflags minizip))
sources=("$src"/vort/algorithm/xcfs/*.cpp "$src"/vort/compress/*.cpp "$src"/vort/system/*.cpp
         "$src"/vort/file/*.cpp "$src"/vort/container/*.cpp "$src"/vort/colour/*.cpp "$src"/host/utility/*.cpp)
objects=()
stale=()
for s in "${sources[@]}"; do
    o="$work/obj/$(echo "${s#$src/}" | tr '/' '_').o"
    objects+=("$o")
    if [ ! -f "$o" ] || [ "$s" -nt "$o" ]; then stale+=("$s" "$o"); fi
done
if [ ${#stale[@]} -gt 0 ]; then
    printf '%s\n' "${stale[@]}" | xargs -P 4 -n 2 sh -c "$launcher $cxx ${flags[*]} -c \"\$0\" -o \"\$1\""
fi
"$cxx" "${flags[@]}" -fsanitize=fuzzer "$src/fuzz/xcfs_open_fuzz.cpp" "${objects[@]}" \
    $(pkg-config --libs minizip) -lz -llz4 -llzma -lpthread -ldl -o "$work/xcfs_open_fuzz"
export XCFS_FUZZ_SEEDS="$work/corpus"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
"$work/xcfs_open_fuzz" -max_total_time="$seconds" -rss_limit_mb=4096 -max_len=65536 \
    -print_final_stats=1 "$work/corpus"
