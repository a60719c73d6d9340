#!/usr/bin/env bash
# Builds vellamor and runs every test. `scripts/test.sh sanitize` does the
# same with AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize/.
# Every test that did not run is named at the end, with the reason it gave.
# With `build` after either (`scripts/test.sh plain build`), it builds and
# runs nothing, so that a later call starts its tests at once.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install_deps.sh test

case "${1:-plain}" in
  plain) dir=build; flags=() ;;
  # The sanitizers' build has neither the remasters in a virtual machine
  # nor the install test, which builds a tree of its own, nor the benches,
  # which no test runs: the plain build has them.
  sanitize) dir=build-sanitize; flags=(-DVELLAMOR_SANITIZE=ON -DVELLAMOR_BENCHES=OFF) ;;
  *) echo "usage: scripts/test.sh [plain|sanitize] [build]" >&2; exit 2 ;;
esac
case "${2:-}" in
  '' | build) ;;
  *) echo "usage: scripts/test.sh [plain|sanitize] [build]" >&2; exit 2 ;;
esac

# skipped JUNIT: one line for each test that did not run, with its reason:
# the line after GoogleTest's "Skipped", or a script's "SKIPPED: ..." line.
skipped() {
  awk '
    function text(s) {
      gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s)
      gsub(/&amp;/, "\\&", s)
      return s
    }
    /<testcase / {
      name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
      notrun = / status="notrun"/; reason = ""; next_line = 0; next
    }
    !notrun { next }
    /<\/testcase>/ {
      print "skipped: " text(name) ": " (reason == "" ? "no reason given" : text(reason)); notrun = 0; next
    }
    reason != "" { next }
    next_line { next_line = 0; if ($0 !~ /^\[  SKIPPED \]/) reason = $0; next }
    /: Skipped$/ { next_line = 1; next }
    /SKIPPED: / { reason = $0; sub(/.*SKIPPED: /, "", reason) }
  ' "$1"
}

jobs=$(nproc)
cmake -S . -B "$dir" "${flags[@]}" > /dev/null
cmake --build "$dir" -j "$jobs"
[ "${2:-}" != build ] || exit 0
# Most of the time of the suite is waiting (a board's ten seconds, a guest
# booting), not work: more tests run at once than there are processors.
tests_at_once=$((jobs < 4 ? 8 : 2 * jobs))
status=0
ctest --test-dir "$dir" --output-on-failure -j "$tests_at_once" --output-junit Testing/junit.xml ||
  status=$?
skipped "$dir/Testing/junit.xml"
exit "$status"
