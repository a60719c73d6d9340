#!/usr/bin/env bash
# The time of vellamor-board verify against a remaster of the example
# images, whole runs of both built commands: on the simulated board without
# the wait, then over libusb against a board behind emulated usbfs, with the
# fixed ten-second wait and polling. The arguments are the rounds on the
# simulated board (default 30) and over usbfs (default 3, about a minute).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON > /dev/null
cmake --build build-bench -j "$(nproc)" --target board_verify_bench > /dev/null
build-bench/bench/board_verify_bench "${1:-30}" "${2:-3}"
