#!/usr/bin/env bash
# Usage: check_stamped_eeprom.sh OUTPUT IMAGE EEPROM
# Checks that EEPROM (a simulated board's eeprom.bin) holds IMAGE with the
# serial number a run printed in OUTPUT stamped where that run found the
# placeholder: its string descriptor (length, type 3, the text in UTF-16LE,
# zeros up to 66 bytes) and every other byte of the image as it was.
# shellcheck disable=SC2059 # formats that hold bytes as escapes
set -euo pipefail
output=$1
image=$2
eeprom=$3
fail() { echo "check-stamped-eeprom: $*" >&2; exit 1; }

serial=$(sed -n 's/^Writing new EEPROM serial number: \[\(.*\)\]$/\1/p' "$output")
at=$(sed -n 's/^EEPROM serial number placeholder found at offset \(0x[0-9A-F]*\)$/\1/p' "$output")
[ -n "$at" ] || fail "$output names no placeholder offset"
offset=$((at))
expected=$(mktemp)
trap 'rm -f "$expected"' EXIT
{
  head -c "$offset" "$image"
  printf "\\x$(printf %02X $((2 + 2 * ${#serial})))\\x03"
  printf %s "$serial" | iconv -f ASCII -t UTF-16LE
  head -c $((64 - 2 * ${#serial})) /dev/zero
  tail -c +$((offset + 67)) "$image"
} > "$expected"
cmp -n "$(stat -c %s "$image")" "$expected" "$eeprom" || fail "$eeprom does not hold $image stamped with [$serial]"
