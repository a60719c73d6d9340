#!/usr/bin/env bash
# The interruption table as a count (bench/interruption_bench.cpp), for this
# tree's command and for the command of main from before the boot header
# was written last: 06ce3cd, the commit just before the simulated board
# booted as the chip does, or the commit given. The older command is built
# with this tree's simulated board (its cuts, its EEPROM file kept as the
# board takes each write, the chip's boot), so that both commands meet the
# same board; its own code is as it was.
#
#   bench/interruption.sh [COMMIT]
set -euo pipefail
cd "$(dirname "$0")/.."
before=${1:-06ce3cd}
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON > /dev/null
cmake --build build-bench -j "$(nproc)" --target interruption_bench vellamor > /dev/null
old=$(mktemp -d)
trap 'rm -rf "$old"' EXIT
mkdir "$old/tree"
git archive "$before" | tar -x -C "$old/tree"
for part in boardmodel simboard files; do
  rm -rf "${old:?}/tree/$part"
  cp -r "$part" "$old/tree/"
done
# The boot image's reader alone, without the image formats beside it.
rm -rf "${old:?}/tree/fx2image"
mkdir "$old/tree/fx2image"
cp fx2image/boot_image.h fx2image/boot_image.cpp "$old/tree/fx2image/"
cat > "$old/tree/fx2image/CMakeLists.txt" << 'EOF'
add_library(vellamor_fx2image STATIC boot_image.cpp)
vellamor_headers(vellamor_fx2image fx2image)
target_link_libraries(vellamor_fx2image PUBLIC vellamor_usbdevice)
EOF
cp usbdevice/protocol.h usbdevice/identifiers.h "$old/tree/usbdevice/"
# The masking and quoting of outside text as the board model has it.
cp console/shown_text.h console/shown_text.cpp "$old/tree/console/"
# Each part the old tree's list lacks, once: a tree after the reader came
# lists fx2image already.
for part in boardmodel fx2image files; do
  grep -qE "^foreach\(part console inputfile .*\b$part\b" "$old/tree/CMakeLists.txt" ||
    sed -i "s/^foreach(part console inputfile /foreach(part console inputfile $part /" "$old/tree/CMakeLists.txt"
done
cmake -S "$old/tree" -B "$old/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF > /dev/null
cmake --build "$old/build" -j "$(nproc)" --target vellamor > /dev/null
build-bench/bench/interruption_bench "this tree=$PWD/build-bench/vellamor" "$before=$old/build/vellamor"
