#!/usr/bin/env bash
# What the lock on station.txt costs: the wall time of N runs started
# together on the simulated board (no ten-second wait), with the serial
# made from station.txt at several station numbers and given by /ser=.
# Each automatic run holds the lock until the product's text has moved on,
# so the runs of one station take turns; the extra time over /ser= divided
# by N is the mean hold.
#   bench/serial_stage.sh [N]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF > /dev/null
cmake --build build-release -j "$(nproc)" --target vellamor > /dev/null
bin=$PWD/build-release/vellamor
runs=${1:-8}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/morvane.bix examples/morvane.iic "$work/"

# Wall milliseconds of `runs` runs started together; the serials they
# stamped are checked for repeats.
batch() {
  local start end i
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do
    (cd "$work" && VELLAMOR_BOARD=sim VELLAMOR_SIM=wait=0 VELLAMOR_SIM_DIR=sim$i \
      "$bin" morvane.bix morvane.iic "$@" > out$i) &
  done
  wait
  end=$(date +%s%N)
  distinct=$(cat "$work"/out* | grep -o 'RAM serial number: \[.*\]' | sort -u | wc -l || true)
  echo $(((end - start) / 1000000)) "$distinct"
}

read -r given _ <<< "$(batch /ser=BENCH)"
echo "/ser=: $runs runs in $given ms"
for station in 1 7 1000; do
  echo "$station" > "$work/station.txt"
  read -r ms distinct <<< "$(batch)"
  awk -v s="$station" -v n="$runs" -v ms="$ms" -v g="$given" -v d="$distinct" -v b=$(( (86400 + station * 1000 - 1) / (station * 1000) + 1 )) \
    'BEGIN { printf "station %s: %d runs in %d ms, %d distinct serials, mean hold %.1f ms (bound %d ms)\n", s, n, ms, d, (ms - g) / n, b }'
done
