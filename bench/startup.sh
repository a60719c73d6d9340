#!/usr/bin/env bash
# Start-up cost of the command: mean wall time and peak memory of printing
# the help text, over many runs of a Release build.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-500}
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF > /dev/null
cmake --build build-release -j "$(nproc)" --target vellamor > /dev/null
bin=build-release/vellamor

start=$(date +%s%N)
for ((i = 0; i < runs; i++)); do "$bin" > /dev/null || true; done
end=$(date +%s%N)
# The help text ends with status 1.
peak=$(/usr/bin/time -f %M "$bin" 2>&1 > /dev/null | tail -n 1) || true
awk -v ns=$((end - start)) -v n="$runs" -v kb="$peak" \
  'BEGIN { printf "help text: %.2f ms per run (mean of %d), peak memory %.2f MB (%d KiB)\n", ns / n / 1e6, n, kb / 1024, kb }'
