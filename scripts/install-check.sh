#!/usr/bin/env bash
# Installs the suite into a temporary prefix and checks the installed tree
# on its own, with the build tree moved away (it is always moved back):
# the installed files and nothing else, the programs run (fvn repairs the
# sample, the --version of each console program, the window programs and
# the launcher start), every ELF file's libraries resolve and none comes
# from the build tree, the RPATHs, the desktop entries, the man pages, the
# launcher's programs, and the uninstall the README gives.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=build
away=build.away
[ -d "$build" ] || { echo "install-check: no $build folder; build first" >&2; exit 1; }
[ ! -e "$away" ] || { echo "install-check: $away is in the way; move it back to $build first" >&2; exit 1; }

scratch=$(mktemp -d)
prefix="$scratch/prefix"
restore() {
  if [ -d "$away" ] && [ ! -e "$build" ]; then mv "$away" "$build"; fi
  rm -rf "$scratch"
}
trap restore EXIT
fail() { echo "install-check: $*" >&2; exit 1; }
# Every external program gets a time limit; outputs are bounded.
t() { timeout -k 5 30 "$@"; }

# Twice: an install over an earlier one (files up to date, RPATHs already
# rewritten) must leave the same tree.
cmake --install "$build" --prefix "$prefix" > "$scratch/install.log"
cmake --install "$build" --prefix "$prefix" > "$scratch/install.log"
cp "$build/lib/libqm_window_driver.so" "$scratch/driver.so"
mv "$build" "$away"

# The installed files, links included, and nothing else.
suite=lib/quellmoor
expected=(
  bin/dmw bin/fvn bin/mwn bin/quellmoor
  $suite/DMW/DMW $suite/DMW/DMW.html $suite/FVN/FVN $suite/FVN/FVN.html $suite/MWN/MWN $suite/MWN/MWN.html
  $suite/launcher $suite/launcher.html $suite/libDMW.so $suite/libMWN.so
  share/applications/quellmoor-dunmarrow.desktop share/applications/quellmoor-ferrovan.desktop
  share/applications/quellmoor-mirrowen.desktop share/applications/quellmoor.desktop
  share/icons/hicolor/scalable/apps/quellmoor-dunmarrow.svg share/icons/hicolor/scalable/apps/quellmoor-ferrovan.svg
  share/icons/hicolor/scalable/apps/quellmoor-mirrowen.svg share/icons/hicolor/scalable/apps/quellmoor.svg
  share/man/man1/dmw.1 share/man/man1/fvn.1 share/man/man1/mwn.1
)
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort) ||
  fail "the installed files differ from the list above (< expected, > installed)"
[ "$(readlink "$prefix/bin/quellmoor")" = "../$suite/launcher" ] || fail "bin/quellmoor is not a relative link to the launcher"

# fvn repairs the sample, and unzip finds the result sound; mwn repairs a
# TAR archive cut short and says which member is incomplete.
work="$scratch/work"
mkdir -p "$work/files"
cp samples/damaged.zip "$work/"
(ulimit -f 102400; t "$prefix/bin/fvn" -q -y "$work/damaged.zip" "$work/fixed.zip" > "$work/fvn.out") ||
  fail "fvn did not repair samples/damaged.zip: $(head -c 2000 "$work/fvn.out")"
t unzip -tq "$work/fixed.zip" > "$work/unzip.out" || fail "unzip -t: $(head -c 2000 "$work/unzip.out")"
head -c 200000 /dev/urandom > "$work/files/a.bin"
echo "some text" > "$work/files/b.txt"
t tar -C "$work" -cf "$work/whole.tar" files
head -c 150000 "$work/whole.tar" > "$work/cut.tar"
# Exit status 3: repaired, and the member cut short is named as incomplete.
status=0
(ulimit -f 102400; t "$prefix/bin/mwn" -q -y "$work/cut.tar" "$work/cut_fixed.tar" > "$work/mwn.out") || status=$?
[ "$status" = 3 ] || fail "mwn did not repair a cut TAR archive (status $status): $(head -c 2000 "$work/mwn.out")"
grep -qx "1 entry of the fixed file is damaged or incomplete: files/a.bin." "$work/mwn.out" ||
  fail "mwn does not name the member cut short: $(head -c 2000 "$work/mwn.out")"
t tar -tf "$work/cut_fixed.tar" > "$work/tar.out" || fail "tar -t: $(head -c 2000 "$work/tar.out")"
grep -qx "files/a.bin" "$work/tar.out" || fail "the repaired TAR archive lacks files/a.bin"

