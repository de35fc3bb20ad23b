#!/usr/bin/env bash
# Installs everything the suite needs to build and test on Debian 12.
# Idempotent: packages already present are left alone, and apt is only
# consulted when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev
  zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev
  # The ZIP methods beyond Deflate (BZip2, LZMA/XZ, Zstandard) and the
  # compressed TAR archives; libdeflate for whole-buffer inflating.
  libbz2-dev liblzma-dev libzstd-dev libdeflate-dev
  # Qt 6 Widgets (with SVG for the pictures) for the window programs, and a
  # font for the windows' pictures rendered without a display; libmspack for
  # the CAB engine, gcab to make and read cabinets in its tests.
  qt6-base-dev qt6-svg-dev fonts-dejavu-core libmspack-dev gcab
  clang-format clang-tidy
  zip unzip tar 7zip libarchive-tools cabextract
  # The compressors and recovery tools the compressed-TAR tests and
  # benchmarks compare against.
  gzip bzip2 xz-utils zstd pigz gzrt
  # The desktop check: a display server, a window manager, key typing and
  # the desktop's launchers.
  xvfb openbox xdotool x11-utils xauth libglib2.0-bin xdg-utils
  # Python's zipfile writes and reads ZIP64 archives in the ZIP tests.
  python3
  hyperfine
  # The install check validates the desktop entries and renders the man pages.
  desktop-file-utils man-db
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
