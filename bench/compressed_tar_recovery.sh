#!/usr/bin/env bash
# Members recovered from damaged compressed TAR archives (gzip, pigz,
# bzip2, xz, zstd around GNU and POSIX archives) by mwn beside what a user
# would try: the decompressor piped into GNU tar --ignore-zeros, the
# format's recovery tool (gzrecover, bzip2recover) then GNU tar, bsdtar, and
# Python's tarfile. A member counts when a file of its name comes out with
# the original's bytes. Prints one table.
#
#   bash bench/compressed_tar_recovery.sh
#
# Needs a built tree and the peers of scripts/install-deps.sh. Every
# command runs under a timeout, with its output discarded and file sizes
# limited.
set -uo pipefail
cd "$(dirname "$0")/.."
mwn=$PWD/build/bin/mwn
[ -x "$mwn" ] || { echo "build first: cmake --build --preset default" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/qm-ctarrec.XXXXXX")
trap 'rm -rf "$work"' EXIT
ulimit -f $((256 * 1024 * 2))  # 256 MiB in 512-byte blocks
T=120

# Text, source code and binary members, about 3 MB: several bzip2 blocks.
mkdir -p "$work/src"
i=0
for f in "$PWD"/zipengine/*.cpp "$PWD"/tarengine/*.cpp; do
  i=$((i + 1)); [ $i -gt 14 ] && break
  cat "$f" "$f" "$f" > "$work/src/code$i.cpp"
done
for i in 1 2 3; do python3 -c "import random
random.seed($i)
w=['the','archive','member','block','stream','repair','header','data','offset','file']
print('\n'.join(' '.join(random.choice(w) for _ in range(14)) for _ in range(9000)))" > "$work/src/text$i.txt"; done
for i in 1 2 3; do head -c $((100000 * i)) /dev/urandom > "$work/src/bin$i.bin"; done
members=$(ls "$work/src")
total=$(echo "$members" | wc -l)

tar --format=gnu -cf "$work/gnu.tar" -C "$work/src" .
tar --format=posix -cf "$work/posix.tar" -C "$work/src" .

compress() {  # compress KIND PLAIN OUT
  case $1 in
    gzip) gzip -c -6 "$2" > "$3" ;;
    pigz) pigz -c -p 4 "$2" > "$3" ;;
    bzip2) bzip2 -c -9 "$2" > "$3" ;;
    xz) xz -c -6 -T1 "$2" > "$3" ;;
    zstd) zstd -q -c -3 "$2" > "$3" ;;
  esac
}
size() { stat -c %s "$1"; }
damage() {  # damage KIND SOURCE OUT
  local k=$1 s=$2 o=$3 n; n=$(size "$s")
  case $k in
    cut50) head -c $((n / 2)) "$s" > "$o" ;;
    cut90) head -c $((n * 9 / 10)) "$s" > "$o" ;;
    zero512) cp "$s" "$o"; dd if=/dev/zero of="$o" bs=1 seek=$((n * 2 / 5)) count=512 conv=notrunc status=none ;;
    delete4096) { head -c $((n * 2 / 5)) "$s"; tail -c +$((n * 2 / 5 + 4097)) "$s"; } > "$o" ;;
    flip16) cp "$s" "$o"; python3 - "$o" <<'PY'
import random, sys
b = bytearray(open(sys.argv[1], 'rb').read())
r = random.Random(16)
for _ in range(16):
    p = r.randrange(len(b) * 3 // 10, len(b))
    b[p] ^= 1 << r.randrange(8)
open(sys.argv[1], 'wb').write(b)
PY
      ;;
    junk) { head -c 1000 /dev/urandom; cat "$s"; } > "$o" ;;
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
decoder() { case $1 in pigz) echo gzip ;; *) echo "$1" ;; esac; }
recover() {  # the format's recovery tool, then GNU tar: RECOVER KIND DAMAGED FOLDER
  local d=$2 x=$3
  case $1 in
    gzip | pigz)
      timeout $T gzrecover -o "$x.rec.tar" "$d" >/dev/null 2>&1
      timeout $T tar --ignore-zeros -xf "$x.rec.tar" -C "$x" >/dev/null 2>&1 ;;
    bzip2)
      mkdir -p "$x.rec"; cp "$d" "$x.rec/d.bz2"
      (cd "$x.rec" && timeout $T bzip2recover d.bz2 >/dev/null 2>&1)
      for r in "$x.rec"/rec*d.bz2; do timeout $T bzip2 -dc "$r" 2>/dev/null; done > "$x.rec.tar"
      timeout $T tar --ignore-zeros -xf "$x.rec.tar" -C "$x" >/dev/null 2>&1 ;;
    *) return 1 ;;
  esac
  return 0
}

printf '%-6s %-6s %-11s %5s %6s %8s %7s %7s   (of %d members)\n' format comp damage mwn pipe recover bsdtar python "$total"
declare -A sum
for fmt in gnu posix; do
  for comp in gzip pigz bzip2 xz zstd; do
    compress $comp "$work/$fmt.tar" "$work/$fmt.$comp"
    for k in cut50 cut90 zero512 delete4096 flip16 junk; do
      d=$work/d.$comp; damage $k "$work/$fmt.$comp" "$d"
      opt=; [ $fmt = posix ] && opt=--posix
      rm -rf "$work/x"; mkdir -p "$work/x/m" "$work/x/t" "$work/x/r" "$work/x/b" "$work/x/p"
      timeout $T "$mwn" -q -y --plain-tar $opt "$d" "$work/x/fixed.tar" >/dev/null 2>&1
      timeout $T tar -xf "$work/x/fixed.tar" -C "$work/x/m" >/dev/null 2>&1
      timeout $T sh -c "$(decoder $comp) -dc < '$d' 2>/dev/null | tar --ignore-zeros -xf - -C '$work/x/t'" >/dev/null 2>&1
      rec=-; recover $comp "$d" "$work/x/r" && rec=$(count "$work/x/r")
      timeout $T bsdtar -xf "$d" -C "$work/x/b" >/dev/null 2>&1
      timeout $T python3 -c 'import sys, tarfile
t = tarfile.open(sys.argv[1], "r:*", errorlevel=0, ignore_zeros=True)
try:
    for m in t:
        try: t.extract(m, sys.argv[2], filter="data")
        except Exception: pass
except Exception: pass' "$d" "$work/x/p" >/dev/null 2>&1
      m=$(count "$work/x/m"); t=$(count "$work/x/t"); b=$(count "$work/x/b"); p=$(count "$work/x/p")
      best=$t; for v in $rec $b $p; do [ "$v" != - ] && [ "$v" -gt "$best" ] && best=$v; done
      mark=""; [ "$m" -lt "$best" ] && mark="  <- behind"
      [ "$m" -gt "$best" ] && mark="  ahead"
      printf '%-6s %-6s %-11s %5s %6s %8s %7s %7s%s\n' $fmt $comp $k "$m" "$t" "$rec" "$b" "$p" "$mark"
    done
  done
done
