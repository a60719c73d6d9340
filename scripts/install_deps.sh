#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test vellamor.
#   install_deps.sh build   what configuring and building it needs (the demo)
#   install_deps.sh test    and what the tests run (scripts/test.sh)
#   install_deps.sh [all]   and the package, the fuzz targets, the layout
#                           check and the benches
# Only packages that are missing are installed, so a second run costs
# nothing. Without root, it names what is missing and the command that
# installs it.
set -euo pipefail

group=${1:-all}
case "$group" in
  build | test | all) ;;
  *) echo "usage: scripts/install_deps.sh [build|test|all]" >&2; exit 2 ;;
esac

# What the build folder's configuration needs, its tests' libraries included.
packages=(cmake g++ make pkg-config libusb-1.0-0-dev libgtest-dev googletest libmd-dev
  umockdev libumockdev-dev libsystemd-dev nlohmann-json3-dev)
if [ "$group" != build ]; then
  # The tests: locales and a fixed clock for the serial numbers, the manual
  # pages' check, systemd-analyze for the station's unit, the memory check
  # of a whole remaster, objcopy, whose Intel HEX files the image tests
  # read, and systemd-journal-remote, which makes the journal folders that
  # the line's view is tested on, and the browser that opens the line's page.
  packages+=(locales faketime groff-base man-db systemd valgrind binutils systemd-journal-remote chromium)
  # The remasters in a virtual machine: their own script, and no failure here
  # when it cannot install them (the suite is then skipped, saying why).
  "$(dirname "$0")/install_vm_deps.sh" || echo "install-deps: the VM suite will be skipped" >&2
fi
if [ "$group" = all ]; then
  # The package (scripts/package.sh), the fuzz targets (scripts/fuzz.sh),
  # the layout check of the C++ sources and of the shell files
  # (scripts/check_format.sh) and GNU time for the benches.
  packages+=(debhelper dpkg-dev fakeroot lintian clang libclang-rt-14-dev clang-format shellcheck time)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: install them as root with: apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
