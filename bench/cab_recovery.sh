#!/usr/bin/env bash
# Files recovered from damaged cabinets, stored and MSZIP, made by gcab:
# dmw beside cabextract --fix (which salvages what its reader can). A file
# counts when some extracted file holds the original's bytes (dmw names
# files whose records were lost FixedFile_N). Prints one table.
#
#   bash bench/cab_recovery.sh
#
# Needs a built tree, gcab and cabextract. Every command runs under a
# timeout, its output discarded and file sizes limited.
set -uo pipefail
cd "$(dirname "$0")/.."
dmw=$PWD/build/bin/dmw
[ -x "$dmw" ] || { echo "build first: cmake --build --preset default" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/qm-cabrec.XXXXXX")
trap 'rm -rf "$work"' EXIT
ulimit -f $((64 * 1024 * 2))  # 64 MiB in 512-byte blocks
T=60

mkdir -p "$work/src"
python3 - "$work/src" <<'PY'
import os, random, sys
r = random.Random(17)
for i in range(1, 13):
    # Half text (compresses), half random bytes; sizes across block edges.
    n = 5000 + i * 9973
    data = (bytes(r.getrandbits(8) for _ in range(n)) if i % 2 else
            "".join(f"line {j} of file {i}\n" for j in range(n // 16)).encode()[:n])
    open(os.path.join(sys.argv[1], f"f{i:02}.dat"), "wb").write(data)
PY
files=$(ls "$work/src")
total=$(echo "$files" | wc -l)
(cd "$work/src" && timeout $T gcab -c "$work/stored.cab" $files && timeout $T gcab -c -z "$work/mszip.cab" $files) >/dev/null

size() { stat -c %s "$1"; }
# Offset of the first data block (after the file records) and of the
# first file record.
first_block() { python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(); print(struct.unpack_from("<I",d,36)[0])' "$1"; }
# Flips one bit in the data of the given data blocks (numbers from 0;
# "spread N": N bits evenly over all of the folder's data) of a one-folder
# cabinet, in place.
flip_bits() {
  python3 - "$@" <<'PY'
import struct, sys
path, how = sys.argv[1], sys.argv[2:]
d = bytearray(open(path, "rb").read())
at, count = struct.unpack_from("<IH", d, 36)
blocks = []
for _ in range(count):
    cb = struct.unpack_from("<H", d, at + 4)[0]
    blocks.append((at + 8, cb))
    at += 8 + cb
if how[0] == "spread":
    n = int(how[1])
    start, end = blocks[0][0], blocks[-1][0] + blocks[-1][1]
    spots = [start + (end - start) * (2 * i + 1) // (2 * n) for i in range(n)]
else:
    spots = [blocks[int(b)][0] + blocks[int(b)][1] // 2 for b in how if int(b) < len(blocks)]
for i, p in enumerate(spots):
    d[p] ^= 1 << (i % 8)
open(path, "wb").write(d)
PY
}
# Zeroes the middle data block of a one-folder cabinet, header and data,
# in place.
zero_block() {
  python3 - "$1" <<'PY'
import struct, sys
d = bytearray(open(sys.argv[1], "rb").read())
at, count = struct.unpack_from("<IH", d, 36)
for _ in range(count // 2):
    at += 8 + struct.unpack_from("<H", d, at + 4)[0]
end = at + 8 + struct.unpack_from("<H", d, at + 4)[0]
d[at:end] = bytes(end - at)
open(sys.argv[1], "wb").write(d)
PY
}
# Offset of the last data block's data.
last_block() { python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(); at,n=struct.unpack_from("<IH",d,36)
for _ in range(n - 1): at += 8 + struct.unpack_from("<H",d,at+4)[0]
print(at + 8)' "$1"; }
damage() {  # damage KIND SOURCE OUT
  local k=$1 s=$2 o=$3 n b; n=$(size "$s"); b=$(first_block "$s"); cp "$s" "$o"
  case $k in
    truncated) truncate -s $((n * 2 / 3)) "$o" ;;
    block-overwritten) head -c 3000 /dev/urandom | dd of="$o" bs=1 seek=$((b + n / 3)) conv=notrunc status=none ;;
    header-lost) dd if=/dev/zero of="$o" bs=1 count=16 conv=notrunc status=none ;;
    junk-before) { head -c 7777 /dev/urandom; cat "$s"; } > "$o" ;;
    record-overwritten) printf '\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377' |
        dd of="$o" bs=1 seek=$((44 + 3 * 24)) conv=notrunc status=none ;;
    bytes-deleted) { head -c $((b + n / 2)) "$s"; tail -c +$((b + n / 2 + 1001)) "$s"; } > "$o" ;;
    bits-in-3-blocks) flip_bits "$o" 1 2 3 ;;
    bits-20-spread) flip_bits "$o" spread 20 ;;
    cut-in-last-block) truncate -s $(( ($(last_block "$s") + n) / 2 )) "$o" ;;
    block-zeroed) zero_block "$o" ;;
  esac
}
count() {  # originals found byte for byte among the files under folder $1
  local c=0 m sums
  sums=$(find "$1" -type f -exec md5sum {} + 2>/dev/null | cut -d' ' -f1)
  for m in $files; do
    grep -q "$(md5sum < "$work/src/$m" | cut -d' ' -f1)" <<< "$sums" && c=$((c + 1))
  done
  echo $c
}

printf '%-8s %-20s %5s %17s   (of %d files)\n' method damage dmw "cabextract --fix" "$total"
for method in stored mszip; do
  for kind in intact truncated block-overwritten header-lost junk-before record-overwritten bytes-deleted \
      bits-in-3-blocks bits-20-spread cut-in-last-block block-zeroed; do
    d=$work/$method-$kind.cab
    damage "$kind" "$work/$method.cab" "$d"
    rm -rf "$work/x1" "$work/x2" "$work/fixed.cab"; mkdir -p "$work/x1" "$work/x2"
    timeout $T "$dmw" -y -q "$d" "$work/fixed.cab" >/dev/null 2>&1
    [ -f "$work/fixed.cab" ] && timeout $T cabextract -q -d "$work/x1" "$work/fixed.cab" >/dev/null 2>&1
    timeout $T cabextract -q --fix -d "$work/x2" "$d" >/dev/null 2>&1
    printf '%-8s %-20s %5s %17s\n' "$method" "$kind" "$(count "$work/x1")" "$(count "$work/x2")"
  done
done
