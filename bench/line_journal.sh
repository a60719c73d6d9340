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

# N boards, a second apart, each with a serial of its own in every value
# that names it; cursors and monotonic times go, as the journal gives each
# entry its own. The export format's binary fields are read by their length.
serial=$(sed -n 's/^VELLAMOR_SERIAL=//p' "$template" | head -1)
perl -e '
  my ($n, $serial) = @ARGV[1, 2];
  open(my $in, "<", $ARGV[0]) or die;
  binmode $in;
  my (@entries, @fields);
  while (my $line = <$in>) {
    if ($line eq "\n") { push @entries, [@fields] if @fields; @fields = (); next }
    chomp $line;
    if ($line =~ /\A([^=]+)=(.*)\z/s) { push @fields, [$1, $2] }
    else { read($in, my $size, 8); read($in, my $value, unpack("Q<", $size)); getc $in; push @fields, [$line, $value] }
  }
  push @entries, [@fields] if @fields;
  binmode STDOUT;
  for my $b (0 .. $n - 1) {
    my $new = sprintf("%.6f", $serial + $b * 0.000012);
    for my $e (@entries) {
      for my $f (@$e) {
        my ($name, $value) = @$f;
        next if $name eq "__CURSOR" || $name eq "__MONOTONIC_TIMESTAMP";
        $value += $b * 1000000 if $name eq "__REALTIME_TIMESTAMP";
        $value =~ s/\Q$serial\E/$new/g;
        if ($value =~ /[\x00-\x1f]/) { print "$name\n", pack("Q<", length $value), $value, "\n" }
        else { print "$name=$value\n" }
      }
      print "\n";
    }
  }
  printf STDERR "%d %d\n", scalar @entries, -s $ARGV[0];
' "$template" "$n" "$serial" > "$work/boards.export" 2> "$work/template.txt"
read -r entries bytes < "$work/template.txt"
mkdir "$work/collector"
journal=$work/collector/collector.journal
"$remote" --output="$journal" "$work/boards.export" > "$work/remote.log" 2>&1
# The header's tail object offset: where the file's last object begins.
used=$(od -An -t u8 -j 136 -N 8 "$journal" | tr -d ' ')
per_board=$((used / n))
printf 'one board: %d entries, %d bytes of export format (%d of them its board entry)\n' "$entries" "$bytes" \
  "$(journalctl --file="$journal" MESSAGE_ID=e59cb79a237d41869d2659becb44a09b -n 1 -o export | wc -c)"
printf '%d boards in the collector'"'"'s journal file: %d bytes used, %d per board (file %d bytes)\n' "$n" "$used" \
  "$per_board" "$(stat -c %s "$journal")"
printf 'a line at %d boards a day: %.1f MB a day, %.1f GB in 250 days\n' "$rate" \
  "$(awk "BEGIN { print $per_board * $rate / 1e6 }")" "$(awk "BEGIN { print $per_board * $rate * 250 / 1e9 }")"
started=$(date +%s%N)
build/vellamor-station results --journal-dir="$work/collector" > "$work/line" 2> /dev/null
printf 'results --journal-dir over %d boards (%d rows): %.2f s\n' "$n" "$(wc -l < "$work/line")" \
  "$(awk "BEGIN { print ($(date +%s%N) - $started) / 1e9 }")"
