#!/usr/bin/env bash
# Start time of the suite launcher, from the start of the process to its
# first shown window, beside the window program FVN on the same path (the
# named peer: a repair program's window with its pages and settings).
# The offscreen platform; a library preloaded into each program
# (tests/launcher/window_driver.cpp) ends it as soon as its main window is
# shown, so the time is the start, the first window and the exit.
#
#   bash bench/launcher_start.sh [--quick]     (--quick: fewer runs)
#
# Needs a built tree (targets launcher, FVN, qm_window_driver) and hyperfine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/build
runs=30
if [ "${1:-}" = "--quick" ]; then runs=10; fi
command -v hyperfine >/dev/null || { echo "missing hyperfine: run scripts/install-deps.sh" >&2; exit 1; }
driver=$build/lib/libqm_window_driver.so
launcher=$build/lib/quellmoor/launcher
for f in "$driver" "$launcher" "$build/bin/FVN"; do
  [ -e "$f" ] || { echo "build first: cmake --build --preset default" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/qm-launchbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$work/config
run() { echo "timeout 30 env LD_PRELOAD=$driver QM_DRIVER_REPORT=$work/$1.report $2"; }

hyperfine --warmup 3 --runs "$runs" --export-csv "$work/h.csv" \
  -n launcher "$(run launcher "$launcher")" -n FVN "$(run FVN "$build/bin/FVN")" > /dev/null
for name in launcher FVN; do
  grep -qx shown "$work/$name.report" || { echo "$name showed no window" >&2; exit 1; }
done
echo "Start to first shown window, offscreen (median of $runs):"
awk -F, 'NR==2{l=$4} NR==3{f=$4} END{printf "  launcher %6.1f ms\n  FVN      %6.1f ms\n  ratio launcher / FVN %.2f\n", l*1000, f*1000, l/f}' "$work/h.csv"
