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
# The whole foundation (the stream-class registry reaches every stream class) and the utility
# layer it takes its texts from.
mapfile -t sources < <(find "$src/vort" "$src/host/utility" -name '*.cpp' -o -name '*.c' | sort)
objects=()
stale=()
for s in "${sources[@]}"; do
    o="$work/obj/$(echo "${s#$src/}" | tr '/' '_').o"
    objects+=("$o")
    if [ ! -f "$o" ] || [ "$s" -nt "$o" ]; then stale+=("$s" "$o"); fi
done
# A foundation that clang cannot build here is reported and the run skipped (exit 77): the
# GoogleTest suites cover the same code under GCC.
if [ ${#stale[@]} -gt 0 ]; then
    if ! printf '%s\n' "${stale[@]}" | xargs -P 4 -n 2 sh -c "$launcher $cxx ${flags[*]} -c \"\$0\" -o \"\$1\""; then
        echo "xcfs_open_fuzz: the sources do not build with $cxx; fuzzing skipped" >&2
        exit 77
    fi
fi
if ! "$cxx" "${flags[@]}" -fsanitize=fuzzer "$src/fuzz/xcfs_open_fuzz.cpp" "${objects[@]}" \
    $(pkg-config --libs minizip) -lz -llz4 -llzma -lpthread -ldl -o "$work/xcfs_open_fuzz"; then
    echo "xcfs_open_fuzz: the fuzzer does not link with $cxx; fuzzing skipped" >&2
    exit 77
fi
export XCFS_FUZZ_SEEDS="$work/corpus"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
"$work/xcfs_open_fuzz" -max_total_time="$seconds" -rss_limit_mb=4096 -max_len=65536 \
    -print_final_stats=1 "$work/corpus"
