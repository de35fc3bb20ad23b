#!/usr/bin/env bash
# Side-by-side timings of the suite against the tools a user would try
# otherwise, on inputs generated into a temporary folder. Prints one table:
# the median of each command, its ratio to the named peer, and peak memory.
#
#   bash bench/run.sh [--quick] [--tar]
#     --quick: 1/8 of the data, fewer runs; --tar: only the TAR inputs and rows
#
# Needs a built tree (cmake --build --preset default) and the peers from
# scripts/install-deps.sh. Every command runs under a timeout with its
# output discarded.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bin=$root/build/bin
scale=1
runs=5
only_tar=0
for arg in "$@"; do
  case $arg in
    --quick) scale=8; runs=3 ;;
    --tar) only_tar=1 ;;
    *) echo "usage: bash bench/run.sh [--quick] [--tar]" >&2; exit 2 ;;
  esac
done
for tool in hyperfine zip unzip 7zz tar bsdtar; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
done
[ -x "$bin/fvn" ] && [ -x "$bin/mwn" ] && [ -x "$bin/tar_loop_bench" ] || { echo "build first: cmake --build --preset default" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qm-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
T=600  # seconds allowed to any one command

echo "Generating inputs in $work ..."
files=$((2000 / scale))
mkdir -p "$work/in"
# ~2000 mixed files, ~256 MiB: half text (compressible, ~90 to ~160 KiB),
# half random bytes (96 to 160 KiB).
for i in $(seq 1 "$files"); do
  if [ $((i % 2)) -eq 0 ]; then
    head -c $((96 * 1024 + (i * 7919) % (64 * 1024))) /dev/urandom > "$work/in/bin$i.dat"
  else
    seq $((i * 3)) $((i * 3 + 2500 + (i * 131) % 2000)) | sed 's/$/ archive repair benchmark line/' > "$work/in/text$i.txt"
  fi
done
tar --format=gnu -cf "$work/gnu.tar" -C "$work/in" .
# Many small members: 200,000 of 27 bytes to about 1 KiB, as GNU headers and
# as pax (an extended header with each member's fractional mtime, as a
# POSIX writer keeps it).
python3 - "$work/small.tar" "$work/pax.tar" $((200000 / scale)) <<'PY'
import io, sys, tarfile
for path, fmt in ((sys.argv[1], tarfile.GNU_FORMAT), (sys.argv[2], tarfile.PAX_FORMAT)):
    with tarfile.open(path, 'w', format=fmt) as t:
        for i in range(int(sys.argv[3])):
            data = (b'line %d of a small member\n' % i) * (1 + i % 40)
            info = tarfile.TarInfo('d%03d/member%06d.txt' % (i // 1000, i))
            info.size, info.mode, info.mtime = len(data), 0o644, 1700000000 + i
            if fmt == tarfile.PAX_FORMAT:
                info.pax_headers = {'mtime': '%d.%06d' % (1700000000 + i, i % 1000000)}
            t.addfile(info, io.BytesIO(data))
PY
# 256 MiB of back-to-back TAR header magics (a header found every 255 bytes).
perl -e 'my $n = shift; my $b = "ustar  \0" x 131072; print $b for 1 .. $n' $((256 / scale)) > "$work/tarmagic.bin"
if [ "$only_tar" = 0 ]; then
(cd "$work/in" && timeout $T zip -q -r "$work/deflate.zip" . && timeout $T zip -q -0 -r "$work/stored.zip" .)
head -c $((256 * 1024 * 1024 / scale)) /dev/urandom > "$work/nosig.bin"
if LC_ALL=C grep -q -a $'PK\x03\x04' "$work/nosig.bin"; then
  # Rare, but a random local header signature would make this a different test.
  LC_ALL=C sed -i 's/PK\x03\x04/PK\x03\x05/g' "$work/nosig.bin"
fi
truncate -s $((2048 * 1024 * 1024 / scale)) "$work/sparse2g.zip"
# 64 MiB of 16-byte data descriptors ("PK\7\8", CRC, two sizes from a
# counter): one signature mark every 16 bytes, the collection's memory case.
perl -e 'my $n = shift; my $buf = "";
  for my $i (0 .. $n - 1) {
    $buf .= pack("a4VVV", "PK\x07\x08", $i, $i & 0xFFFF, $i >> 3);
    if (length($buf) >= 1 << 20) { print $buf; $buf = "" }
  }
  print $buf' $((64 * 1024 * 1024 / 16 / scale)) > "$work/desc.bin"
# Many entries: 70,000 small deflated files, one central record each.
python3 - "$work/many.zip" $((70000 / scale)) <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(int(sys.argv[2])):
        z.writestr('d%03d/file%05d.txt' % (i // 1000, i), ('line %d of a small entry\n' % i) * (1 + i % 5))
PY
# Many small gaps: the same archive with every third local header
# signature destroyed, each such entry rebuilt from its central record.
perl -0777 -pe 'my $k = 0; s/PK\x03\x04/(++$k % 3 == 0) ? "QK\x03\x04" : "PK\x03\x04"/ge' "$work/many.zip" > "$work/gaps.zip"
# Memory per entry found: 32 MiB of minimal (30-byte) local headers.
perl -e 'my $n = shift; my $h = "PK\x03\x04" . ("\0" x 26); my $b = $h x 34952;
  for (my $i = 0; $i < $n; $i += 34952) { print($i + 34952 <= $n ? $b : $h x ($n - $i)) }' \
  $((32 * 1024 * 1024 / 30 / scale)) > "$work/lochdr.bin"
# --buf-size: 10 MiB without any signature, read with the smallest buffers.
head -c $((10 * 1024 * 1024)) "$work/nosig.bin" > "$work/nosig10.bin"
fi
ls -l "$work"/*.tar "$work"/*.bin $([ "$only_tar" = 1 ] || echo "$work"/*.zip) | awk '{printf "  %-12s %s bytes\n", $NF, $5}' | sed "s|$work/||"

csv=$work/times.csv
: > "$csv"
# measure NAME CMD [PREPARE]: PREPARE (untimed) runs before every run of
# CMD, to remove what the previous run wrote; then sync, so that no run
# pays for the writeback of what an earlier one wrote.
declare -A median
measure() {
  local name=$1 cmd=$2 prepare="${3:+$3 && }sync"
  hyperfine --warmup 1 --runs "$runs" --export-csv "$work/h.csv" --ignore-failure --prepare "$prepare" \
    "timeout $T sh -c '$cmd'" >"$work/h.log" 2>&1 || { echo "hyperfine failed on: $cmd" >&2; tail -n 5 "$work/h.log" >&2; }
  local m lo
  m=$(awk -F, 'NR==2 {print $4}' "$work/h.csv")
  lo=$(awk -F, 'NR==2 {print $7}' "$work/h.csv")
  local rss
  # Peak resident memory of one more run (the command's own status does not matter here).
  sh -c "$prepare"
  /usr/bin/time -o "$work/rss" -f '%M' timeout $T sh -c "$cmd" >/dev/null 2>&1 || true
  rss=$(tail -n 1 "$work/rss")
  median[$name]=$m
  echo "$name,$m,$lo,$rss" >> "$csv"
}

cd "$work"
rm -rf x && mkdir x
# Every run writes a new output and every extraction goes into a fresh
# folder; removing what the previous run wrote is preparation, not timed.
# (Overwriting a file of the same name would add the file system's cost of
# cutting the old one and of the writeback ext4 then starts at close.)
if [ "$only_tar" = 0 ]; then
measure "cat nosig"                  "cat nosig.bin"
measure "fvn --no-cross-ref nosig"   "$bin/fvn -q -y --no-cross-ref nosig.bin o1.zip" "rm -f o1.zip"
measure "fvn defaults nosig"         "$bin/fvn -q -y nosig.bin o2.zip" "rm -f o2.zip"
measure "cat deflate"                "cat deflate.zip"
measure "unzip -t deflate"           "unzip -tqq deflate.zip"
measure "7zz t deflate"              "7zz t -bd deflate.zip"
measure "zip -FF deflate"            "zip -FF deflate.zip --out zff.zip < /dev/null" "rm -f zff.zip"
measure "fvn defaults deflate"       "$bin/fvn -q -y deflate.zip o3.zip" "rm -f o3.zip"
measure "fvn no checks deflate"      "$bin/fvn -q -y --no-cross-ref --no-fix-crc --no-scan-backward deflate.zip o4.zip" "rm -f o4.zip"
measure "unzip -t stored"            "unzip -tqq stored.zip"
measure "fvn defaults stored"        "$bin/fvn -q -y stored.zip o5.zip" "rm -f o5.zip"
fi
# TAR: mwn asks the engine to poll once per block; "engine ... per byte" is
# the same library called without that flag, as any other caller calls it.
measure "cp gnu"                     "cp gnu.tar c.tar" "rm -f c.tar"
measure "tar -xf gnu"                "tar -xf gnu.tar -C x" "rm -rf x && mkdir x"
measure "bsdtar -xf gnu"             "bsdtar -xf gnu.tar -C x" "rm -rf x && mkdir x"
measure "bare loop gnu"              "$bin/tar_loop_bench gnu.tar"
measure "mwn gnu"                    "$bin/mwn -q -y gnu.tar o.tar" "rm -f o.tar"
measure "engine gnu per block"      "$bin/tar_loop_bench --engine --per-block gnu.tar o.tar" "rm -f o.tar"
measure "engine gnu per byte"       "$bin/tar_loop_bench --engine gnu.tar o.tar" "rm -f o.tar"
measure "bsdtar -tf small"           "bsdtar -tf small.tar"
measure "mwn small"                  "$bin/mwn -q -y small.tar o.tar" "rm -f o.tar"
measure "engine small per byte"     "$bin/tar_loop_bench --engine small.tar o.tar" "rm -f o.tar"
measure "bsdtar -tf pax"             "bsdtar -tf pax.tar"
measure "mwn --posix pax"            "$bin/mwn -q -y --posix pax.tar o.tar" "rm -f o.tar"
measure "engine pax per byte"       "$bin/tar_loop_bench --engine --posix pax.tar o.tar" "rm -f o.tar"
measure "mwn tarmagic"               "$bin/mwn -q -y tarmagic.bin o2.tar" "rm -f o2.tar"
declare -A entries
entries["mwn tarmagic"]=$(timeout $T "$bin/mwn" -y tarmagic.bin o2.tar | grep -c '^Start processing file' || true)
rm -f o2.tar
if [ "$only_tar" = 0 ]; then
measure "fvn --no-cross-ref sparse"  "$bin/fvn -q -y --no-cross-ref sparse2g.zip o6.zip" "rm -f o6.zip"
measure "fvn defaults descriptors"   "$bin/fvn -q -y desc.bin o7.zip" "rm -f o7.zip"
measure "unzip -t many"              "unzip -tqq many.zip"
measure "fvn defaults many"          "$bin/fvn -q -y many.zip o8.zip" "rm -f o8.zip"
measure "fvn log many"               "$bin/fvn -y many.zip o8.zip" "rm -f o8.zip"
# Both printing what they do: unzip a line per entry, fvn its log.
measure "unzip -t many, listing"     "unzip -t many.zip"
measure "fvn --repair-gap gaps"      "$bin/fvn -q -y --repair-gap gaps.zip o13.zip" "rm -f o13.zip"
measure "fvn defaults lochdr"        "$bin/fvn -q -y lochdr.bin o9.zip" "rm -f o9.zip"
measure "fvn --buf-size 8 nosig10"   "$bin/fvn -q -y --buf-size 8 nosig10.bin o10.zip" "rm -f o10.zip"
measure "fvn --buf-size 1 nosig10"   "$bin/fvn -q -y --buf-size 1 nosig10.bin o11.zip" "rm -f o11.zip"
measure "fvn --buf-size 2 nosig10"   "$bin/fvn -q -y --buf-size 2 nosig10.bin o12.zip" "rm -f o12.zip"
# Entries found, for the memory goals: the rebuilt archive's entry count.
zip_entries() {
  python3 -c 'import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))' "$1"
}
timeout $T "$bin/fvn" -q -y many.zip o8.zip >/dev/null && entries["fvn defaults many"]=$(zip_entries o8.zip)
entries["fvn log many"]=${entries["fvn defaults many"]:-0}
timeout $T "$bin/fvn" -q -y lochdr.bin o9.zip >/dev/null && entries["fvn defaults lochdr"]=$(zip_entries o9.zip)
rm -f o8.zip o9.zip
# The self-extractor against unzip, both unpacking the deflate archive.
timeout $T "$bin/fvn" -q -y deflate.zip sfx.exe >/dev/null
measure "unzip deflate"              "unzip -qq -o deflate.zip -d u" "rm -rf u"
measure "sfxstub deflate"            "./sfx.exe --console -o -d s" "rm -rf s && mkdir s"
# The archive of many small entries (ZIP64 past 65535): the cost per file
# of the self-extractor against unzip.
timeout $T "$bin/fvn" -q -y --no-cross-ref many.zip many.exe >/dev/null
measure "unzip many"                 "unzip -qq -o many.zip -d u" "rm -rf u"
measure "sfxstub many"               "./many.exe --console -o -d s" "rm -rf s && mkdir s"
fi

ratio() { awk -v a="${median[$1]}" -v b="${median[$2]}" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
echo
# Ratios are of medians; the fastest run is shown too, since a shared
# machine's slow spells lengthen some rows' medians more than others.
printf '%-28s %10s %10s %10s  %-26s\n' "command" "median s" "fastest s" "peak KiB" "ratio of medians"
while IFS=, read -r name m lo rss; do
  r=""
  case "$name" in
    "fvn --no-cross-ref nosig"|"fvn defaults nosig") r="$(ratio "$name" "cat nosig") x cat" ;;
    "fvn defaults deflate"|"fvn no checks deflate"|"7zz t deflate"|"zip -FF deflate")
      r="$(ratio "$name" "unzip -t deflate") x unzip -t, $(ratio "$name" "7zz t deflate") x 7zz t" ;;
    "fvn defaults stored") r="$(ratio "$name" "unzip -t stored") x unzip -t" ;;
    "mwn gnu") r="$(ratio "$name" "cp gnu") x cp (goal: at most 1.5), $(ratio "$name" "bare loop gnu") x bare loop, $(ratio "$name" "tar -xf gnu") x tar -xf, $(ratio "$name" "bsdtar -xf gnu") x bsdtar" ;;
    "engine gnu per block"|"engine gnu per byte") r="$(ratio "$name" "cp gnu") x cp" ;;
    "mwn small") r="$(ratio "$name" "bsdtar -tf small") x bsdtar -tf (goal: at most 1.2)" ;;
    "engine small per byte") r="$(ratio "$name" "bsdtar -tf small") x bsdtar -tf" ;;
    "mwn --posix pax") r="$(ratio "$name" "bsdtar -tf pax") x bsdtar -tf (goal: at most 1.5)" ;;
    "engine pax per byte") r="$(ratio "$name" "bsdtar -tf pax") x bsdtar -tf" ;;
    "sfxstub deflate") r="$(ratio "$name" "unzip deflate") x unzip" ;;
    "fvn defaults many") r="$(ratio "$name" "unzip -t many") x unzip -t (goal: at most 2)" ;;
    "fvn log many") r="$(ratio "$name" "unzip -t many") x unzip -t, $(ratio "$name" "unzip -t many, listing") x unzip -t listing" ;;
    "fvn --repair-gap gaps") r="$(ratio "$name" "fvn defaults many") x fvn defaults many" ;;
    "fvn --buf-size 1 nosig10"|"fvn --buf-size 2 nosig10") r="$(ratio "$name" "fvn --buf-size 8 nosig10") x --buf-size 8" ;;
    "sfxstub many") r="$(ratio "$name" "unzip many") x unzip" ;;
  esac
  printf '%-28s %10.3f %10.3f %10s  %s\n' "$name" "$m" "$lo" "$rss" "$r"
done < "$csv"
echo
# Peak memory against the goal of 16 MiB plus 128 bytes per entry found.
printf '%-28s %10s %10s %10s  %s\n' "command" "entries" "peak MiB" "goal MiB" "bytes/entry above 16 MiB"
while IFS=, read -r name m lo rss; do
  n=${entries[$name]:-}
  [ -n "$n" ] || continue
  awk -v name="$name" -v n="$n" -v kib="$rss" 'BEGIN {
    peak = kib / 1024; goal = 16 + 128 * n / 1048576
    per = n > 0 ? (kib * 1024 - 16 * 1048576) / n : 0
    printf "%-28s %10d %10.1f %10.1f  %.0f%s\n", name, n, peak, goal, per, peak <= goal ? "" : "  OVER"
  }'
done < "$csv"
