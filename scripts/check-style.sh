#!/usr/bin/env bash
# Checks the formatting of every C++ file (.clang-format) and the naming
# rule of the product's code (.clang-tidy). Needs a configured build tree
# for its compile commands: build/ unless another is given.
#
#   bash scripts/check-style.sh [BUILD_DIR]
#
# To apply the formatting instead of checking it:
#   git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/compile_commands.json" ] || { echo "configure first: cmake --preset default" >&2; exit 1; }

status=0
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if ! clang-format --dry-run --Werror "${sources[@]}" 2> >(head -n 40 >&2); then
  echo "Formatting differs from .clang-format in the files above." >&2
  status=1
fi

mapfile -t product < <(git ls-files 'platform/*.cpp' 'zipengine/*.cpp' 'tarengine/*.cpp' 'frontend/*.cpp' \
  'programs/*.cpp' 'sfxstub/*.cpp' 'gui/*.cpp' 'cabengine/*.cpp' 'cabsfx/*.cpp' 'launcher/*.cpp' \
  'compression/*.cpp' 'salvage/*.cpp')
if ! printf '%s\n' "${product[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet 2> /dev/null; then
  echo "Names break the rule of .clang-tidy in the places above." >&2
  status=1
fi
[ $status -eq 0 ] && echo "style: formatting and naming as agreed"
exit $status
