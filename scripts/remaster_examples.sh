#!/usr/bin/env bash
# Usage: remaster_examples.sh VELLAMOR EXAMPLES WORK
# Runs the command VELLAMOR, as a technician would at a station (station
# number 7, no controlling terminal, a clean environment), on the example
# images in EXAMPLES with the simulated board, in the new folder WORK, and
# checks that the board's EEPROM holds the EEPROM image with the serial
# number the command stamped, and nothing else changed.
set -euo pipefail
vellamor=$(realpath "$1")
examples=$2
work=$3
fail() { echo "remaster-examples: $*" >&2; exit 1; }

mkdir "$work"
cp "$examples/morvane.bix" "$examples/morvane.iic" "$work/"
echo 7 > "$work/station.txt"
status=0
(cd "$work" && env -i PATH=/usr/bin:/bin VELLAMOR_BOARD=sim VELLAMOR_SIM=wait=0 VELLAMOR_SIM_DIR=board \
  setsid "$vellamor" morvane.bix morvane.iic < /dev/null > output.txt 2> errors.txt) || status=$?
[ "$status" -eq 0 ] || fail "status $status: $(cat "$work/output.txt" "$work/errors.txt")"
[ ! -s "$work/errors.txt" ] || fail "standard error: $(cat "$work/errors.txt")"
grep -qxF 'Verifying new EEPROM image ... Remaster successful.' "$work/output.txt" || fail "no success line"

"$(dirname "$0")/check_stamped_eeprom.sh" "$work/output.txt" "$work/morvane.iic" "$work/board/eeprom.bin"
serial=$(sed -n 's/^Writing new EEPROM serial number: \[\(.*\)\]$/\1/p' "$work/output.txt")
echo "$vellamor remastered $examples/morvane.iic with serial number [$serial]"
