#!/usr/bin/env bash
# Checks that two builds of a repair program (fvn, mwn or dmw) write the
# same bytes: for every archive given, runs the old and the new binary with
# several option sets and compares the repaired archive, the printed log,
# the saved log, the JSON document and the report. Only the "Consumed time"
# line may differ. The option sets are chosen by the new binary's name.
#
#   bash bench/same_output.sh OLD_BIN NEW_BIN ARCHIVE...
#
# Made for changes that must not alter any output (speed work).
set -uo pipefail
[ $# -ge 3 ] || { echo "usage: $0 OLD_FVN NEW_FVN ARCHIVE..." >&2; exit 2; }
old=$(realpath "$1") new=$(realpath "$2")
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/qm-same.XXXXXX")
trap 'rm -rf "$work"' EXIT
T=120
ulimit -f $((1024 * 1024))  # KiB blocks: no output grows past 1 GiB

modes=(
  "-q -y"
  "-y"
  "-q -y --report"
  "-y --json"
  "-q -y --log LOG"
)
case $(basename "$new") in
  fvn) modes+=(
    "-y --repair-gap --chk-text --log LOG"
    "-y --no-cross-ref --no-fix-crc"
    "-q -y --no-scan-backward --report"
  ) ;;
  mwn) modes+=("-y --posix --report" "-y --posix --json") ;;
esac

# run BIN SRC MODE TAG: the run's outputs under $work/TAG.*
run() {
  local bin=$1 src=$2 mode=$3 tag=$4 args=()
  for a in $mode; do
    if [ "$a" = LOG ]; then args+=("$work/out.log"); else args+=("$a"); fi
  done
  rm -f "$work/out.zip" "$work/out.log"
  timeout $T "$bin" "${args[@]}" "$src" "$work/out.zip" 2>"$work/$tag.err" | head -c 500000000 >"$work/$tag.out"
  echo "status ${PIPESTATUS[0]}" >>"$work/$tag.out"
  # Elapsed time is the one value that may differ between two runs.
  sed -i -E 's/Consumed time:[^"\r]*/Consumed time: -/' "$work/$tag.out"
  if [ -f "$work/out.log" ]; then sed -E 's/Consumed time:[^\r]*/Consumed time: -/' "$work/out.log" >"$work/$tag.log"; else : >"$work/$tag.log"; fi
  if [ -f "$work/out.zip" ]; then mv "$work/out.zip" "$work/$tag.zip"; else : >"$work/$tag.zip"; fi
}

fail=0 checked=0
for src in "$@"; do
  for mode in "${modes[@]}"; do
    run "$old" "$src" "$mode" old
    run "$new" "$src" "$mode" new
    for kind in zip out log err; do
      if ! cmp -s "$work/old.$kind" "$work/new.$kind"; then
        echo "DIFFERENT $kind: $src ($mode)"
        fail=1
      fi
    done
    checked=$((checked + 1))
  done
done
echo "$checked runs compared, $([ $fail = 0 ] && echo "all the same" || echo "differences found")"
exit $fail
