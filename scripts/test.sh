#!/usr/bin/env bash
# Installs the dependencies, builds the suite and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# CI holds the build to no warnings at all.
cmake --preset default -DQM_WERROR="${CI:+ON}" >/dev/null
cmake --build --preset default
ctest --preset default -j2
# The windows on a real X display (skips where Xvfb is not installed).
bash scripts/desktop-check.sh
# The installed suite, checked with the build tree moved away; with a home
# and temporary folder of its own, as ctest runs each test.
sh tests/support/isolated_run.sh bash scripts/install-check.sh
