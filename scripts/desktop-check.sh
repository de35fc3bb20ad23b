#!/usr/bin/env bash
# Checks the window programs on a real X display, as a user meets them: an
# Xvfb display of its own with the openbox window manager, the suite
# installed into a temporary prefix and its desktop entries into a data
# folder of its own.
#
#   1. FVN and MWN: the source path typed key by key (xdotool), then Start
#      Repair: the fixed file lands beside the source, and nowhere else.
#   2. An archive opened through `gio open`, with FVN its default program:
#      the window opens with it and waits; nothing is written (no fixed
#      file, the stored options as they were).
#   3. Each desktop entry starts its program through `gio launch`, and the
#      programs with a file type through xdg-open as a bare window-manager
#      desktop runs it (its Exec line's first word taken literally).
#
#   bash scripts/desktop-check.sh [SHOTS_DIR]
#
# With SHOTS_DIR, screenshots of the display go there. Skips (status 0, one
# line saying why) where Xvfb or another tool is missing. Leaves no trace:
# its own HOME, XDG folders and TMPDIR, all removed at the end, and every
# program it started (Xvfb last) ended on every exit.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
shots=${1:-}

for tool in Xvfb openbox xdotool gio xdg-open xdg-mime zip tar gcab; do
  command -v "$tool" > /dev/null || { echo "desktop-check: skipped: $tool is not installed"; exit 0; }
done
[ -x build/bin/FVN ] || { echo "desktop-check: no build/bin/FVN; build first" >&2; exit 1; }

