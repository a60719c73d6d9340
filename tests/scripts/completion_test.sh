#!/usr/bin/env bash
# The bash completion of the four commands, as the build makes it, driven
# as bash drives it: a command line up to the cursor, split into words as
# readline splits it (at blanks, and after ':' and '='), the completion
# function called, and what it offers read from COMPREPLY. The files are
# in a folder of the test's own, the boards on a sysfs tree made here.
#   tests/scripts/completion_test.sh COMPLETION_FILE
set -uo pipefail
completion=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/station"
cd "$work/station" || exit 1
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# shellcheck source=/dev/null
source "$completion"

# offered LINE: what the completion of LINE's command offers with the
# cursor at its end, one choice a line, sorted.
offered() {
  local line=$1 rest word function
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMP_WORDS=()
  # The words as readline gives them: ':' and '=' are words of their own.
  rest=$line
  while [[ $rest =~ ^[[:blank:]]*([^[:blank:]:=]+|[:=])(.*)$ ]]; do
    COMP_WORDS+=("${BASH_REMATCH[1]}")
    rest=${BASH_REMATCH[2]}
  done
  [[ -z $line || $line == *[[:blank:]] || $line == *[:=] ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  function=$(complete -p "${COMP_WORDS[0]}" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
  [ -n "$function" ] || { echo "no completion for ${COMP_WORDS[0]}"; return; }
  COMPREPLY=()
  "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
  for word in "${COMPREPLY[@]}"; do printf '%s\n' "$word"; done | LC_ALL=C sort
}

# expect LINE CHOICE...: the completion of LINE offers exactly the choices.
expect() {
  local line=$1 got want
  shift
  got=$(offered "$line")
  want=$(printf '%s\n' "$@" | sed '/^$/d' | LC_ALL=C sort)
  [ "$got" = "$want" ] || fail "\"$line\": offered [$(tr '\n' ' ' <<< "$got")], not [$(tr '\n' ' ' <<< "$want")]"
}

# Images as a station keeps them, in either case and as Intel HEX, and
# files that are no image.
mkdir images kept
touch firmware.bix FIRMWARE.BIX.hex firmware.iic firmware.iic.ihx notes.txt record.tsv station.conf \
  images/a.bix images/b.iic kept/board-1-2.iic

## Every command is completed, each by its own function.
for command in vellamor vellamor-all vellamor-station vellamor-board; do
  complete -p "$command" > /dev/null 2>&1 || fail "no completion for $command"
done

## vellamor: the RAM image, then the EEPROM image, then the options.
expect "vellamor " FIRMWARE.BIX.hex firmware.bix images kept
expect "vellamor firmware.bix " firmware.iic firmware.iic.ihx images kept
expect "vellamor images/" images/a.bix
expect "vellamor firmware.bix images/" images/b.iic
expect "vellamor firmware.bix firmware.iic " /ser: /opt:
expect "vellamor firmware.bix firmware.iic /s" /ser:
expect "vellamor firmware.bix firmware.iic -s" -ser:
expect "vellamor firmware.bix firmware.iic /ser:" ""
expect "vellamor firmware.bix firmware.iic /ser:12 " /ser: /opt:

## vellamor-all: --finished= and its three values, the images, and /opt:
## alone, since each run makes its own serial.
expect "vellamor-all -" --finished= --unbootable
expect "vellamor-all --unbootable -" --finished=
expect "vellamor-all --finished=keep --unbootable " FIRMWARE.BIX.hex firmware.bix images kept
expect "vellamor-all --unbootable --finished=" refuse renew keep
expect "vellamor-all --unbootable firmware.bix firmware.iic " /opt:
expect "vellamor-all --finished=" refuse renew keep
expect "vellamor-all --finished=r" refuse renew
expect "vellamor-all --finished=keep " FIRMWARE.BIX.hex firmware.bix images kept
expect "vellamor-all firmware.bix " firmware.iic firmware.iic.ihx images kept
expect "vellamor-all --finished=renew firmware.bix firmware.iic " /opt:

## vellamor-station: its operations, a configuration file, the ports of
## the boards on the bus for run, a record for results.
device() {
  mkdir -p "$work/sys/bus/usb/devices/$1"
  echo "$2" > "$work/sys/bus/usb/devices/$1/idVendor"
  echo "$3" > "$work/sys/bus/usb/devices/$1/idProduct"
}
device usb1 1d6b 0002
device 1-1 151f 0023
device 1-2 16D0 05B4
device 1-4.2 04b4 8613
device 1-3 046d c52b
mkdir -p "$work/sys/bus/usb/devices/1-1:1.0"
export VELLAMOR_SYSFS=$work/sys
expect "vellamor-station " run check results
expect "vellamor-station -" --config=
expect "vellamor-station --config=st" station.conf
expect "vellamor-station --config=station.conf r" run results
expect "vellamor-station run " 1-1 1-2 1-4.2
expect "vellamor-station --config=station.conf run 1-4" 1-4.2
expect "vellamor-station results rec" record.tsv
expect "vellamor-station check " ""
VELLAMOR_SYSFS=$work/none expect "vellamor-station run " ""

## vellamor-board: its operations, the images each takes, any file to save
## the EEPROM in, and verify's serial options.
expect "vellamor-board " list inspect read verify write boot-image --version --help
expect "vellamor-board -" --version --help
expect "vellamor-board inspect " firmware.iic firmware.iic.ihx images kept
expect "vellamor-board inspect firmware.iic kept/" kept/board-1-2.iic
expect "vellamor-board read " FIRMWARE.BIX.hex firmware.bix images kept
expect "vellamor-board read firmware.bix kept/" kept/board-1-2.iic
expect "vellamor-board write firmware.bix " firmware.iic firmware.iic.ihx images kept
expect "vellamor-board verify firmware.bix firmware.iic " /ser: /opt:
expect "vellamor-board write firmware.bix firmware.iic " ""
expect "vellamor-board write -" --unbootable
expect "vellamor-board write --unbootable " FIRMWARE.BIX.hex firmware.bix images kept
expect "vellamor-board write firmware.bix --unbootable " firmware.iic firmware.iic.ihx images kept
expect "vellamor-board write --unbootable firmware.bix firmware.iic -" ""
expect "vellamor-board list " ""
expect "vellamor-board boot-image " FIRMWARE.BIX.hex firmware.bix images kept
expect "vellamor-board boot-image -" --pair --device --disconnect --400khz
expect "vellamor-board boot-image --pair " 16d0:05b4
expect "vellamor-board boot-image --pair 1:2 --device " ""
expect "vellamor-board boot-image --pair 1:2 firmware.bix kept/" kept/board-1-2.iic
expect "vellamor-board boot-image firmware.bix --disconnect made.iic " ""

[ "$failures" -eq 0 ] && echo "completion: all cases pass"
[ "$failures" -eq 0 ]
