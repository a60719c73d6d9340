#!/usr/bin/env bash
# Makes the two example firmware images of the demo: a RAM image (.bix),
# firmware carrying the serial placeholder, and the boot EEPROM image
# (.iic) that vellamor-board boot-image makes of that same firmware. The
# bytes are a stand-in for real firmware, deterministic, so the files in
# the repo can be made again bit for bit.
#   make_images.sh [FOLDER [VELLAMOR_BOARD]]   the images go to FOLDER, else
#   beside the script; VELLAMOR_BOARD is the command that makes the boot
#   image, else vellamor-board on the PATH (build/vellamor-board in the sources)
# shellcheck disable=SC2059 # formats that hold bytes as escapes
set -euo pipefail
board=${2:-vellamor-board}
# A path is taken from where the script was started.
[[ $board == */* ]] && board=$(realpath -- "$board")
cd "${1:-$(dirname "$0")}"

hex() { for b in "$@"; do printf "\\x$b"; done; }
# The placeholder string descriptor: 66 bytes, "Sernum" and 26 zero digits in UTF-16LE.
placeholder() { hex 42 03; for c in 53 65 72 6E 75 6D; do hex "$c" 00; done; for _ in $(seq 26); do hex 30 00; done; }
utf16_string() { local s=$1 i; printf "\\x$(printf %02X $((2 + 2 * ${#s})))\\x03"; for ((i = 0; i < ${#s}; i++)); do printf "%s\\x00" "${s:i:1}"; done; }
# Deterministic filler that can never form a descriptor of type 3.
filler() { local n=$1 x=$2 i; for ((i = 0; i < n; i++)); do x=$(((x * 75 + 74) % 65537)); printf "\\x$(printf %02X $(((x & 0xFF) == 3 ? 4 : (x & 0xFF))))"; done; }

ram_image() {
  hex 02 00 80                      # reset vector: jump to the code
  filler 125 1
  filler 128 7                      # code, 0x0080
  hex 12 01 00 02 FF FF FF 40 D0 16 B4 05 00 01 01 02 03 01   # device descriptor, 0x0100
  filler 46 11
  hex 04 03 09 04                   # language IDs, 0x0140
  placeholder                       # serial number, 0x0144
  utf16_string "Tarvellonics"
  utf16_string "Morvane 6120B"
  filler $((2048 - 0x0144 - 66 - 26 - 28)) 13
}

ram_image > morvane.bix
# The instrument's pair, in records the chip's loader takes; never written over a file.
rm -f morvane.iic
"$board" boot-image morvane.bix morvane.iic > /dev/null
ls -l morvane.bix morvane.iic