version=$(sed -n 's/^project(Quellmoor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
for program in fvn mwn dmw; do
  out=$(t "$prefix/bin/$program" --version 2>&1 | head -c 1000) || fail "$program --version failed: $out"
  [ "$out" = "$program $version" ] || fail "$program --version says '$out'"
done

# The window programs and the launcher show their windows, and their Help
# buttons open the help pages installed beside them. The test library that
# drives them (tests/launcher/window_driver.cpp) is preloaded from a copy.
for program in FVN/FVN MWN/MWN DMW/DMW launcher; do
  rm -f "$scratch/report"
  status=0
  env QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$scratch/config" LD_PRELOAD="$scratch/driver.so" \
    QM_DRIVER_CLICK=btnHelp QM_DRIVER_REPORT="$scratch/report" \
    timeout -k 2 20 "$prefix/$suite/$program" > "$scratch/window.out" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "$program ended with status $status: $(head -c 2000 "$scratch/window.out")"
  expected_report=$(printf 'shown\nopen file://%s.html\nreturned' "$prefix/$suite/$program")
  [ "$(cat "$scratch/report")" = "$expected_report" ] ||
    fail "$program: $(head -c 2000 "$scratch/report"), expected: $expected_report"
done

# Libraries and RPATHs: everything resolves, nothing from the build tree.
declare -A runpath=(
  [bin/fvn]='$ORIGIN/../lib/quellmoor' [bin/mwn]='$ORIGIN/../lib/quellmoor' [bin/dmw]='$ORIGIN/../lib/quellmoor'
  [$suite/FVN/FVN]='$ORIGIN/..' [$suite/MWN/MWN]='$ORIGIN/..' [$suite/DMW/DMW]='$ORIGIN/..'
  [$suite/launcher]='' [$suite/libMWN.so]='' [$suite/libDMW.so]=''
)
for file in "${!runpath[@]}"; do
  libraries=$(t ldd "$prefix/$file" | head -c 20000)
  ! grep -q "not found" <<<"$libraries" || fail "$file: a library is not found: $libraries"
  ! grep -q "$root" <<<"$libraries" || fail "$file loads from the build tree: $libraries"
  dynamic=$(t readelf -d "$prefix/$file" | head -c 20000)
  found=$(sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]$/\2/p' <<<"$dynamic")
  [ "$found" = "${runpath[$file]}" ] || fail "$file: RPATH '$found', expected '${runpath[$file]}'"
done
# The programs load the installed engine libraries.
loaded() { t ldd "$1" | sed -n "s/^[[:space:]]*$2 => \(.*\) (0x.*/\1/p" | head -1; }
for pair in bin/mwn:libMWN.so bin/dmw:libDMW.so $suite/MWN/MWN:libMWN.so $suite/DMW/DMW:libDMW.so; do
  file=${pair%%:*}
  library=${pair#*:}
  path=$(loaded "$prefix/$file" "$library")
  [ -n "$path" ] && [ "$(readlink -f "$path")" = "$(readlink -f "$prefix/$suite/$library")" ] ||
    fail "$file loads $library from '$path'"
done

# Desktop entries: valid, and their programs and icons are installed.
for entry in "$prefix"/share/applications/*.desktop; do
  out=$(t desktop-file-validate "$entry" 2>&1 | head -c 2000) || fail "desktop-file-validate $entry: $out"
  [ -z "$out" ] || fail "desktop-file-validate $entry: $out"
  # The program is the Exec line's first word (unquoted: see the entries).
  exec_path=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  [ -x "$exec_path" ] || fail "$entry starts '$exec_path', which is not installed"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "$entry: no icon $icon"
done

# Man pages render without warnings.
for page in "$prefix"/share/man/man1/*.1; do
  warnings=$(MANWIDTH=80 t man --warnings -l "$page" 2>&1 >/dev/null | head -c 2000)
  [ -z "$warnings" ] || fail "man $page: $warnings"
done

# The launcher starts FVN/FVN, MWN/MWN and DMW/DMW below its own folder,
# also when started through bin/quellmoor.
launcher_folder=$(dirname "$(readlink -f "$prefix/bin/quellmoor")")
for program in FVN MWN DMW; do
  [ -x "$launcher_folder/$program/$program" ] || fail "the launcher would not find $program/$program"
  [ -f "$launcher_folder/$program/$program.html" ] || fail "no help page beside $program"
done

# The README's uninstall leaves nothing of the suite behind.
xargs -d '\n' rm -f -- < "$away/install_manifest.txt"
find "$prefix/$suite" -depth -type d -empty -delete
left=$(cd "$prefix" && find . \( -type f -o -type l \) | head -20)
[ -z "$left" ] || fail "left after the uninstall: $left"
[ ! -e "$prefix/$suite" ] || fail "$suite is left after the uninstall"
echo "install-check: the installed suite works without the build tree"
