#!/usr/bin/env bash
# Per-transfer cost of the driver layer against a plain libusb loop, both
# over libusb against the same board behind emulated usbfs, in one run.
# The argument is the number of rounds (default 60); the machine's other work
# makes fewer rounds noisy by several per cent.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON > /dev/null
cmake --build build-bench -j "$(nproc)" --target usbfs_bench > /dev/null
build-bench/bench/usbfs_bench "${1:-60}"
