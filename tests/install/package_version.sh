#!/bin/sh
# The version of the build (CMake's project version) is the one the
# package carries: the first entry of debian/changelog.
#   tests/install/package_version.sh CHANGELOG VERSION
set -eu
packaged=$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$1")
[ -n "$packaged" ] || { echo "package_version: no version on the first line of $1" >&2; exit 1; }
[ "$packaged" = "$2" ] || { echo "package_version: $1 says $packaged, the build $2" >&2; exit 1; }
