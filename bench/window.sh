#!/usr/bin/env bash
# A repair through the main window against the console program on the same
# inputs as bench/run.sh (the ~256 MiB deflate archive and GNU TAR of ~2000
# files), in one hyperfine run; then, on those inputs, the longest gap
# between two repaints of the window during a run and the time from the
# Stop click to the end of the job.
#
#   bash bench/window.sh [--quick]     (--quick: 1/8 of the data, fewer runs)
#
# Needs a built tree (targets fvn, mwn, window_bench) and hyperfine.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/bin
scale=1
runs=5
if [ "${1:-}" = "--quick" ]; then scale=8; runs=3; fi
command -v hyperfine >/dev/null || { echo "missing hyperfine: run scripts/install-deps.sh" >&2; exit 1; }
for b in fvn mwn window_bench; do
  [ -x "$bin/$b" ] || { echo "build first: cmake --build --preset default" >&2; exit 1; }
done
export QT_QPA_PLATFORM=offscreen
work=$(mktemp -d "${TMPDIR:-/tmp}/qm-winbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config
T=600

echo "Generating inputs in $work ..."
files=$((2000 / scale))
mkdir -p "$work/in"
for i in $(seq 1 "$files"); do
  if [ $((i % 2)) -eq 0 ]; then
    head -c $((96 * 1024 + (i * 7919) % (64 * 1024))) /dev/urandom > "$work/in/bin$i.dat"
  else
    seq $((i * 3)) $((i * 3 + 2500 + (i * 131) % 2000)) | sed 's/$/ archive repair benchmark line/' > "$work/in/text$i.txt"
  fi
done
(cd "$work/in" && timeout $T zip -q -r "$work/deflate.zip" .)
tar --format=gnu -cf "$work/gnu.tar" -C "$work/in" .
ls -l "$work/deflate.zip" "$work/gnu.tar" | awk '{printf "  %-12s %s bytes\n", $NF, $5}' | sed "s|$work/||"

compare() {  # NAME CONSOLE WINDOWPROGRAM INPUT OUT
  # The window shows every log line; the console is timed both quiet (-q)
  # and writing its log to a file, which is the same work as the window's.
  local name=$1 console=$2 program=$3 input=$4 out=$5
  hyperfine --warmup 1 --runs "$runs" --export-csv "$work/h.csv" --prepare "rm -f $out; sync" \
    -n "$name console -q" "timeout $T $bin/$console -q -y $input $out > /dev/null" \
    -n "$name console log" "timeout $T $bin/$console -y $input $out > $work/console.log" \
    -n "$name window" "timeout $T $bin/window_bench $program $input $out > /dev/null" > /dev/null
  awk -F, -v n="$name" 'NR==2{q=$4} NR==3{c=$4} NR==4{w=$4} END{printf "%-8s whole programs: console -q %7.3f s  console with log %7.3f s  window %7.3f s\n         ratio window/console with log %.3f, window/console -q %.3f (goal <= 1.1)\n", n, q, c, w, w/c, w/q}' "$work/h.csv"
  # The job alone, from the click to its result, without the start of Qt.
  local times=()
  for _ in $(seq 1 "$runs"); do
    rm -f "$out"; sync
    times+=("$(timeout $T "$bin/window_bench" "$program" "$input" "$out" 2>/dev/null | awk '/run_ms/{print $2}')")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v n="$name" -v c="$(awk -F, 'NR==3{print $4}' "$work/h.csv")" \
    '{a[NR]=$1} END{m=a[int((NR+1)/2)]/1000; printf "%-8s job in the window %7.3f s  ratio to the whole console program with log %.3f\n", n, m, m/c}'
}
echo
echo "Repair time, window against console (median of $runs):"
compare zip fvn FVN "$work/deflate.zip" "$work/out.zip"
compare tar mwn MWN "$work/gnu.tar" "$work/out.tar"

echo
echo "Responsiveness during a run (goals: paint gap <= 250 ms, stop to end <= 500 ms):"
for spec in "zip FVN deflate.zip out.zip" "tar MWN gnu.tar out.tar"; do
  set -- $spec
  rm -f "$work/$4"
  full=$(timeout $T "$bin/window_bench" "$2" "$work/$3" "$work/$4" --watch-paints 2>/dev/null)
  rm -f "$work/$4"
  stop=$(timeout $T "$bin/window_bench" "$2" "$work/$3" "$work/$4" --stop-after 100 2>/dev/null)
  printf "%-8s longest paint gap %s ms (full run), stop to end %s ms\n" "$1" \
    "$(echo "$full" | awk '/longest_paint_gap_ms/{print $2}')" "$(echo "$stop" | awk '/stop_to_end_ms/{print $2}')"
done

echo
echo "Log box: 100,000 lines appended as a run writes them:"
timeout $T "$bin/window_bench" --log-lines 100000 2>/dev/null | awk '/append_ms/{printf "  %s ms\n", $2}'
