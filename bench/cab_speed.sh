#!/usr/bin/env bash
# dmw beside cabextract -t (which decodes every file and checks it) on one
# MSZIP cabinet of ~2000 files, ~256 MiB of data, made by gcab -z, and on
# the same cabinet cut at 70 % beside gcab -x and cabextract --fix (which
# extract what stands). Prints the median of each, dmw's ratio to each
# peer on the same file, and peak memory.
#
#   [DMW=path] bash bench/cab_speed.sh [--quick]    (--quick: 1/8 of the data, fewer runs)
#
# Needs a built tree, hyperfine, gcab and cabextract. Every command runs
# under a timeout with its output discarded.
set -euo pipefail
cd "$(dirname "$0")/.."
dmw=${DMW:-$PWD/build/bin/dmw}  # DMW=path: another build, to compare
scale=1
runs=5
if [ "${1:-}" = "--quick" ]; then scale=8; runs=3; fi
for tool in hyperfine gcab cabextract; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
done
[ -x "$dmw" ] || { echo "build first: cmake --build --preset default" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/qm-cabspeed.XXXXXX")
trap 'rm -rf "$work"' EXIT
T=600

files=$((2000 / scale))
mkdir -p "$work/in"
# Half text (compressible), half random bytes, 96 to 160 KiB each.
for i in $(seq 1 "$files"); do
  if [ $((i % 2)) -eq 0 ]; then
    head -c $((96 * 1024 + (i * 7919) % (64 * 1024))) /dev/urandom > "$work/in/bin$i.dat"
  else
    seq $((i * 3)) $((i * 3 + 2500 + (i * 131) % 2000)) | sed 's/$/ cabinet repair benchmark line/' > "$work/in/text$i.txt"
  fi
done
(cd "$work/in" && timeout $T gcab -c -z "$work/big.cab" -- *) >/dev/null
data=$(du -sb "$work/in" | cut -f1)
rm -rf "$work/in"
echo "cabinet: $files files, $((data / 1048576)) MiB of data, $(($(stat -c %s "$work/big.cab") / 1048576)) MiB on disk"

head -c $(($(stat -c %s "$work/big.cab") * 7 / 10)) "$work/big.cab" > "$work/cut.cab"
mkdir -p "$work/x"

# dmw and the peers exit nonzero on a damaged cabinet by design: -i.
json=$work/times.json
hyperfine --style none --runs "$runs" --warmup 1 -i --export-json "$json" \
  -n dmw "timeout $T $dmw -y -q $work/big.cab $work/fixed.cab" \
  -n "cabextract -t" "timeout $T cabextract -q -t $work/big.cab" \
  -n "dmw (cut)" "timeout $T $dmw -y -q $work/cut.cab $work/fixed-cut.cab" \
  -n "gcab -x (cut)" "timeout $T gcab -x -C $work/x $work/cut.cab" \
  -n "cabextract --fix (cut)" "timeout $T cabextract -q --fix -d $work/x $work/cut.cab" >/dev/null 2>&1
# Peak memory whatever the exit status (a damaged cabinet gives nonzero).
rss() { { /usr/bin/time -v "$@" 2>&1 >/dev/null || true; } | awk -F': ' '/Maximum resident/ {print $2}'; }
dmw_rss=$(rss timeout $T "$dmw" -y -q "$work/big.cab" "$work/fixed.cab")
cab_rss=$(rss timeout $T cabextract -q -t "$work/big.cab")
cut_rss=$(rss timeout $T "$dmw" -y -q "$work/cut.cab" "$work/fixed-cut.cab")
gcab_rss=$(rss timeout $T gcab -x -C "$work/x" "$work/cut.cab")
fix_rss=$(rss timeout $T cabextract -q --fix -d "$work/x" "$work/cut.cab")
rm -rf "$work/x"
timeout $T cabextract -q -t "$work/fixed.cab" >/dev/null || echo "the fixed cabinet does not test clean" >&2
timeout $T cabextract -q -t "$work/fixed-cut.cab" >/dev/null || echo "the fixed cut cabinet does not test clean" >&2
python3 - "$json" "$dmw_rss" "$cab_rss" "$cut_rss" "$gcab_rss" "$fix_rss" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
rss = dict(zip(["dmw", "cabextract -t", "dmw (cut)", "gcab -x (cut)", "cabextract --fix (cut)"], sys.argv[2:]))
print(f"{'command':<24}{'median s':>10}{'dmw/this':>10}{'peak RSS KiB':>14}")
for base, peers in (("dmw", ["cabextract -t"]), ("dmw (cut)", ["gcab -x (cut)", "cabextract --fix (cut)"])):
    print(f"{base:<24}{r[base]:>10.3f}{'':>10}{rss[base]:>14}")
    for peer in peers:
        print(f"{peer:<24}{r[peer]:>10.3f}{r[base] / r[peer]:>10.2f}{rss[peer]:>14}")
PY
