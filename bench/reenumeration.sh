#!/usr/bin/env bash
# How soon a board behind emulated usbfs takes the re-enumerate request
# after its 8051 is let run, and how long until libusb lists and opens its
# new enumeration, with a settle of 0 ms and of 300 ms. The argument is the
# number of rounds of each (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON > /dev/null
cmake --build build-bench -j "$(nproc)" --target reenumeration_bench > /dev/null
build-bench/bench/reenumeration_bench "${1:-20}"
