#!/usr/bin/env bash
# scripts/remaster_all.sh against the simulated board: the boards are found
# in a sysfs tree made here (VELLAMOR_SYSFS), each run pinned to one of the
# simulated ports 1-1 .. 1-N.
#   tests/scripts/remaster_all_test.sh VELLAMOR_BINARY REMASTER_ALL EXAMPLES_FOLDER
set -uo pipefail
binary=$1 script=$2 examples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
cp "$examples/morvane.bix" "$examples/morvane.iic" .
head -c 200 /dev/zero > blank.bix
echo 7 > station.txt
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# device PORT VENDOR PRODUCT: one USB device in the made sysfs tree.
device() {
  mkdir -p "sys/bus/usb/devices/$1"
  echo "$2" > "sys/bus/usb/devices/$1/idVendor"
  echo "$3" > "sys/bus/usb/devices/$1/idProduct"
}

# remaster_all REPORTS BIX BOARDS: the script on BOARDS simulated boards;
# sets `out` and `status`.
remaster_all() {
  out=$(REPORTS=$1 VELLAMOR_SYSFS=sys VELLAMOR_COMMAND=$binary VELLAMOR_BOARD=sim \
    VELLAMOR_SIM="boards=$3,wait=0" VELLAMOR_SIM_DIR=sim VELLAMOR_RECORD=station.tsv \
    "$script" "$2" morvane.iic 2> "$1.stderr")
  status=$?
}

# Three boards, under either identifier, among what is no board: a root
# hub, an interface, another maker's device.
device usb1 1d6b 0002
device 1-1 151f 0023
device 1-2 16D0 05B4
device 1-3 151f 0023
device 1-4 046d c52b
mkdir -p sys/bus/usb/devices/1-1:1.0

remaster_all all morvane.bix 3
[ "$status" -eq 0 ] || fail "three boards: status $status"
[ "$(grep -c ' done      serial ' <<< "$out")" -eq 3 ] || fail "three boards: $out"
for port in 1-1 1-2 1-3; do
  grep -q "^$port  *done      serial " <<< "$out" || fail "no summary line for $port"
  grep -q 'Remaster successful.$' "all/$port.txt" || fail "$port: report is not a success"
  [ "$(cut -f 2 "all/$port.tsv")" = "$port" ] || fail "$port: the run was not pinned there"
done
[ ! -e all/1-4.txt ] || fail "the other maker's device was run"
[ "$(tail -n 1 <<< "$out")" = "3 of 3 boards remastered; reports in all" ] || fail "total: $out"
serials=$(grep -o 'serial .*' <<< "$out" | sort -u | wc -l)
[ "$serials" -eq 3 ] || fail "serials not distinct: $out"
[ "$(wc -l < station.tsv)" -eq 3 ] || fail "station record has not three lines"

# Into the same reports folder again: the earlier records are not read.
remaster_all all morvane.bix 3
[ "$status" -eq 0 ] || fail "second batch: status $status"
[ "$(cat all/1-1.tsv | wc -l)" -eq 1 ] || fail "second batch: 1-1.tsv keeps the earlier line"

# A port with no board fails, and so does the whole batch.
device 1-5 151f 0023
remaster_all missing morvane.bix 3
[ "$status" -eq 1 ] || fail "board missing: status $status"
grep -q '^1-5  *failed    Not found$' <<< "$out" || fail "board missing: $out"
[ "$(tail -n 1 <<< "$out")" = "3 of 4 boards remastered; reports in missing" ] || fail "total: $out"
rm -r sys/bus/usb/devices/1-5

# Runs that succeed with an unstamped image do not count as remastered.
remaster_all blank blank.bix 3
[ "$status" -eq 1 ] || fail "unstamped: status $status"
[ "$(grep -c ' unstamped RAM image none, EEPROM image 0x150$' <<< "$out")" -eq 3 ] || fail "unstamped: $out"

# No board at all.
rm -r sys/bus/usb/devices/1-[123]
remaster_all none morvane.bix 3
[ "$status" -eq 1 ] || fail "no boards: status $status"
[ "$(cat none.stderr)" = "remaster-all: no board found" ] || fail "no boards: $(cat none.stderr)"

[ "$failures" -eq 0 ] && echo "remaster-all: all cases pass"
[ "$failures" -eq 0 ]
