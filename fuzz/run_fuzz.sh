#!/usr/bin/env bash
# run_fuzz.sh <target> <fuzz-build-dir> <source-dir> <work-dir> <runs>
# Runs one libFuzzer target (built by fuzz/build_fuzz.sh with AddressSanitizer and
# UndefinedBehaviorSanitizer) for a fixed number of inputs, from valid seeds. Targets:
#   xcfs_open_fuzz  the compound file's open path (seeds written by the target itself)
#   native_mrr_fuzz the native raster container's open and tile reads (seeds written by the target)
#   wkt_parse_fuzz  the WKT version 1 reader (seeds: the WKT test fixtures)
#   wkt_convert_fuzz the WKT <-> clause conversions (seeds: the WKT fixtures and a few clauses)
#   zip_member_fuzz  ZIP member streams: list, read, update, add (seeds: fuzz/corpus/zip_member)
#   coordsys_clause_fuzz the CoordSys clause reader with a write-read round trip
#   settings_fuzz    the settings key file (reader and search)
#   raster_metadata_fuzz field-type, data-type and class-table metadata of a raster, through
#                    the host raster layer
#   tab_table_fuzz   TAB table sets read through the table framework
#   kernel_file_fuzz the filter kernel file reader (seeds: fuzz/corpus/kernel_file)
# Seeds kept in the repository live in fuzz/corpus/<target without "_fuzz">/.
#   formula_fuzz    the formula compiler and the calculator expression translator (seeds: a few
#                   formulas and expressions, written here)
#   colour_files_fuzz the colour-table readers and the colour text block (seeds: the colour
#                   fixtures, each behind the byte that picks its reader)
#   ascii_grid_fuzz the ASCII grid reader: header, checks and cell lines placed as the import
#                   does (seeds: fuzz/corpus/ascii_grid)
#   xml_parse_fuzz  the XML parser, writer and the colour serialiser's readers (seeds: the XML
#                   fixtures and a colour document)
set -euo pipefail
target=$1 bin=$2 src=$3 work=$4 runs=$5
mkdir -p "$work/corpus"
case "$target" in
    xcfs_open_fuzz|zip_member_fuzz)
        [ "$target" = xcfs_open_fuzz ] && export XCFS_FUZZ_SEEDS="$work/corpus"
        max_len=65536 ;;
    native_mrr_fuzz)
        export MRR_FUZZ_SEEDS="$work/corpus"
        max_len=65536 ;;
    wkt_parse_fuzz)
        cp -n "$src"/tests/data/wkt1/*.wkt "$work/corpus/"
        max_len=8192 ;;
    wkt_convert_fuzz|coordsys_clause_fuzz)
        if [ "$target" = wkt_convert_fuzz ]; then
            for f in "$src"/tests/data/wkt1/*.wkt; do
                [ -f "$work/corpus/$(basename "$f")" ] || { printf '\000'; cat "$f"; } > "$work/corpus/$(basename "$f")"
            done
            printf '\002CoordSys Earth Projection 8, 79, 7, -2, 49, 0.9996012717, 400000, -100000' > "$work/corpus/clause1"
            printf '\0031, 104' > "$work/corpus/clause2"
            max_len=4096
        else
            max_len=2048
        fi ;;
    kernel_file_fuzz|raster_metadata_fuzz|tab_table_fuzz)
        max_len=16384 ;;
    settings_fuzz|ascii_grid_fuzz)
        max_len=8192 ;;
    formula_fuzz)
        printf '\000a+b/c-sin(d)^2^e*-f' > "$work/corpus/formula1"
        printf '\001cond(a<=b;min(c;max(d;e));atan2(f;1e-3))|g<>h&&i==j' > "$work/corpus/formula2"
        printf '\000rgba(a,b,c,d)+round(-2.5,1)+pi()+(((a)))+rand()+getx()' > "$work/corpus/formula3"
        printf '\002if dem > 1000 then dem else null endif + Rmean(ms[2]) * GetCellSizeX()' > "$work/corpus/expr1"
        printf '\003ANY(ms[1], 1; 3..5) or k and sin(dem[0]) + Rvariance(dem)' > "$work/corpus/expr2"
        max_len=512 ;;
    colour_files_fuzz)
        i=0
        for ext in rcp leg lut clr tbl; do
            for f in "$src"/tests/data/colour/*.$ext; do
                [ -f "$work/corpus/$(basename "$f")" ] || { printf "\\$(printf '%03o' $i)"; cat "$f"; } > "$work/corpus/$(basename "$f")"
            done
            i=$((i + 1))
        done
        printf '\005\tColourControl Begin\n\t\tColourTable = HSL,RGBT(0,0,255,0),RGBT(255,0,0,0),256\n\t\tMapping = User\n\t\tMapTable Begin\n\t\t\t0,0\n\t\t\t10,1\n\t\tMapTable End\n\tColourControl End\n' > "$work/corpus/block1"
        max_len=8192 ;;
    xml_parse_fuzz)
        cp -n "$src"/tests/data/xml/*.xml "$work/corpus/"
        max_len=8192 ;;
    *) echo "unknown fuzz target: $target" >&2; exit 2 ;;
esac
seeds="$src/fuzz/corpus/${target%_fuzz}"
if [ -d "$seeds" ]; then
    cp -n "$seeds"/* "$work/corpus/"
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
"$bin/$target" -runs="$runs" -rss_limit_mb=4096 -max_len="$max_len" \
    -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus"
