#!/usr/bin/env bash
# Wall time of eight pinned remasters side by side against one board alone,
# in one run, each with the real ten-second wait, over libusb against boards
# behind emulated usbfs. The argument is the number of rounds (default 3,
# about a minute); each round prints both times and their ratio, then the
# medians and whether eight take at most 1.2 times one.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON > /dev/null
cmake --build build-bench -j "$(nproc)" --target station_bench > /dev/null
build-bench/bench/station_bench "${1:-3}"
