#!/usr/bin/env bash
# The decoders of the methods beyond Deflate against the reference tools on
# the same data: bzip2 -dc, xz -dc and zstd -dc on one stream each, 7zz t on
# 7-Zip's Deflate64 and LZMA archives; then fvn on a ~200 MB 7-Zip BZip2
# archive against 7zz t. Prints the best of three runs of each command and
# our time as a ratio of the reference's (goal: at most 1.2).
#
#   bash bench/methods.sh [--quick]     (--quick: 1/8 of the data)
#
# Needs a built tree and the tools of scripts/install-deps.sh. Inputs are
# made in a temporary folder; every command has a timeout and its output
# discarded.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/bin
scale=1
if [ "${1:-}" = "--quick" ]; then scale=8; fi
for tool in bzip2 xz zstd 7zz python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
done
[ -x "$bin/method_decode" ] && [ -x "$bin/fvn" ] || { echo "build first: cmake --build --preset default" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qm-methods.XXXXXX")
trap 'rm -rf "$work"' EXIT
ulimit -f $((4 * 1024 * 1024))  # KiB blocks: nothing here grows past 4 GiB
T=900

# best CMD...: the best wall time of three runs, in seconds.
best() {
  local b="" s e t
  for _ in 1 2 3; do
    s=$(date +%s.%N)
    timeout $T "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}

row() {  # NAME OURS REFERENCE
  printf '%-28s %8.3f s %8.3f s %6.2f\n' "$1" "$2" "$3" "$(echo "$2 / $3" | bc -l)"
}

echo "Generating inputs in $work ..."
# Text of mixed words and numbers: compresses about 4:1 with each method.
python3 - "$work/data" $((64 / scale)) <<'PY'
import random, sys
random.seed(7)
words = "archive repair entry header local central data size method block stream window".split()
numbers = [str(random.randrange(10**6)) for _ in range(5000)]
with open(sys.argv[1], "w") as f:
    target = int(sys.argv[2]) << 20
    written = 0
    while written < target:
        chunk = " ".join(random.choices(words, k=80000) + random.choices(numbers, k=20000)) + "\n"
        f.write(chunk)
        written += len(chunk)
PY
timeout $T bzip2 -kc "$work/data" >"$work/data.bz2"
timeout $T xz -3 -kc "$work/data" >"$work/data.xz"
timeout $T zstd -q -3 -c "$work/data" >"$work/data.zst"
(cd "$work" && timeout $T 7zz a -tzip -mm=Deflate64 -bd d64.zip data >/dev/null &&
  timeout $T 7zz a -tzip -mm=LZMA -bd lzma.zip data >/dev/null)

printf '%-28s %10s %10s %6s\n' "" "ours" "reference" "ratio"
row "BZip2 (bzip2 -dc)" "$(best "$bin/method_decode" 12 "$work/data.bz2")" "$(best bzip2 -dc "$work/data.bz2")"
row "XZ (xz -dc)" "$(best "$bin/method_decode" 95 "$work/data.xz")" "$(best xz -dc "$work/data.xz")"
row "Zstandard (zstd -dc)" "$(best "$bin/method_decode" 93 "$work/data.zst")" "$(best zstd -dc "$work/data.zst")"
row "Deflate64 (7zz t)" "$(best "$bin/method_decode" zip "$work/d64.zip")" "$(best 7zz t "$work/d64.zip")"
row "LZMA (7zz t)" "$(best "$bin/method_decode" zip "$work/lzma.zip")" "$(best 7zz t "$work/lzma.zip")"

# ~200 MB 7-Zip BZip2 archive: many files of the same kind of text, plus
# less compressible ones so that the archive reaches its size.
echo "Making the BZip2 archive ..."
mkdir -p "$work/many"
python3 - "$work/many" $((1750 / scale)) <<'PY'
import os, random, sys
random.seed(11)
words = "archive repair entry header local central data size method block stream window".split()
for i in range(int(sys.argv[2])):
    with open(os.path.join(sys.argv[1], "f%04d.txt" % i), "w") as f:
        f.write(os.urandom(200000).hex() if i % 2 else " ".join(random.choices(words, k=60000)))
PY
(cd "$work/many" && timeout $T 7zz a -tzip -mm=BZip2 -bd "$work/big.zip" . >/dev/null)
echo "archive: $(stat -c %s "$work/big.zip") bytes"
fvn=$(best "$bin/fvn" -q -y "$work/big.zip" "$work/big_fixed.zip")
row "fvn, BZip2 archive (7zz t)" "$fvn" "$(best 7zz t "$work/big.zip")"
row "  (7zz t -mmt=1)" "$fvn" "$(best 7zz t -mmt=1 "$work/big.zip")"
