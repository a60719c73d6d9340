#!/usr/bin/env bash
# One rule for a USB port's name: the command (VELLAMOR_PORT) and the
# station (vellamor-station run PORT) take and refuse the same names. The
# batch takes its ports from the bus, as the carrier names them.
#   tests/scripts/port_names_test.sh BUILD_DIR
set -uo pipefail
build=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Names a port may have, and names that are none: leading zeros, a zero,
# numbers over 255, more than seven tiers, interfaces, root hubs, blanks.
good=(1-1 1-4.2 3-1.2.3.4.5.6.7 255-255 12-10.1 2-9.99 100-200.250)
bad=(1 1- -1 1-0 0-1 01-1 1-01 1-1. 1-.1 1-1..2 1-1.2.3.4.5.6.7.8 256-1 1-256 1000-1 a-1 1-b " 1-1" "1-1 "
  1-1:1.0 usb1 1_1 +1-1 1--1 1-4.02 1-4.0 1-300)

for name in "${good[@]}" "${bad[@]}"; do
  expected=port
  for b in "${bad[@]}"; do [ "$name" != "$b" ] || expected=none; done
  said=$(env -i VELLAMOR_PORT="$name" "$build/vellamor" 2>&1 > /dev/null)
  command=port
  [[ $said != *"is no USB port name"* ]] || command=none
  [ "$command" = "$expected" ] || fail "[$name]: the command takes it for $command: $said"
  said=$("$build/vellamor-station" --config="$work/none.conf" run "$name" 2>&1)
  station=$?
  [ "$expected" = port ] && [ "$station" -ne 2 ] && continue
  [ "$expected" = none ] && [ "$station" -eq 2 ] && [[ $said == *"is no USB port name"* ]] && continue
  fail "[$name]: the station says (status $station): $said"
done

[ "$failures" -eq 0 ] && echo "port names: all cases pass"
[ "$failures" -eq 0 ]
