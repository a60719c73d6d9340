#!/usr/bin/env bash
# Usage: remaster_examples.sh VELLAMOR EXAMPLES WORK
# Runs the command VELLAMOR, as a technician would at a station (station
# number 7, no controlling terminal, a clean environment), on the example
# images in EXAMPLES with the simulated board, in the new folder WORK, and
# checks that the board's EEPROM holds the EEPROM image with the serial
# number the command stamped, and nothing else changed. Then the batch
# command beside it, vellamor-all, remasters two simulated boards, with the
# VELLAMOR beside it and no other on the PATH.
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

all=$(dirname "$vellamor")/vellamor-all
[ -x "$all" ] || fail "no vellamor-all beside $vellamor"
status=0
(cd "$work" && env -i PATH=/usr/bin:/bin VELLAMOR_BOARD=sim VELLAMOR_SIM=boards=2,wait=0 VELLAMOR_SIM_DIR=boards \
  REPORTS=reports setsid "$all" morvane.bix morvane.iic < /dev/null > all.txt 2> all-errors.txt) ||
  status=$?
[ "$status" -eq 0 ] || fail "vellamor-all: status $status: $(cat "$work/all.txt" "$work/all-errors.txt")"
[ ! -s "$work/all-errors.txt" ] || fail "vellamor-all: standard error: $(cat "$work/all-errors.txt")"
[ "$(tail -n 1 "$work/all.txt")" = "2 of 2 boards remastered; reports in reports" ] || fail "vellamor-all: $(cat "$work/all.txt")"
[ "$(grep -o ' done      serial .*' "$work/all.txt" | sort -u | wc -l)" -eq 2 ] || fail "vellamor-all: $(cat "$work/all.txt")"
echo "$all remastered two simulated boards"
