#!/usr/bin/env bash
# `vellamor-station results`, the station's and the line's view, against
# tables: of record lines (record), and of journal entries (journal), made
# into a journal folder by systemd-journal-remote from the export format.
#   tests/station/results_test.sh BUILD_DIR record|journal
# Status 77 (skipped) for journal where systemd-journal-remote is missing.
set -uo pipefail
station=$(realpath "$1")/vellamor-station
# shellcheck source=tests/station/line_rows.sh
. "$(dirname "$(realpath "$0")")/line_rows.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# results ARGS...: sets `out`, `err` and `status`.
results() {
  out=$("$station" results "$@" 2> err.txt)
  status=$?
  err=$(cat err.txt)
}

# expect NAME EXPECTED: `out` is EXPECTED.
expect() {
  [ "$out" = "$2" ] || fail "$1: standard output:
$out
expected:
$2
differs: $(diff <(echo "$2") <(echo "$out"))"
}

# Record lines, as the command writes them: the lines of one station, ports
# out of order, two hours, failures in two stages and one of a command
# before the stage field (fifteen fields), a dry run's line, a board run
# again with the serial it presented, a serial given to a second board,
# and two lines of vellamor-board's write, which remastered no board: one
# the last of its port, and neither counted.
record_lines=$(
  rec 2026-12-22T09:01:00.000Z 1-10 SIM1 429793.375000 0x100 0x40 success 0 usb '' 7
  rec 2026-12-22T09:02:00.000Z 1-2 SIM2 429793.375694 0x100 0x40 "Couldn't write /s/firmware.iic to EEPROM" 1 usb 6 7
  rec 2026-12-22T09:40:00.000Z 1-2 SIM3 429793.403472 0x100 none success 0 usb '' 7
  rec 2026-12-22T10:05:00.000Z 1-4.2 SIM4 '' '' 0x100 'Not found' 1 usb 5 7
  rec 2026-12-22T10:06:00.000Z 1-10 429793.375000 429793.375000 0x100 0x40 success 0 usb '' 7
  rec 2026-12-22T10:07:00.000Z 1-4.2 SIM5 429793.375000 0x100 0x40 success 0 usb '' 7
  rec 2026-12-22T10:08:00.000Z 1-1 SIM6 429799.000000 0x100 0x40 success 0 simulated '' 7
  rec 2026-12-22T10:08:30.000Z 1-10 429793.375000 429793.375000 0x100 '' success 0 usb '' '' write
  rec 2026-12-22T10:08:40.000Z 1-3 429793.375694 429793.375694 0x100 '' 'EEPROM write failure' 1 usb 6 '' write
  # A line of a command before the stage field: fourteen fields.
  printf '2026-12-22T10:09:00.000Z\t2-1\t\t\t\t\t\t\t\t\t\t\tNot found\t1\n'
)

if [ "$2" = record ]; then
  printf '%s\n' "$record_lines" > record.tsv
  results record.tsv
  [ "$status" -eq 0 ] || fail "record: status $status: $err"
  expect record "PORT         TIME (UTC)               SERIAL               RESULT
1-1          2026-12-22T10:08:00.000Z 429799.000000        success on the simulated board
1-2          2026-12-22T09:40:00.000Z 429793.403472        success, EEPROM image unstamped
1-3          2026-12-22T10:08:40.000Z 429793.375694        no remaster: write with vellamor-board, failed (status 1): EEPROM write failure
1-4.2        2026-12-22T10:07:00.000Z 429793.375000        success
1-10         2026-12-22T10:08:30.000Z 429793.375000        no remaster: write with vellamor-board, done
2-1          2026-12-22T10:09:00.000Z -                    failed (status 1): Not found

STATION    RUNS REMASTERED FAILED  YIELD  SERIALS
7             6          4      2  66.7%  429793.375000 to 429793.403472
-             1          0      1   0.0%  -

STATION   HOUR (UTC)     REMASTERED FAILED
7         2026-12-22T09           2      1
7         2026-12-22T10           2      1
-         2026-12-22T10           0      1

STATION   STAGE                FAILED
7         5 re-enumeration          1
7         6 EEPROM write            1
-         ? unknown                 1

