#!/bin/bash
# Makes the seed corpora of the fuzz targets from small real archives, built
# here with Info-ZIP zip, GNU tar and zlib (nothing binary is kept in the
# tree). Usage: make_seeds.sh OUTDIR DECODER_SEEDS_PROGRAM FIXTURES_DIR
# Each external program runs with a timeout and its output discarded.
set -euo pipefail

out=$(realpath -m "$1")
decoder_seeds=$(realpath "$2")
fixtures=$3
t="timeout 60"

rm -rf "$out"
mkdir -p "$out"/{repair_zip,tar_repair,cab_repair,decoders,sfx_extract,options_store}
work=$(mktemp -d "${TMPDIR:-/tmp}/qm-seeds-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A few small files: text, binary, empty, a folder, a long name.
src=$work/src
mkdir -p "$src/docs/deep"
for i in $(seq 1 60); do echo "line $i of the readme, with some repeated words words words"; done >"$src/readme.txt"
head -c 3000 /dev/urandom >"$src/random.bin"
: >"$src/empty.txt"
printf 'nested %s\n' a b c d >"$src/docs/deep/notes.txt"
long=$(printf 'n%.0s' $(seq 1 120))
echo "long name" >"$src/docs/$long.txt"
ln -s readme.txt "$src/link"

zips=$out/repair_zip
(cd "$src" && $t zip -q -X -r "$zips/deflate.zip" . >/dev/null)
(cd "$src" && $t zip -q -X -0 -r "$zips/stored.zip" . >/dev/null)
(cd "$src" && $t zip -q -X -y -r "$zips/symlink.zip" . >/dev/null)
(cd "$src" && $t zip -q -X -P fuzz -r "$zips/encrypted.zip" readme.txt random.bin >/dev/null)
(cd "$src" && $t zip -q -X -fd -r "$zips/descriptors.zip" readme.txt empty.txt >/dev/null)
(cd "$src" && $t zip -q -X - readme.txt 2>/dev/null >"$zips/streamed.zip")
# Damage of the kinds the engine repairs: cut short, no central directory,
# bytes before the first entry, a hole in the middle.
size=$(stat -c %s "$zips/deflate.zip")
head -c $((size / 2)) "$zips/deflate.zip" >"$zips/cut-half.zip"
head -c $((size - 40)) "$zips/deflate.zip" >"$zips/cut-end-record.zip"
{ head -c 700 /dev/urandom; cat "$zips/stored.zip"; } >"$zips/prefixed.zip"
{ head -c 200 "$zips/stored.zip"; head -c 300 /dev/zero; tail -c +501 "$zips/stored.zip"; } >"$zips/hole.zip"

tars=$out/tar_repair
for fmt in gnu oldgnu posix ustar v7; do
    (cd "$src" && $t tar --format=$fmt -cf "$tars/$fmt.tar" readme.txt empty.txt docs link 2>/dev/null) ||
        (cd "$src" && $t tar --format=$fmt -cf "$tars/$fmt.tar" readme.txt empty.txt link >/dev/null 2>&1)
done
size=$(stat -c %s "$tars/gnu.tar")
head -c $((size / 2 + 100)) "$tars/gnu.tar" >"$tars/cut.tar"
{ head -c 512 "$tars/gnu.tar"; head -c 1024 /dev/urandom; tail -c +1537 "$tars/gnu.tar"; } >"$tars/hole.tar"
{ head -c 333 /dev/urandom; cat "$tars/ustar.tar"; } >"$tars/prefixed.tar"

# Cabinets: gcab's stored and MSZIP ones, damaged the same ways, and the
# small test cabinets of libmspack (one folder per method among them).
cabs=$out/cab_repair
(cd "$src" && $t gcab -c "$cabs/stored.cab" readme.txt random.bin empty.txt >/dev/null)
(cd "$src" && $t gcab -c -z "$cabs/mszip.cab" readme.txt random.bin docs/deep/notes.txt >/dev/null)
size=$(stat -c %s "$cabs/mszip.cab")
head -c $((size / 2)) "$cabs/mszip.cab" >"$cabs/cut.cab"
{ head -c 300 /dev/urandom; tail -c +9 "$cabs/stored.cab"; } >"$cabs/headerless.cab"
{ head -c 400 "$cabs/mszip.cab"; tail -c +501 "$cabs/mszip.cab"; } >"$cabs/hole.cab"
for f in mszip_lzx_qtm.cab reserve_HFD.cab normal_2files_2folders.cab partial_shortfile1.cab; do
    cp "$(dirname "$0")/../tests/fixtures/cab-libmspack/$f" "$cabs/"
done

sfx=$out/sfx_extract
{ head -c 2000 /dev/zero; cat "$zips/deflate.zip"; } >"$sfx/stub-deflate.exe"
cp "$zips/stored.zip" "$zips/encrypted.zip" "$zips/symlink.zip" "$zips/descriptors.zip" "$sfx/"
(cd "$src" && $t zip -q -X "$sfx/folders.zip" docs docs/deep docs/deep/notes.txt >/dev/null)

# The methods beyond Deflate, from 7-Zip: seeds for the decoders and
# entries for the repair.
methods=()
if command -v 7zz >/dev/null; then
    for m in BZip2 LZMA Deflate64 PPMd; do
        (cd "$src" && $t 7zz a -tzip -mm=$m -bd "$zips/7z-$m.zip" readme.txt docs >/dev/null)
        methods+=("$zips/7z-$m.zip")
    done
fi

$t "$decoder_seeds" "$out/decoders" "$fixtures"/*.zip "${methods[@]}" >/dev/null

reg=$out/options_store
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\FVN\\Misc]\r\n"ChkText"="0"\r\n"BufSize"=dword:00000200\r\n' >"$reg/export.reg"
printf '"TempDir"="/tmp/a \\"b\\"\\\\c\\nd"\n"Bin"=hex:01,02,\\\n  03,04\n"Q"=qword:0000000000000001\n"chktext"="1"\n' >"$reg/escapes.reg"
printf '"Broken"="no end\n"Empty"=""\n"=dword:\n"Big"=dword:ffffffff\n' >"$reg/broken.reg"

# Cabinets for the cabinet self-extractor: gcab's stored and MSZIP
# cabinets, the three-method and traversal fixtures, and one behind a small
# program with its length trailer.
cabs=$out/cabsfx_extract
mkdir -p "$cabs"
(cd "$src" && $t gcab -c "$cabs/stored.cab" readme.txt empty.txt docs/deep/notes.txt >/dev/null)
(cd "$src" && $t gcab -c -z "$cabs/mszip.cab" readme.txt random.bin >/dev/null)
cp "$fixtures/../cab-libmspack/mszip_lzx_qtm.cab" "$fixtures/../cab-cabextract/dirwalk-vulns.cab" "$cabs/"
# Regression: two files in a stored folder whose blocks lie past the end
# of the file; libmspack then called the read callback with a null handle.
python3 -c 'import sys; sys.stdout.buffer.write(bytes.fromhex(sys.argv[1]))' \
    4d534346000000006d00000000000000310000000000000003010100020004000000000000000101590000000200000000409c00006400000000002100000020006630000a00000000000000000021000000200066310000000000000000000000000000000000800080000000 \
    >"$cabs/blocks-past-end.cab"
{ cat /bin/true "$cabs/stored.cab"; } >"$work/sfx"
len=$(($(stat -c %s "$work/sfx") + 4))
python3 -c 'import struct,sys; sys.stdout.buffer.write(struct.pack("<I", ~int(sys.argv[1]) & 0xFFFFFFFF))' "$len" >>"$work/sfx"
cp "$work/sfx" "$cabs/stub-stored.exe"

echo "seeds: $(find "$out" -type f | wc -l) files in $out"
