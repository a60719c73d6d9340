#!/usr/bin/env bash
# Cost of one timer reading (USTIMER::elapsed_us) beside one raw
# clock_gettime call, in a Release build. Optional argument: calls per round.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF > /dev/null
cmake --build build-release -j "$(nproc)" --target timer_bench > /dev/null
build-release/bench/timer_bench "$@"
