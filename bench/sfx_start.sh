#!/usr/bin/env bash
# The self-extractor's start: its size and that of the window it carries,
# the libraries it needs, and the time from start to a shown window
# (offscreen) against a whole console run on the same small archive.
#
#   bash bench/sfx_start.sh [RUNS]     (default 10 runs)
#
# "Window up" is taken as the moment the process, with Qt's widgets mapped,
# first waits in its event loop (blocked in poll) after its start: the
# window is then built, laid out and painted. Needs a built tree (target
# sfxstub), zip and hyperfine.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/bin
runs=${1:-10}
for tool in hyperfine zip python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
done
[ -x "$bin/sfxstub" ] || { echo "build first: cmake --build --preset default" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/qm-sfxbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work

mkdir -p "$work/in"
for i in $(seq 1 20); do seq $((i * 100)) $((i * 100 + 2000)) > "$work/in/f$i.txt"; done
(cd "$work/in" && timeout 60 zip -q -r "$work/a.zip" .)
cat "$bin/sfxstub" "$work/a.zip" > "$work/setup.exe"
chmod +x "$work/setup.exe"
timeout 60 zip -q -A "$work/setup.exe"

echo "sizes:"
ls -l "$bin/sfxstub" "$PWD/build/lib/sfxwindow.so" | awk '{printf "  %-14s %8d bytes\n", $NF, $5}' | sed "s|$PWD/build/||"
echo "needed by the stub:   $(readelf -d "$bin/sfxstub" | sed -n 's/.*NEEDED.*\[\(.*\)\]/\1/p' | tr '\n' ' ')"
echo "needed by the window: $(readelf -d "$PWD/build/lib/sfxwindow.so" | sed -n 's/.*NEEDED.*\[\(.*\)\]/\1/p' | tr '\n' ' ')"

hyperfine --warmup 2 --runs "$runs" --export-csv "$work/h.csv" --prepare "rm -rf $work/out" \
  -n console "timeout 60 $work/setup.exe --console -d $work/out -o > /dev/null" > /dev/null
console=$(awk -F, 'NR==2{print $2}' "$work/h.csv")

window=$(QT_QPA_PLATFORM=offscreen python3 - "$work/setup.exe" "$runs" <<'PY'
import os, signal, statistics, subprocess, sys, time
exe, runs = sys.argv[1], int(sys.argv[2])
times = []
for _ in range(runs + 1):
    start = time.monotonic()
    p = subprocess.Popen([exe, "-d", "/nonexistent/not-used"], stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    up = None
    try:
        while time.monotonic() - start < 20 and p.poll() is None:
            try:
                call = open(f"/proc/{p.pid}/syscall").read().split()
                if call and call[0] in ("7", "271") and "libQt6Widgets" in open(f"/proc/{p.pid}/maps").read():
                    up = time.monotonic() - start
                    break
            except OSError:
                pass
            time.sleep(0.0005)
    finally:
        p.send_signal(signal.SIGKILL)
        p.wait()
    if up is None:
        sys.exit("the window did not come up")
    times.append(up)
print(statistics.median(times[1:]))
PY
)
awk -v c="$console" -v w="$window" 'BEGIN{printf "start: console run to the end %.4f s; start to window %.4f s (ratio %.1f)\n", c, w, w/c}'
