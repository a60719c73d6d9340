#!/usr/bin/env bash
# Installs vellamor from a build folder of its own into a scratch prefix,
# deletes that build folder, and remasters the installed example images
# with the installed command on the simulated board.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "installed_remaster: $*" >&2; exit 1; }

cmake -S "$source_dir" -B "$scratch/build" -DBUILD_TESTING=OFF > /dev/null
cmake --build "$scratch/build" --target vellamor -j 2 > /dev/null
cmake --install "$scratch/build" --prefix "$scratch/prefix" > /dev/null
# Nothing the installed command could reach is left of its build.
rm -rf "$scratch/build"

expected="bin/vellamor
lib/udev/rules.d/60-vellamor.rules
share/doc/vellamor/README.md
share/doc/vellamor/examples/morvane.bix
share/doc/vellamor/examples/morvane.iic
share/man/man1/vellamor.1"
installed=$(cd "$scratch/prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
[ "$installed" = "$expected" ] || fail "installed files: $installed"

station=$scratch/station
mkdir "$station"
cp "$scratch/prefix/share/doc/vellamor/examples/morvane.bix" "$scratch/prefix/share/doc/vellamor/examples/morvane.iic" "$station/"
status=0
(cd "$station" && env -i PATH=/usr/bin:/bin VELLAMOR_BOARD=sim VELLAMOR_SIM=wait=0 VELLAMOR_SIM_DIR=board \
  setsid "$scratch/prefix/bin/vellamor" morvane.bix morvane.iic /ser=INSTALLED7 < /dev/null > "$station/out" 2> "$station/err") ||
  status=$?
[ "$status" -eq 0 ] || fail "status $status: $(cat "$station/out" "$station/err")"
[ ! -s "$station/err" ] || fail "standard error: $(cat "$station/err")"
grep -qxF 'Verifying new EEPROM image ... Remaster successful.' "$station/out" || fail "no success line"

# The EEPROM holds the example image with the serial number's descriptor
# (22 bytes of "INSTALLED7" in UTF-16LE, zero to 66) over its placeholder.
offset=$(($(sed -n 's/^EEPROM serial number placeholder found at offset \(0x[0-9A-F]*\)$/\1/p' "$station/out")))
image=$station/morvane.iic
{
  head -c "$offset" "$image"
  printf '\x16\x03'
  printf 'INSTALLED7' | sed 's/./&\n/g' | while IFS= read -r c; do [ -n "$c" ] && printf '%s\0' "$c"; done
  head -c 44 /dev/zero
  tail -c +$((offset + 67)) "$image"
} > "$station/expected"
cmp -n "$(stat -c %s "$image")" "$station/expected" "$station/board/eeprom.bin" || fail "EEPROM does not hold the stamped image"
echo "installed command remastered the installed examples"
