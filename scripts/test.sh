#!/usr/bin/env bash
# Builds vellamor and runs every test. `scripts/test.sh sanitize` does the
# same with AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install_deps.sh

case "${1:-plain}" in
  plain) dir=build; flags=(); select=() ;;
  # The remasters in a virtual machine run the plain build only, and the
  # install test, which builds a tree of its own, is the same in both passes.
  sanitize) dir=build-sanitize; flags=(-DVELLAMOR_SANITIZE=ON); select=(-LE '^(vm|install)$') ;;
  *) echo "usage: scripts/test.sh [plain|sanitize]" >&2; exit 2 ;;
esac

jobs=$(nproc)
cmake -S . -B "$dir" "${flags[@]}" > /dev/null
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${select[@]}"
# A skipped suite says why.
grep -h 'SKIPPED:' "$dir/Testing/Temporary/LastTest.log" 2> /dev/null || true
