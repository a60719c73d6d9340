#!/usr/bin/env bash
# One full remaster of the example images on the simulated board: CPU time,
# peak memory and number of vendor requests without the ten-second wait,
# the same with VELLAMOR_BACKUP keeping the EEPROM first, then the wall time
# with the wait, against the ten seconds it announces.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF > /dev/null
cmake --build build-release -j "$(nproc)" --target vellamor > /dev/null
bin=$PWD/build-release/vellamor
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/morvane.bix examples/morvane.iic "$work/"

# Runs the command itself under the given prefix (a timer), in the work folder.
remaster() {
  local settings=$1; shift
  # Each run keeps its own board's EEPROM: names of one second would run out.
  (cd "$work" && rm -rf sim kept/* && VELLAMOR_BOARD=sim VELLAMOR_SIM_DIR=sim VELLAMOR_SIM="$settings" \
    "$@" "$bin" morvane.bix morvane.iic /ser=BENCH0001 > /dev/null)
}

# GNU time counts CPU in 10 ms steps, too coarse for one run: take the
# CPU time over many runs, and the peak memory and requests from one.
runs=${1:-50}
TIMEFORMAT='%3U %3S'
mkdir "$work/kept"
for backup in "" "$work/kept"; do
  export VELLAMOR_BACKUP=$backup
  cpu=$( { time for ((i = 0; i < runs; i++)); do remaster wait=0; done; } 2>&1 )
  peak=$(remaster wait=0 /usr/bin/time -f %M 2>&1 | tail -n 1)
  transfers=$(wc -l < "$work/sim/trace.log")
  read -r user sys <<< "$cpu"
  awk -v u="$user" -v s="$sys" -v n="$runs" -v kb="$peak" -v t="$transfers" -v b="${backup:+, VELLAMOR_BACKUP}" \
    'BEGIN { printf "wait=0%s: CPU %.2f ms per run (user %.2f + system %.2f, mean of %d), peak memory %.2f MB, %d vendor requests\n", b, (u + s) * 1000 / n, u * 1000 / n, s * 1000 / n, n, kb / 1024, t }'
done
unset VELLAMOR_BACKUP

start=$(date +%s%N)
remaster wait=1
end=$(date +%s%N)
awk -v ns=$((end - start)) 'BEGIN { w = ns / 1e9; printf "wait on: wall %.3f s, %.2f %% over the 10 s wait\n", w, (w - 10) * 10 }'
