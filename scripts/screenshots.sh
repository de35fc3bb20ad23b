#!/usr/bin/env bash
# Renders every window and page of FVN and MWN to PNG files in DIR with the
# offscreen platform: the default look, the Repair page (also made larger)
# and the self-extractor's password box at scale 2 on a 1600 x 1000 screen,
# and a dark palette; among them the Repair page during a long run, with
# its progress line.
#
#   bash scripts/screenshots.sh DIR
#
# Needs a built tree (cmake --build --preset default --target gui_screenshots).
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
cd "$(dirname "$0")/.."
tool=$PWD/build/bin/gui_screenshots
[ -x "$tool" ] || { echo "build first: cmake --build --preset default --target gui_screenshots" >&2; exit 1; }
mkdir -p "$1"
export QT_QPA_PLATFORM=offscreen
# Real fonts of the desktop (fontconfig), never Qt's fallback box glyphs.
unset QT_QPA_FONTDIR
timeout 300 "$tool" "$1"
QT_QPA_PLATFORM=offscreen:configfile=$PWD/tests/gui/screen_1600x1000.json QT_SCALE_FACTOR=2 \
  timeout 300 "$tool" "$1" --only-repair
timeout 300 "$tool" "$1" --dark