scratch=$(mktemp -d)
pids=()        # programs started here, ended at exit
xvfb_pid=""
cleanup() {
  set +e
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null; done
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2> /dev/null
    wait "$xvfb_pid" 2> /dev/null
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
fail() {
  echo "desktop-check: FAIL: $*" >&2
  [ -n "${DISPLAY:-}" ] && shot failure
  exit 1
}
# Every external program gets a time limit; outputs are bounded.
t() { timeout -k 5 30 "$@"; }
ulimit -f 1048576

export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data
export XDG_CACHE_HOME=$scratch/cache XDG_RUNTIME_DIR=$scratch/run TMPDIR=$scratch/tmp
export XDG_DATA_DIRS=/usr/local/share:/usr/share XDG_CONFIG_DIRS=/etc/xdg
# A bare window-manager session: no desktop environment for xdg-open to find.
unset XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
unset QT_QPA_PLATFORM WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$XDG_CACHE_HOME" "$TMPDIR" "$scratch/work"
mkdir -m 700 "$XDG_RUNTIME_DIR"
work=$scratch/work

# The installed suite.
prefix=$scratch/prefix
t cmake --install build --prefix "$prefix" > "$scratch/install.log" 2>&1 ||
  fail "cmake --install: $(head -c 2000 "$scratch/install.log")"
cp "$prefix"/share/applications/*.desktop "$XDG_DATA_HOME/applications/"
t update-desktop-database "$XDG_DATA_HOME/applications" > /dev/null 2>&1 || true
suite=$prefix/lib/quellmoor

# The display, on a free number Xvfb picks, and its window manager.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$scratch/display" > "$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || fail "Xvfb did not start: $(head -c 2000 "$scratch/xvfb.log")"
export DISPLAY=":$(head -n 1 "$scratch/display")"
openbox > "$scratch/openbox.log" 2>&1 &
pids+=($!)
sleep 1

shot() {
  [ -z "$shots" ] && return 0
  mkdir -p "$shots"
  t import -window root "$shots/$1.png" 2> /dev/null || true
}
# The first visible window whose title begins with $1; waits up to 15 s.
wait_window() {
  local id
  for _ in $(seq 150); do
    id=$(xdotool search --onlyvisible --name "^$1" 2> /dev/null | head -n 1 || true)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  return 1
}
# Closes a window as the user's Alt+F4 does, and waits for its process.
close_window() {
  local win=$1 pid=$2
  # A click on the banner gives the window the focus that a window started
  # by a launcher may not get.
  t xdotool windowactivate --sync "$win" > /dev/null 2>&1 || true
  t xdotool mousemove --window "$win" 200 20 click 1
  sleep 0.2
  t xdotool key --clearmodifiers alt+F4
  for _ in $(seq 100); do
    kill -0 "$pid" 2> /dev/null || return 0
    sleep 0.1
  done
  fail "process $pid did not end after its window was closed"
}
# The program's options left off so that a repair opens nothing.
no_open_fixed() {
  mkdir -p "$XDG_CONFIG_HOME/$1"
  printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\%s\\Misc]\n"OpenFixed"="0"\n' "$1" \
    > "$XDG_CONFIG_HOME/$1/Misc.reg"
}
no_fixed_at_root() {
  local found
  found=$(find / -maxdepth 1 -name '*_fixed*' 2> /dev/null | head -n 5)
  [ -z "$found" ] || fail "a fixed file at the root of the file system: $found"
}

# Archives of each kind.
mkdir -p "$work/files"
head -c 50000 /dev/urandom > "$work/files/data.bin"
seq 1 4000 > "$work/files/list.txt"
(cd "$work/files" && t zip -q -X "$work/typed.zip" data.bin list.txt && t zip -q -X "$work/opened.zip" list.txt)
t tar --format=gnu -cf "$work/typed.tar" -C "$work/files" data.bin list.txt
t tar --format=gnu -cf "$work/opened.tar" -C "$work/files" list.txt
t gcab -c "$work/opened.cab" "$work/files/list.txt" > /dev/null

# 1. The source typed key by key; Start Repair.
for program in FVN:Ferrovan:z:typed.zip MWN:Mirrowen:t:typed.tar; do
  IFS=: read -r name title mnemonic archive <<< "$program"
  no_open_fixed "$name"
  source=$work/$archive
  fixed=$work/${archive%.*}_fixed.${archive##*.}
  "$suite/$name/$name" > "$scratch/$name.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  win=$(wait_window "$title") || fail "$name: no window"
  t xdotool windowactivate --sync "$win" > /dev/null 2>&1 || true
  t xdotool key --clearmodifiers "alt+$mnemonic"
  t xdotool type --delay 15 "$source"
  sleep 0.3
  shot "$name-typed"
  t xdotool key --clearmodifiers alt+s
  result=$(wait_window Information) || fail "$name: no result window after Start Repair"
  shot "$name-result"
  t xdotool windowactivate --sync "$result" > /dev/null 2>&1 || true
  t xdotool key --clearmodifiers Escape
  [ -f "$fixed" ] || fail "$name: the fixed file is not at $fixed: $(ls "$work")"
  if [ "$name" = FVN ]; then
    t unzip -tq "$fixed" > "$scratch/check.out" 2>&1 || fail "unzip -t $fixed: $(head -c 2000 "$scratch/check.out")"
  else
    t tar -tf "$fixed" > "$scratch/check.out" 2>&1 || fail "tar -t $fixed: $(head -c 2000 "$scratch/check.out")"
  fi
  no_fixed_at_root
  close_window "$win" "$pid"
  echo "desktop-check: $name: typed source repaired to $fixed"
done

# 2. A double-click in the file manager: gio open with FVN the default.
t xdg-mime default quellmoor-ferrovan.desktop application/zip
rm -rf "${XDG_CONFIG_HOME:?}/FVN"
state() { (cd "$scratch" && find config work -type f -exec md5sum {} + | sort); }
before=$(state)
t gio open "$work/opened.zip"
win=$(wait_window Ferrovan) || fail "gio open: no window"
pid=$(xdotool getwindowpid "$win")
pids+=("$pid")
tr '\0' ' ' < "/proc/$pid/cmdline" | grep -q -- "--open-only $work/opened.zip" ||
  fail "gio open started: $(tr '\0' ' ' < "/proc/$pid/cmdline")"
sleep 2
shot "FVN-gio-open"
[ ! -e "$work/opened_fixed.zip" ] || fail "gio open repaired the archive"
close_window "$win" "$pid"
[ "$(state)" = "$before" ] || fail "gio open wrote: $(diff <(echo "$before") <(state) | head -c 2000)"
echo "desktop-check: gio open loads the archive and writes nothing"

# 3. Every entry through gio launch; the programs with a file type through
# xdg-open's own way of reading an entry.
for entry in quellmoor-ferrovan:Ferrovan quellmoor-mirrowen:Mirrowen quellmoor-dunmarrow:Dunmarrow quellmoor:Quellmoor; do
  IFS=: read -r file title <<< "$entry"
  desktop=$XDG_DATA_HOME/applications/$file.desktop
  first=$(grep -m 1 '^Exec=' "$desktop" | cut -d= -f 2- | awk '{print $1}')
  command -v "$first" > /dev/null || fail "$file: xdg-open cannot run the Exec line's first word $first"
  t gio launch "$desktop" > "$scratch/launch.log" 2>&1 || fail "gio launch $file: $(head -c 2000 "$scratch/launch.log")"
  win=$(wait_window "$title") || fail "gio launch $file: no window"
  pid=$(xdotool getwindowpid "$win")
  pids+=("$pid")
  close_window "$win" "$pid"
  echo "desktop-check: gio launch $file starts $title"
done
for entry in quellmoor-ferrovan:Ferrovan:application/zip:opened.zip quellmoor-mirrowen:Mirrowen:application/x-tar:opened.tar \
  quellmoor-dunmarrow:Dunmarrow:application/vnd.ms-cab-compressed:opened.cab; do
  IFS=: read -r file title type archive <<< "$entry"
  t xdg-mime default "$file.desktop" "$type"
  [ "$(t xdg-mime query filetype "$work/$archive")" = "$type" ] ||
    fail "$archive is not $type to xdg-mime: $(t xdg-mime query filetype "$work/$archive")"
  # On a bare desktop xdg-open runs the program and waits for it.
  timeout -k 5 60 xdg-open "$work/$archive" > "$scratch/xdg-open.log" 2>&1 &
  opener=$!
  pids+=("$opener")
  win=$(wait_window "$title") || fail "xdg-open $archive: no window: $(head -c 2000 "$scratch/xdg-open.log")"
  pid=$(xdotool getwindowpid "$win")
  close_window "$win" "$pid"
  wait "$opener" || fail "xdg-open $archive: status $?: $(head -c 2000 "$scratch/xdg-open.log")"
  [ ! -e "$work/${archive%.*}_fixed.${archive##*.}" ] || fail "xdg-open $archive repaired it"
  echo "desktop-check: xdg-open $archive starts $title and waits"
done
echo "desktop-check: all passed"
