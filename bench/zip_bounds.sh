#!/usr/bin/env bash
# What fvn's output and memory grow with on hostile ZIP input: a file of
# nothing but local header signatures (log size, standard output, peak
# memory with --log), an archive whose entries carry 65,535-byte extra
# fields in their local and central headers (peak memory), and an archive of
# many small entries repaired with -q --log (a big saved log: its size and
# the peak memory). Prints one table; with a second fvn (an older build,
# say) one row per build. A second table: archives of 250,000, 500,000 and
# 1,000,000 one-byte stored entries (or the counts of --counts), fvn's peak
# memory and bytes per entry over the one-entry baseline, the bound of
# 16 MiB + 96 bytes per entry, and the time against `unzip -tqq` in the
# same run.
#
#   bash bench/zip_bounds.sh [FVN [OLD_FVN]] [--entries N] [--sig-mib N] [--log-entries N]
#                            [--counts "N..."]
#
# Defaults: build/bin/fvn, 10,000 entries, 4 MiB of signatures, 200,000
# small entries. The archive
# of 10,000 entries takes 1.3 GB of the temporary folder. Every command runs
# under a timeout with file sizes limited.
set -euo pipefail
cd "$(dirname "$0")/.."
bins=()
entries=10000
sigmib=4
logentries=200000
counts="250000 500000 1000000"
while [ $# -gt 0 ]; do
  case $1 in
    --entries) entries=$2; shift 2 ;;
    --sig-mib) sigmib=$2; shift 2 ;;
    --log-entries) logentries=$2; shift 2 ;;
    --counts) counts=$2; shift 2 ;;
    *) bins+=("$(realpath "$1")"); shift ;;
  esac
done
[ ${#bins[@]} -gt 0 ] || bins=("$PWD/build/bin/fvn")
for b in "${bins[@]}"; do [ -x "$b" ] || { echo "no fvn at $b: build first" >&2; exit 1; }; done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (GNU time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qm-zipbounds.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config TMPDIR=$work
mkdir -p "$HOME"
ulimit -f $((4 * 1024 * 1024 * 2))  # 4 GiB in 512-byte blocks
T=900

echo "Generating inputs in $work ..."
python3 - "$work/sigs.zip" "$sigmib" <<'PY'
import sys
open(sys.argv[1], 'wb').write(b'PK\x03\x04' * (int(sys.argv[2]) * 262144))
PY
python3 - "$work/extras.zip" "$entries" <<'PY'
import sys, zipfile, struct
extra = struct.pack('<HH', 0xCAFE, 65531) + bytes(k % 251 for k in range(65531))
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for i in range(int(sys.argv[2])):
        info = zipfile.ZipInfo('e%06d.txt' % i)
        info.extra = extra
        z.writestr(info, b'x')
PY

python3 - "$work/many.zip" "$logentries" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for i in range(int(sys.argv[2])):
        z.writestr('d%03d/e%07d.txt' % (i % 1000, i), b'%d\n' % i)
PY

python3 - "$work/small.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('a.txt', b'a small intact archive\n')
PY

peak() {  # peak resident memory of the command in MiB
  /usr/bin/time -v -o "$work/time.txt" timeout "$T" "$@" >/dev/null 2>&1 || true
  awk '/Maximum resident set size/ { printf "%.1f", $6 / 1024 }' "$work/time.txt"
}
mib() { awk -v b="$(stat -c %s "$1" 2>/dev/null || echo 0)" 'BEGIN { printf "%.1f", b / 1048576 }'; }

# Peak memory of a run on a one-entry archive: what the program needs
# whatever it repairs, against which the bounds are measured.
printf '%-44s %10s %10s %14s %15s %12s %14s %15s\n' fvn "log MiB" "stdout MiB" "peak --log" "peak extras" \
  "big log MiB" "peak big log" "peak baseline"
for b in "${bins[@]}"; do
  base=$(peak "$b" -y -q "$work/small.zip" "$work/o0.zip")
  rm -f "$work/o0.zip"
  timeout "$T" "$b" -y "$work/sigs.zip" "$work/o1.zip" >"$work/stdout.txt" 2>/dev/null || true
  out=$(mib "$work/stdout.txt")
  rm -f "$work/stdout.txt"
  withlog=$(peak "$b" -y -q --log "$work/log.txt" "$work/sigs.zip" "$work/o2.zip")
  log=$(mib "$work/log.txt")
  rm -f "$work/log.txt" "$work/o1.zip" "$work/o2.zip"
  ext=$(peak "$b" -y -q "$work/extras.zip" "$work/o3.zip")
  rm -f "$work/o3.zip"
  many=$(peak "$b" -y -q --log "$work/many.log" "$work/many.zip" "$work/o4.zip")
  manylog=$(mib "$work/many.log")
  rm -f "$work/many.log" "$work/o4.zip"
  printf '%-44s %10s %10s %14s %15s %12s %14s %15s\n' "$b" "$log" "$out" "$withlog" "$ext" "$manylog" "$many" "$base"
done
echo "(peaks in MiB; $sigmib MiB of signatures; $entries entries with 65,535-byte extra fields;"
echo " $logentries small entries for the big log;"
echo " the extras bound: baseline + 16 MiB + 128 bytes per entry = baseline + $((16 + entries * 128 / 1048576)) MiB)"

# Many tiny entries: memory per entry and time against unzip -tqq.
timed() {  # "seconds peak-KiB" of the command
  /usr/bin/time -f '%e %M' -o "$work/time.txt" timeout "$T" "$@" >/dev/null 2>&1 || true
  cat "$work/time.txt"
}
echo
printf '%-44s %9s %10s %12s %12s %10s %10s %9s
' fvn entries "peak MiB" "bytes/entry" "bound MiB" "fvn s" \
  "unzip s" "ratio"
for n in $counts; do
  python3 - "$work/tiny.zip" "$n" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:
    for i in range(int(sys.argv[2])):
        z.writestr('d/%07d.txt' % i, b'x')
PY
  read -r us _ < <(timed unzip -tqq "$work/tiny.zip")
  for b in "${bins[@]}"; do
    read -r _ basekib < <(timed "$b" -y -q "$work/small.zip" "$work/o0.zip")
    read -r fs kib < <(timed "$b" -y -q "$work/tiny.zip" "$work/o5.zip")
    rm -f "$work/o0.zip" "$work/o5.zip"
    awk -v b="$b" -v n="$n" -v k="$kib" -v base="$basekib" -v fs="$fs" -v us="$us" 'BEGIN {
      printf "%-44s %9d %10.1f %12.1f %12.1f %10.2f %10.2f %9.2f\n", b, n, k / 1024, (k - base) * 1024 / n,
        (base * 1024 + 16 * 1048576 + 96 * n) / 1048576, fs, us, (us > 0 ? fs / us : 0) }'
  done
  rm -f "$work/tiny.zip"
done
echo "(bytes per entry over the one-entry baseline; the bound: baseline + 16 MiB + 96 bytes per entry;"
echo " ratio: fvn's time over unzip -tqq's on the same archive)"
