#!/usr/bin/env bash
# Installs the dependencies, builds the suite, and repairs the bundled
# damaged sample, showing the repair log and the report.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
out="${TMPDIR:-/tmp}/damaged_fixed.zip"
./build/bin/fvn --yes --report samples/damaged.zip "$out"
echo
echo "Checking the rebuilt archive with unzip -t:"
unzip -t "$out" || true
