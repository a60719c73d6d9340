#!/usr/bin/env bash
# What a line of stations costs its collector: one board's whole share of a
# collector's journal, as the station guest's collector got it
# (board.export of tests/gadget/run_station_vm.sh: the unit's report and
# board entry, systemd's lines about the unit, the kernel's about the
# port), written N times into a fresh journal file by systemd-journal-remote
# as the collector writes (compressed), each copy with its own serial, time
# and cursor. Prints the entries and bytes per board, in the export format
# and in the journal file, and what a line at RATE boards a day makes of
# them in a day and a year of 250 working days. Then `results --journal-dir`
# over that journal: its wall time.
#
#   bench/line_journal.sh [BOARD_EXPORT] [N] [RATE]
# Defaults: build/vm_station/boot1/vm/station/board.export, 2000 boards, and
# RATE 7680 (8 stations, a board every minute each, two shifts of 8 hours).
set -euo pipefail
cd "$(dirname "$0")/.."
template=${1:-build/vm_station/boot1/vm/station/board.export}
n=${2:-2000}
rate=${3:-7680}
remote=/lib/systemd/systemd-journal-remote
[ -s "$template" ] || { echo "line-journal: no $template: run tests/gadget/run_station_vm.sh build first" >&2; exit 1; }
[ -x "$remote" ] || { echo "line-journal: no $remote: scripts/install_deps.sh test installs it" >&2; exit 1; }
[ -x build/vellamor-station ] || { echo "line-journal: no build/vellamor-station: build first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The template without what the journal gives each entry anew, as text:
# cursors and timestamps go, and a board's serial and time are tokens.
grep -av '^__CURSOR=\|^__MONOTONIC_TIMESTAMP=' "$template" > "$work/board.export"
serial=$(sed -n 's/^VELLAMOR_SERIAL=//p' "$work/board.export" | head -1)
entries=$(grep -ac '^__REALTIME_TIMESTAMP=' "$work/board.export")
bytes=$(wc -c < "$work/board.export")
# N boards, a second apart, each its own serial in every entry that names it.
awk -v n="$n" -v serial="$serial" '
  BEGIN { RS = "\n\n"; ORS = "\n\n" }
  { entry[++count] = $0 }
  END {
    for (b = 0; b < n; b++) {
      s = sprintf("%.6f", serial + b * 0.000012)
      for (i = 1; i <= count; i++) {
        e = entry[i]
        if (match(e, /__REALTIME_TIMESTAMP=[0-9]+/)) {
          t = substr(e, RSTART + 21, RLENGTH - 21) + b * 1000000
          e = substr(e, 1, RSTART - 1) "__REALTIME_TIMESTAMP=" t substr(e, RSTART + RLENGTH)
        }
        gsub(serial, s, e)
        print e
      }
    }
  }' "$work/board.export" > "$work/boards.export"
"$remote" --output="$work/collector.journal" "$work/boards.export" > "$work/remote.log" 2>&1
used=$(journalctl --file="$work/collector.journal" --header | sed -n 's/^Tail object offset: \([0-9]*\).*/\1/p')
[ -n "$used" ] || used=$(stat -c %s "$work/collector.journal")
per_board=$((used / n))
printf 'one board: %d entries, %d bytes of export format (%d of them its board entry)\n' "$entries" "$bytes" \
  "$(awk 'BEGIN { RS = "\n\n" } /MESSAGE_ID=e59cb79a237d41869d2659becb44a09b/ { print length($0) + 2 }' "$work/board.export")"
printf '%d boards in the collector'"'"'s journal file: %d bytes used, %d per board (file %d bytes)\n' "$n" "$used" \
  "$per_board" "$(stat -c %s "$work/collector.journal")"
printf 'a line at %d boards a day: %.1f MB a day, %.1f GB in 250 days\n' "$rate" \
  "$(awk "BEGIN { print $per_board * $rate / 1e6 }")" "$(awk "BEGIN { print $per_board * $rate * 250 / 1e9 }")"
mkdir "$work/collector" && mv "$work/collector.journal" "$work/collector/"
started=$(date +%s%N)
build/vellamor-station results --journal-dir="$work/collector" > "$work/line" 2> /dev/null
printf 'results --journal-dir over %d boards: %.2f s\n' "$n" "$(awk "BEGIN { print ($(date +%s%N) - $started) / 1e9 }")"
