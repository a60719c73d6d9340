#!/usr/bin/env bash
# Wall time of eight pinned remasters side by side against one board alone,
# in one run, each with the real ten-second wait and each polling for the
# board (VELLAMOR_RECONNECT=poll), over libusb against boards behind
# emulated usbfs. The argument is the number of rounds (default 3, about a
# minute and a quarter); each round prints both times and their ratio for
# each way, then the medians, whether eight take at most 1.2 times one with
# the wait, whether one board polling takes at most 1.5 s, and whether
# eight add no more time over one polling than they add with the wait.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON > /dev/null
cmake --build build-bench -j "$(nproc)" --target station_bench > /dev/null
build-bench/bench/station_bench "${1:-3}"
