#!/usr/bin/env bash
# Builds vellamor and runs every test. `scripts/test.sh sanitize` does the
# same with AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

case "${1:-plain}" in
  plain) dir=build; flags=() ;;
  sanitize) dir=build-sanitize; flags=(-DVELLAMOR_SANITIZE=ON) ;;
  *) echo "usage: scripts/test.sh [plain|sanitize]" >&2; exit 2 ;;
esac

jobs=$(nproc)
cmake -S . -B "$dir" "${flags[@]}" > /dev/null
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
