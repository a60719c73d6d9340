#!/usr/bin/env bash
# Memcheck on whole runs of the built command against the simulated board,
# with no terminal: two complete remasters (the serial from station.txt in
# a UTF-8 locale, and from /ser= and /opt=) and one that fails its
# verification. Any memory error, or a block definitely or indirectly lost,
# fails the test.
# usage: valgrind_remaster.sh VELLAMOR_BINARY EXAMPLES_FOLDER
set -euo pipefail
binary=$1
examples=$2
command -v valgrind > /dev/null || { echo "valgrind is missing; scripts/install_deps.sh installs it" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$examples/morvane.bix" "$examples/morvane.iic" "$work/"
echo 7 > "$work/station.txt"
cd "$work"

memory_errors=99
failed=0
# run EXPECTED_STATUS LOCALE SETTINGS ARGUMENTS...
run() {
  local expected=$1 locale=$2 settings=$3 status=0
  shift 3
  rm -rf sim
  LC_ALL=$locale VELLAMOR_BOARD=sim VELLAMOR_SIM="$settings" VELLAMOR_SIM_DIR=sim \
    setsid valgrind -q --error-exitcode=$memory_errors --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
    "$binary" morvane.bix morvane.iic "$@" < /dev/null > out.txt 2> err.txt || status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "VELLAMOR_SIM=$settings $*: status $status, expected $expected" >&2
    cat err.txt >&2
    failed=1
  elif [ "$expected" -eq 0 ] && ! grep -q "^Verifying new EEPROM image ... Remaster successful\.$" out.txt; then
    echo "VELLAMOR_SIM=$settings $*: no success line" >&2
    failed=1
  fi
}

run 0 C.UTF-8 wait=0
run 0 C wait=0 /ser=1234 /opt=X
run 1 C wait=0,stuck_at=100 /ser=1234
exit "$failed"
