#!/usr/bin/env bash
# Field-by-field comparison of intact ZIP archives with what fvn makes of
# them: for each archive, the listing of `unzip -Zv` (every central record
# field, the extra fields it names, comments) and of `7zz l -slt` (times to
# the 100 ns, attributes, host system, version) of the source and of fvn's
# output, with the lines that name offsets or the file's size left out:
# those are the output's own. Prints one line per archive and the count
# that came out identical in every field.
#
#   bash bench/zip_fields.sh FVN [-v] [ARCHIVE...]
#
# Without archives it takes the machine's own (jars under /usr/share/java,
# Python's wheels and test zips) and makes a set with Info-ZIP (many
# options), 7-Zip, bsdtar and Python. -v prints the differing lines.
#
# A script in bench/ rather than a test: the corpus is whatever this
# machine holds, and the figure is a measurement, not a pass or fail.
set -uo pipefail
[ $# -ge 1 ] || { echo "usage: $0 FVN [-v] [ARCHIVE...]" >&2; exit 2; }
fvn=$(realpath "$1")
shift
verbose=0
if [ "${1:-}" = -v ]; then verbose=1; shift; fi
work=$(mktemp -d "${TMPDIR:-/tmp}/qm-fields.XXXXXX")
trap 'rm -rf "$work"' EXIT
T=120
ulimit -f $((1024 * 1024))  # KiB blocks: no output grows past 1 GiB
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config TZ=UTC
mkdir -p "$HOME"

# The made set: one small tree with text, binary, an empty file, a folder
# and a symbolic link, archived by each writer with its options.
make_corpus() {
  local src=$work/tree out=$work/made
  mkdir -p "$src/docs/sub" "$out"
  (cd "$src" && {
    for i in $(seq 1 200); do echo "line $i of a text file"; done > docs/readme.txt
    head -c 20000 /dev/urandom > data.bin
    : > empty.txt
    printf 'a\r\nb\r\n' > docs/sub/crlf.txt
    ln -s docs/readme.txt link
  })
  local z=(timeout $T zip -q -r)
  (cd "$src" &&
    "${z[@]}" "$out/zip-plain.zip" docs data.bin empty.txt &&
    "${z[@]}" -X "$out/zip-X.zip" docs data.bin &&
    "${z[@]}" -fz "$out/zip-fz.zip" docs data.bin empty.txt &&
    "${z[@]}" -l "$out/zip-l.zip" docs &&
    "${z[@]}" -ll "$out/zip-ll.zip" docs &&
    "${z[@]}" -0 "$out/zip-0.zip" docs data.bin &&
    "${z[@]}" -1 "$out/zip-1.zip" docs data.bin &&
    "${z[@]}" -9 "$out/zip-9.zip" docs data.bin &&
    "${z[@]}" -D "$out/zip-D.zip" docs data.bin &&
    "${z[@]}" -j "$out/zip-j.zip" docs data.bin &&
    "${z[@]}" -y "$out/zip-y.zip" link docs &&
    printf 'first\nsecond\nthird\nfourth\n' | "${z[@]}" -c "$out/zip-c.zip" docs >/dev/null &&
    echo "an archive comment" | "${z[@]}" -z "$out/zip-z.zip" docs >/dev/null &&
    timeout $T 7zz a -tzip -bso0 -bsp0 "$out/7z-deflate.zip" docs data.bin >/dev/null &&
    timeout $T 7zz a -tzip -mm=Copy -bso0 -bsp0 "$out/7z-copy.zip" docs data.bin >/dev/null &&
    timeout $T bsdtar --format zip -cf "$out/bsdtar.zip" docs data.bin link &&
    timeout $T python3 - "$out" <<'EOF'
import sys, zipfile
out = sys.argv[1]
for name, method in (("py-stored.zip", zipfile.ZIP_STORED), ("py-deflated.zip", zipfile.ZIP_DEFLATED)):
    with zipfile.ZipFile(f"{out}/{name}", "w", method) as z:
        z.write("docs/readme.txt")
        z.write("data.bin")
        z.writestr("note.txt", "written from memory\n")
with zipfile.ZipFile(f"{out}/py-zip64.zip", "w", zipfile.ZIP_DEFLATED) as z:
    with z.open("big.txt", "w", force_zip64=True) as f:
        f.write(b"forced zip64\n" * 100)
EOF
  ) || echo "warning: part of the made set could not be made" >&2
}

# The machine's archives: jars, wheels, Python's test zips (no links twice).
machine_corpus() {
  {
    find /usr/share/java -maxdepth 1 -name '*.jar' -type f 2>/dev/null
    find /usr/share/python-wheels /usr/lib/python3/dist-packages -maxdepth 2 -name '*.whl' -type f 2>/dev/null
    find /root/.pyenv/versions -maxdepth 6 \( -name '*.whl' -o -path '*test*' -name '*.zip' \) -type f 2>/dev/null
  } | sort -u | head -n 400
}

# The listings, offsets and the file's own size left out. They go to files
# in $work, which ulimit -f bounds.
zipinfo_fields() {
  timeout $T unzip -Zv "$1" 2>&1 | awk '
    skip > 0 { skip--; next }
    /^Archive:/ || /Zip archive file size:/ || /end-cent-dir record offset:/ || /based on the length of the central/ { next }
    /and its \(expected\) offset in bytes/ { skip = 1; next }
    /offset of local header from start of archive:/ { skip = 1; next }
    /There are an extra .* bytes preceding this file/ { next }
    /bytes of the zipfile/ { next }
    { print }'
}
sevenzip_fields() {
  timeout $T 7zz l -slt "$1" 2>&1 | awk '
    /^----------$/ { body = 1; next }
    body && !/^Offset = / { print }'
}

archives=("$@")
if [ ${#archives[@]} -eq 0 ]; then
  make_corpus
  mapfile -t archives < <(machine_corpus; ls -1 "$work"/made/*.zip 2>/dev/null)
fi

same=0 total=0
for src in "${archives[@]}"; do
  # Only archives both peers read cleanly are intact sources.
  timeout $T unzip -tqq "$src" >/dev/null 2>&1 || { echo "skipped (not intact): $src"; continue; }
  total=$((total + 1))
  out=$work/out.zip
  rm -f "$out"
  if ! timeout $T "$fvn" -q -y "$src" "$out" >/dev/null 2>&1 || [ ! -f "$out" ]; then
    echo "FVN FAILED: $src"
    continue
  fi
  zipinfo_fields "$src" > "$work/src.zi"; zipinfo_fields "$out" > "$work/out.zi"
  sevenzip_fields "$src" > "$work/src.7z"; sevenzip_fields "$out" > "$work/out.7z"
  { diff "$work/src.zi" "$work/out.zi"; diff "$work/src.7z" "$work/out.7z"; } > "$work/diff"
  if [ ! -s "$work/diff" ]; then
    same=$((same + 1))
    echo "identical: $src"
  else
    echo "differs ($(grep -c '^[<>]' "$work/diff") lines): $src"
    [ $verbose = 1 ] && grep '^[<>]' "$work/diff" | head -n 40
  fi
done
echo "$same of $total archives identical in every field"
