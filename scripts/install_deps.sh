#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test vellamor;
# `install_deps.sh build` only what configuring and building it needs (the
# demo). Only packages that are missing are installed, so a second run costs
# nothing.
set -euo pipefail

# What the build folder's configuration needs, its tests' libraries included.
packages=(cmake g++ make pkg-config libusb-1.0-0-dev libgtest-dev googletest libmd-dev
  umockdev libumockdev-dev
  # objcopy, whose Intel HEX files the image tests read.
  binutils)
if [ "${1:-all}" != build ]; then
  packages+=(locales time faketime groff-base man-db debhelper dpkg-dev fakeroot lintian)
  # systemd-analyze, which checks the station's unit.
  packages+=(systemd)
  # The fuzz targets (scripts/fuzz.sh) and the memory check of a whole remaster.
  packages+=(clang libclang-rt-14-dev valgrind)
  # The layout check of the sources (scripts/check_format.sh).
  packages+=(clang-format)
  # The remasters in a virtual machine: their own script, and no failure here
  # when it cannot install them (the suite is then skipped, saying why).
  "$(dirname "$0")/install_vm_deps.sh" || echo "install-deps: the VM suite will be skipped" >&2
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]} (run as root, or install them)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
