#!/usr/bin/env bash
# Builds vellamor and runs one complete remaster of the example images on
# the simulated board, then shows that its EEPROM holds the stamped image.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install_deps.sh build
cmake -S . -B build > /dev/null
cmake --build build -j "$(nproc)" --target vellamor > /dev/null

demo=build/demo
rm -rf "$demo" && mkdir -p "$demo"
echo 7 > "$demo/station.txt"
cp examples/morvane.bix examples/morvane.iic "$demo/"
(cd "$demo" && VELLAMOR_BOARD=sim VELLAMOR_SIM_DIR=board ../vellamor morvane.bix morvane.iic) | tee "$demo/output.txt"

# The serial number went where the command found the placeholder, and every
# other byte of the image is as it was.
offset=$(($(sed -n 's/^EEPROM serial number placeholder found at offset \(0x[0-9A-F]*\)$/\1/p' "$demo/output.txt")))
echo
echo "The simulated board's EEPROM ($demo/board/eeprom.bin), the serial number at offset $(printf 0x%X "$offset"):"
od -A x -t x1z -j "$offset" -N 66 "$demo/board/eeprom.bin"
./scripts/check_stamped_eeprom.sh "$demo/output.txt" examples/morvane.iic "$demo/board/eeprom.bin"
echo "It holds examples/morvane.iic with that serial number stamped, every other byte as in the image."
