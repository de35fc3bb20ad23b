#!/usr/bin/env bash
# Members recovered from a set of damaged TAR archives, GNU and POSIX, by
# mwn (with --posix for the POSIX ones) beside GNU tar (--ignore-zeros),
# bsdtar and Python's tarfile. A member counts when a file of its name
# comes out with the original's bytes. Prints one table.
#
#   bash bench/tar_recovery.sh
#
# Needs a built tree and the peers of scripts/install-deps.sh. Every
# command runs under a timeout, with its output discarded and file sizes
# limited.
set -uo pipefail
cd "$(dirname "$0")/.."
mwn=$PWD/build/bin/mwn
[ -x "$mwn" ] || { echo "build first: cmake --build --preset default" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/qm-tarrec.XXXXXX")
trap 'rm -rf "$work"' EXIT
ulimit -f $((64 * 1024 * 2))  # 64 MiB in 512-byte blocks
T=60

mkdir -p "$work/src"
for i in 1 2 3 4 5 6 7 8; do head -c $((3000 + i * 1777)) /dev/urandom > "$work/src/m$i.bin"; done
seq 1 3000 > "$work/src/$(printf 'long%.0s' $(seq 30)).txt"
members=$(ls "$work/src")
total=$(echo "$members" | wc -l)

tar --format=gnu -cf "$work/gnu.tar" -C "$work/src" .
tar --format=posix -cf "$work/posix.tar" -C "$work/src" .
size() { stat -c %s "$1"; }
hdr() {  # offset of the header block of member $2 in archive $1
  python3 - "$1" "$2" <<'PY'
import sys, tarfile
with tarfile.open(sys.argv[1]) as t:
    print(next(m.offset for m in t.getmembers() if m.name.endswith(sys.argv[2])))
PY
}
damage() {  # damage KIND SOURCE OUT
  local k=$1 s=$2 o=$3 n; n=$(size "$s"); cp "$s" "$o"
  local h; h=$(hdr "$s" m3.bin)
  case $k in
    truncated) truncate -s $((n * 2 / 3)) "$o" ;;
    header-zeroed) dd if=/dev/zero of="$o" bs=1 seek="$h" count=512 conv=notrunc status=none ;;
    first-bytes-lost) tail -c +1001 "$s" > "$o" ;;
    garbage-size) printf 'zz?x!junk!zz' | dd of="$o" bs=1 seek=$((h + 124)) conv=notrunc status=none ;;
    zeroed-sectors) dd if=/dev/zero of="$o" bs=512 seek=$((h / 512 + 3)) count=4 conv=notrunc status=none ;;
    misaligned-cut) { head -c $((h + 700)) "$s"; tail -c +$((h + 700 + 301)) "$s"; } > "$o" ;;
    size-too-large) printf '%011o' 20000 | dd of="$o" bs=1 seek=$((h + 124)) conv=notrunc status=none ;;
    bad-checksum) printf '0000001' | dd of="$o" bs=1 seek=$((h + 148)) conv=notrunc status=none ;;
  esac
}
count() {  # members of src found byte for byte under folder $1
  local c=0 m f
  for m in $members; do
    f=$(find "$1" -name "$m" -type f 2>/dev/null | head -1)
    [ -n "$f" ] && cmp -s "$f" "$work/src/$m" && c=$((c + 1))
  done
  echo $c
}

printf '%-8s %-18s %6s %12s %7s %7s   (of %d members)\n' format damage mwn "tar -i" bsdtar python "$total"
for fmt in gnu posix; do
  for k in truncated header-zeroed first-bytes-lost garbage-size zeroed-sectors misaligned-cut size-too-large bad-checksum; do
    d=$work/$fmt-$k.tar; damage $k "$work/$fmt.tar" "$d"
    opt=; [ $fmt = posix ] && opt=--posix
    rm -rf "$work/x"; mkdir -p "$work/x/m" "$work/x/t" "$work/x/b" "$work/x/p"
    timeout $T "$mwn" -q -y $opt "$d" "$work/x/fixed.tar" >/dev/null 2>&1
    timeout $T tar -xf "$work/x/fixed.tar" -C "$work/x/m" >/dev/null 2>&1
    timeout $T tar --ignore-zeros -xf "$d" -C "$work/x/t" >/dev/null 2>&1
    timeout $T bsdtar -xf "$d" -C "$work/x/b" >/dev/null 2>&1
    timeout $T python3 -c 'import sys, tarfile
t = tarfile.open(sys.argv[1], errorlevel=0, ignore_zeros=True)
for m in t:
    try: t.extract(m, sys.argv[2], filter="data")
    except Exception: pass' "$d" "$work/x/p" >/dev/null 2>&1
    printf '%-8s %-18s %6s %12s %7s %7s\n' $fmt $k "$(count "$work/x/m")" "$(count "$work/x/t")" \
      "$(count "$work/x/b")" "$(count "$work/x/p")"
  done
done
