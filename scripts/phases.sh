# Sourced by the CI scripts. `phase <name> <command...>` runs a command and records its wall time
# and the load average at its end; `phase_report` prints every phase recorded. KX_PHASES names the
# file the records go to: .ci/run sets it, so that the phases of every script it calls are printed
# together at its end; a script run alone prints its own.
if [ -z "${KX_PHASES:-}" ]; then
  KX_PHASES=$(mktemp)
  kx_phases_owner=1
fi
export KX_PHASES

phase() {
  local name=$1 start=$SECONDS rc=0
  shift
  "$@" || rc=$?
  printf '%s\t%d\t%s\t%s\n' "$name" $((SECONDS - start)) "$(cut -d' ' -f1-3 /proc/loadavg)" \
    "$([ "$rc" = 0 ] && echo ok || echo "failed ($rc)")" >>"$KX_PHASES"
  return "$rc"
}

# `phase_count <name> <build-dir>` records how many tests the last CTest run of the build ran:
# GoogleTest's own count of every case's tests (a CTest case runs a suite, or several quick ones)
# and the fuzz targets with the inputs they ran, read from CTest's full log of that run.
phase_count() {
  local log=$2/Testing/Temporary/LastTest.log
  [ -f "$log" ] || return 0
  awk -v name="$1" '
    /^\[  PASSED  \] [0-9]+ tests?\./ { passed += $4 }
    /^\[  SKIPPED \] [0-9]+ tests?,/ { skipped += $4 }
    /^\[  FAILED  \] [0-9]+ tests?,/ { failed += $4 }
    /^Done [0-9]+ runs in / { targets++; inputs += $2 }
    END { printf "count\t%s\t%d tests passed, %d skipped, %d failed; %d fuzz targets ran %d inputs\n",
                 name, passed, skipped, failed, targets, inputs }' "$log" >>"$KX_PHASES"
}

phase_report() {
  echo
  echo "Phase                   wall    load average at its end   result"
  awk -F'\t' '$1 != "count" { printf "%-22s %3d:%02d    %-25s %s\n", $1, $2 / 60, $2 % 60, $3, $4; total += $2 }
              END { printf "%-22s %3d:%02d\n", "total", total / 60, total % 60 }' "$KX_PHASES"
  awk -F'\t' '$1 == "count" { printf "%-22s %s\n", $2, $3 }' "$KX_PHASES"
}

# A script that made the record file prints it when it ends, whether it passed or not.
if [ -n "${kx_phases_owner:-}" ]; then
  trap 'rc=$?; phase_report; rm -f "$KX_PHASES"; exit $rc' EXIT
fi