STATION   RAM SHA-256  EEPROM        RUNS REMASTERED FAILED  YIELD  FILES
7         aa           bb               6          4      2  66.7%  /s/firmware.bix, /s/firmware.iic
-         -            -                1          0      1   0.0%  -, -"
  # The serial on a second board is said; the board run again with its own
  # serial is that board.
  [ "$err" = "vellamor-station: warning: serial 429793.375000 is stamped on 2 boards: port 1-10 at 2026-12-22T09:01:00.000Z; port 1-4.2 at 2026-12-22T10:07:00.000Z
vellamor-station: 1 run on the simulated board, which remastered no board, left out of the counts
vellamor-station: 2 lines of vellamor-board, which remastered no board, left out of the counts" ] ||
    fail "record: standard error: $err"

  # For a spreadsheet: one row per cell of the view, each view's rows
  # named by its first column.
  results --tsv record.tsv
  [ "$status" -eq 0 ] || fail "tsv: status $status"
  expect tsv "view	station	host	machine_id	port	time	serial	result
last	7			1-1	2026-12-22T10:08:00.000Z	429799.000000	success on the simulated board
last	7			1-2	2026-12-22T09:40:00.000Z	429793.403472	success, EEPROM image unstamped
last	-			1-3	2026-12-22T10:08:40.000Z	429793.375694	no remaster: write with vellamor-board, failed (status 1): EEPROM write failure
last	7			1-4.2	2026-12-22T10:07:00.000Z	429793.375000	success
last	-			1-10	2026-12-22T10:08:30.000Z	429793.375000	no remaster: write with vellamor-board, done
last	-			2-1	2026-12-22T10:09:00.000Z	-	failed (status 1): Not found

view	station	host	machine_id	runs	remastered	failed	yield	first_serial	last_serial	last_hour_runs	last_hour_remastered	low_yield
station	7			6	4	2	66.7	429793.375000	429793.403472	4	3	
station	-			1	0	1	0.0			1	0	

view	station	host	machine_id	hour	remastered	failed
hour	7			2026-12-22T09	2	1
hour	7			2026-12-22T10	2	1
hour	-			2026-12-22T10	0	1

view	station	host	machine_id	stage	stage_name	failed
stage	7			5	re-enumeration	1
stage	7			6	EEPROM write	1
stage	-			?	unknown	1

view	station	host	machine_id	ram_sha256	eeprom_sha256	ram_file	eeprom_file	runs	remastered	failed	yield
image	7			aa	bb	/s/firmware.bix	/s/firmware.iic	6	4	2	66.7
image	-			-	-	-	-	1	0	1	0.0"

  # A line far longer than any other, as a RAM image name of 2,100 bytes
  # that are no UTF-8 makes it (each \xHH in the record), with bytes that
  # are no UTF-8 in its outcome: the whole view, that line's result whole.
  name=$(printf '%.0s\\xFF' {1..2100})
  outcome="Invalid RAM image /s/$name.bix (66 bytes) $(printf '\xff\xfe')"
  { printf '%s\n' "$record_lines"; rec 2026-12-22T10:10:00.000Z 3-1 SIM9 '' '' '' "$outcome" 1 usb 3 7; } > long.tsv
  results long.tsv
  [ "$status" -eq 0 ] && grep -qxF "3-1          2026-12-22T10:10:00.000Z -                    failed (status 1): $outcome" <<< "$out" &&
    [ "$(grep -c . <<< "$out")" -eq 23 ] || fail "a long line: $status $(head -c 300 <<< "$out") $err"
  [ ${#outcome} -gt 8400 ] || fail "a long line: only ${#outcome} bytes"

  # CR LF lines read as their lines; an empty record is a view without rows.
  sed 's/$/\r/' record.tsv > crlf.tsv
  results record.tsv
  plain=$out
  results crlf.tsv
  [ "$out" = "$plain" ] || fail "CR LF: $out"
  : > empty.tsv
  results empty.tsv
  [ "$status" -eq 0 ] && [ -z "$err" ] || fail "empty: $status $err"
  expect empty "PORT         TIME (UTC)               SERIAL               RESULT

STATION    RUNS REMASTERED FAILED  YIELD  SERIALS

STATION   HOUR (UTC)     REMASTERED FAILED

STATION   STAGE                FAILED

STATION   RAM SHA-256  EEPROM        RUNS REMASTERED FAILED  YIELD  FILES"
  for args in "--tsv a b" "a b" "--journal-dir" "--journal-dir=x record.tsv" "--csv record.tsv"; do
    # shellcheck disable=SC2086 # words
    results $args
    [ "$status" -eq 2 ] || fail "command line $args: status $status"
  done
  [ "$failures" -eq 0 ] && echo "results of a record: all cases pass"
  [ "$failures" -eq 0 ]
  exit
fi

[ "$2" = journal ] || exit 2
remote=/lib/systemd/systemd-journal-remote
[ -x "$remote" ] || { echo "results: SKIPPED: no $remote (package systemd-journal-remote)" >&2; exit 77; }
command -v journalctl > /dev/null || { echo "results: SKIPPED: no journalctl" >&2; exit 77; }

# Journal entries as the stations send them, in the journal's export format,
# with what the journal adds (the sender's user, machine and host name):
# station 7 on two machines, line-a and line-b, which stamped one serial
# twice; station 14 on a third machine that is also named line-a.
A=aaaaaaaa11111111aaaaaaaa11111111 B=bbbbbbbb22222222bbbbbbbb22222222 C=cccccccc33333333cccccccc33333333
{
  entry $A line-a 0 "$(rec 2026-12-22T09:01:00.000Z 1-1 SIM1 429793.375000 0x100 0x40 success 0 usb '' 7)"
  entry $B line-b 0 "$(rec 2026-12-22T09:01:30.000Z 1-1 SIM9 429793.375000 0x100 0x40 success 0 usb '' 7)"
  entry $A line-a 0 "$(rec 2026-12-22T09:02:00.000Z 1-2 SIM2 429793.375694 0x100 0x40 'Not found' 1 usb 5 7)"
  entry $C line-a 0 "$(rec 2026-12-22T10:02:00.000Z 1-1 SIM3 857586.750000 0x100 0x40 success 0 usb '' 14)"
  # A write of vellamor-board's, as the record line's fields: no remaster.
  entry $C line-a 0 "$(rec 2026-12-22T10:02:30.000Z 1-2 857586.750000 857586.750000 0x100 '' success 0 usb '' '' write)"
  # Any user may write an entry with our ID and fields: only root's count.
  entry $A line-a 1000 "$(rec 2026-12-22T10:03:00.000Z 1-3 SIM4 1 0x100 0x40 success 0 usb '' 7)"
  # Another message of the unit's, without our ID.
  printf '__REALTIME_TIMESTAMP=1766397000000000\n_MACHINE_ID=%s\n_HOSTNAME=line-a\n_UID=0\nMESSAGE=report\nVELLAMOR_PORT=9-9\n\n' $A
  # A field given twice cannot be read as one value: the entry is left out.
  entry $A line-a 0 "$(rec 2026-12-22T10:04:00.000Z 1-5 SIM5 2 0x100 0x40 success 0 usb '' 7)" VELLAMOR_SERIAL=3
} > entries.export
# A value with a line feed, in the export's binary form: a control
# character is no part of the view.
{
  entry $A line-a 0 "$(rec 2026-12-22T10:05:00.000Z 1-6 SIM6 '' '' 0x100 '' 1 usb 3 7)" | sed '/^$/d'
  printf 'VELLAMOR_OUTCOME\n'
  printf '\x0c\x00\x00\x00\x00\x00\x00\x00bad\nfile.iic\n\n'
} >> entries.export
# An entry of 10,000 bytes, with bytes that are no UTF-8: in the view whole.
long_outcome="$(printf 'x%.0s' {1..9800})$(printf '\xff\xfe\xc3')"
entry $A line-a 0 "$(rec 2026-12-22T10:06:00.000Z 1-7 SIM7 '' '' 0x100 "$long_outcome" 1 usb 6 7)" >> entries.export
mkdir collector
"$remote" --output=collector/remote.journal entries.export > remote.txt 2>&1 || fail "journal-remote: $(cat remote.txt)"
results --journal-dir collector
[ "$status" -eq 0 ] || fail "journal: status $status: $err"
expect journal "STATION   MACHINE              PORT         TIME (UTC)               SERIAL               RESULT
7         line-a/aaaaaaaa      1-1          2026-12-22T09:01:00.000Z 429793.375000        success
7         line-a/aaaaaaaa      1-2          2026-12-22T09:02:00.000Z 429793.375694        failed (status 1): Not found
7         line-a/aaaaaaaa      1-6          2026-12-22T10:05:00.000Z -                    failed (status 1): bad?file.iic
7         line-a/aaaaaaaa      1-7          2026-12-22T10:06:00.000Z -                    failed (status 1): $long_outcome
7         line-b               1-1          2026-12-22T09:01:30.000Z 429793.375000        success
14        line-a/cccccccc      1-1          2026-12-22T10:02:00.000Z 857586.750000        success
-         line-a/cccccccc      1-2          2026-12-22T10:02:30.000Z 857586.750000        no remaster: write with vellamor-board, done

STATION   MACHINE               RUNS REMASTERED FAILED  YIELD  SERIALS
7         line-a/aaaaaaaa          4          1      3  25.0%  429793.375000 to 429793.375000
7         line-b                   1          1      0 100.0%  429793.375000 to 429793.375000
14        line-a/cccccccc          1          1      0 100.0%  857586.750000 to 857586.750000

STATION   MACHINE              HOUR (UTC)     REMASTERED FAILED
7         line-a/aaaaaaaa      2026-12-22T09           1      1
7         line-a/aaaaaaaa      2026-12-22T10           0      2
7         line-b               2026-12-22T09           1      0
14        line-a/cccccccc      2026-12-22T10           1      0

STATION   MACHINE              STAGE                FAILED
7         line-a/aaaaaaaa      3 images                  1
7         line-a/aaaaaaaa      5 re-enumeration          1
7         line-a/aaaaaaaa      6 EEPROM write            1

STATION   MACHINE              RAM SHA-256  EEPROM        RUNS REMASTERED FAILED  YIELD  FILES
7         line-a/aaaaaaaa      aa           bb               4          1      3  25.0%  /s/firmware.bix, /s/firmware.iic
7         line-b               aa           bb               1          1      0 100.0%  /s/firmware.bix, /s/firmware.iic
14        line-a/cccccccc      aa           bb               1          1      0 100.0%  /s/firmware.bix, /s/firmware.iic"
[ "$err" = "vellamor-station: 1 board entry that cannot be read, left out
vellamor-station: warning: serial 429793.375000 is stamped on 2 boards: station 7 on line-a (machine ID aaaaaaaa), port 1-1 at 2026-12-22T09:01:00.000Z; station 7 on line-b (machine ID bbbbbbbb), port 1-1 at 2026-12-22T09:01:30.000Z
vellamor-station: warning: station number 7 is used by 2 machines, whose automatic serials may collide: line-a (machine ID $A), line-b (machine ID $B)
vellamor-station: 1 line of vellamor-board, which remastered no board, left out of the counts" ] ||
  fail "journal: standard error: $err"
results --tsv --journal-dir="$work/collector"
[ "$(grep -c '^station	' <<< "$out")" -eq 3 ] &&
  grep -qxF "station	14	line-a	$C	1	1	0	100.0	857586.750000	857586.750000	1	1	" <<< "$out" ||
  fail "journal, tsv: $out"

# No such folder, and one that is no journal.
results --journal-dir "$work/none"
[ "$status" -eq 1 ] && [ "$err" = "vellamor-station: no journal folder $work/none (a readable folder)" ] ||
  fail "no folder: $status $err"
mkdir plain && echo text > plain/x.journal
results --journal-dir plain
[ "$status" -eq 0 ] && [ "$(grep -c . <<< "$out")" -eq 5 ] || fail "no journal files: $status $out $err"

[ "$failures" -eq 0 ] && echo "results of a line: all cases pass"
[ "$failures" -eq 0 ]
