#!/usr/bin/env bash
# Installs everything the suite needs to build and test on Debian 12.
# Idempotent: packages already present are left alone, and apt is only
# consulted when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev
  zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev
  # Qt 6 Widgets and libmspack are for the window programs and the CAB
  # engine that come next; nothing built today uses them yet.
  qt6-base-dev libmspack-dev
  clang-format clang-tidy
  zip unzip tar 7zip libarchive-tools cabextract
  # Python's zipfile writes and reads ZIP64 archives in the ZIP tests.
  python3
  hyperfine
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
