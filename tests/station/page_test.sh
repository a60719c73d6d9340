#!/usr/bin/env bash
# `vellamor-station results --html`, the line's page, opened in headless
# Chromium (one browser for every page) by page_check, which holds each
# page's DOM to the --tsv view and the text view's warnings of the same
# records and journals: one station, three stations on two machines, a
# serial on two boards, an empty line, a line of 20,000 entries; and texts
# that any user may have written (a serial holding a script element,
# quotes and ampersands in a file name, a line feed, bytes that are no
# UTF-8), each beside its twin with a plain text, whose page must be the
# same but for that text. The page is written whole or not at all.
#   tests/station/page_test.sh BUILD_DIR [PAGE_CHECK]
# Status 77 (skipped) without Chromium, page_check or systemd-journal-remote.
# PAGE_SHOTS=FOLDER keeps the screenshots there.
set -uo pipefail
station=$(realpath "$1")/vellamor-station
check=${2:+$(realpath "$2")}
# shellcheck source=tests/station/line_rows.sh
. "$(dirname "$(realpath "$0")")/line_rows.sh"
chromium=$(command -v chromium) || { echo "page: SKIPPED: no chromium (package chromium)" >&2; exit 77; }
[ -n "$check" ] && [ -x "$check" ] || { echo "page: SKIPPED: no page_check (package nlohmann-json3-dev)" >&2; exit 77; }
remote=/lib/systemd/systemd-journal-remote
[ -x "$remote" ] || { echo "page: SKIPPED: no $remote (package systemd-journal-remote)" >&2; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

pages=()
# page NAME ARGS...: the page, the TSV view and the text view's standard
# error of the same ARGS, for page_check.
page() {
  local name=$1
  shift
  "$station" "$@" --tsv > "$name.view" 2> "$name.err" || fail "$name: --tsv: $(cat "$name.err")"
  "$station" "$@" --html="$work/$name.html" 2> "$name.html.err" || fail "$name: --html: $(cat "$name.html.err")"
  [ ! -s "$name.html.err" ] || fail "$name: --html said: $(cat "$name.html.err")"
  pages+=("$name" "$name.html" "$name.view" "$name.err")
}

# journal NAME: the export-format entries on standard input as a journal
# folder NAME.
journal() {
  mkdir "$1"
  "$remote" --output="$1/remote.journal" - > "$1.log" 2>&1 || fail "journal-remote: $(cat "$1.log")"
}

# One station, with a threshold for its last hour: station 7's is 3 of 4.
{
  rec 2026-12-22T09:01:00.000Z 1-10 SIM1 429793.375000 0x100 0x40 success 0 usb '' 7
  rec 2026-12-22T09:02:00.000Z 1-2 SIM2 429793.375694 0x100 0x40 "Couldn't write /s/firmware.iic to EEPROM" 1 usb 6 7
  rec 2026-12-22T09:40:00.000Z 1-2 SIM3 429793.403472 0x100 none success 0 usb '' 7
  rec 2026-12-22T10:05:00.000Z 1-4.2 SIM4 '' '' 0x100 'Not found' 1 usb 5 7
  rec 2026-12-22T10:06:00.000Z 1-3 SIM5 429793.375600 0x100 0x40 success 0 usb '' 7
  rec 2026-12-22T10:07:00.000Z 1-4.2 SIM6 429793.376000 0x100 0x40 success 0 usb '' 7
  rec 2026-12-22T10:08:00.000Z 1-1 SIM7 429799.000000 0x100 0x40 success 0 simulated '' 7
  rec 2026-12-22T10:08:30.000Z 1-10 429793.375000 429793.375000 0x100 '' success 0 usb '' '' write
} > one.tsv
printf 'yield_threshold=90\n' > view.conf
page one_station --config="$work/view.conf" results one.tsv
grep -qx 'station	7			6	4	2	66.7	429793.375000	429793.403472	4	3	yes' one_station.view ||
  fail "one station: no mark of its last hour: $(cat one_station.view)"

# Three stations on two machines, station 7 on both.
A=aaaaaaaa11111111aaaaaaaa11111111 B=bbbbbbbb22222222bbbbbbbb22222222
{
  entry $A line-a 0 "$(rec 2026-12-22T08:10:00.000Z 1-1 SIM1 429793.375000 0x100 0x40 success 0 usb '' 7)"
  entry $A line-a 0 "$(rec 2026-12-22T08:20:00.000Z 1-2 SIM2 '' 0x100 0x40 'Not found' 1 usb 5 7)"
  entry $A line-a 0 "$(rec 2026-12-22T11:05:00.000Z 1-3 SIM3 1285380.1 0x100 0x40 success 0 usb '' 3)"
  entry $B line-b 0 "$(rec 2026-12-22T09:01:30.000Z 1-1 SIM9 429793.500000 0x100 0x40 success 0 usb '' 7)"
  entry $B line-b 0 "$(rec 2026-12-22T12:01:30.000Z 1-1 SIM8 '' 0x100 0x40 'EEPROM write failure' 1 usb 6 7)"
} | journal three
page three_stations results --journal-dir="$work/three"

# A serial on two boards.
{
  rec 2026-12-22T09:01:00.000Z 1-1 SIM1 429793.375000 0x100 0x40 success 0 usb '' 7
  rec 2026-12-22T09:05:00.000Z 1-2 SIM2 429793.375000 0x100 0x40 success 0 usb '' 7
} > twice.tsv
page duplicate_serial results twice.tsv
: > empty.tsv
page empty results empty.tsv

# A line of 20,000 entries: 8 stations, a board a minute each, a failure
# in every twentieth run.
awk -v id="$id" 'BEGIN {
  for (i = 0; i < 20000; i++) {
    s = i % 8; minute = int(i / 8); t = 1766394000 + minute * 60 + s; ok = i % 20 != 19
    serial = sprintf("%.6f", (s + 1) * (61000 + minute / 1440))
    printf "__REALTIME_TIMESTAMP=%d\n_MACHINE_ID=%032x\n_HOSTNAME=station-%d\n_UID=0\nMESSAGE_ID=%s\n", t * 1000000, s + 1, s + 1, id
    printf "VELLAMOR_TIME=%s\nVELLAMOR_PORT=1-%d\nVELLAMOR_FIRST_SERIAL=SIM%05d\n", strftime("%Y-%m-%dT%H:%M:%S.000Z", t, 1), i % 4 + 1, i
    if (ok) printf "VELLAMOR_SERIAL=%s\n", serial
    printf "VELLAMOR_RAM_FILE=/var/lib/vellamor/firmware.bix\nVELLAMOR_RAM_SHA256=%064d\n", s % 2
    printf "VELLAMOR_EEPROM_FILE=/var/lib/vellamor/firmware.iic\nVELLAMOR_EEPROM_SHA256=%064d\n", 7
    printf "VELLAMOR_OUTCOME=%s\nVELLAMOR_STATUS=%d\nVELLAMOR_BOARD=usb\n", ok ? "success" : "EEPROM write failure", ok ? 0 : 1
    if (!ok) printf "VELLAMOR_STAGE=%d\n", 5 + i % 3
    printf "VELLAMOR_STATION=%d\n\n", s + 1
  }
}' | journal big
page big results --journal-dir="$work/big"

# Texts that any user may have written, each beside its plain twin.
twin() {
  rec 2026-12-22T09:01:00.000Z 1-1 SIM1 "$1" 0x100 0x40 success 0 usb '' 7
  rec 2026-12-22T09:02:00.000Z 1-2 SIM2 429793.375694 0x100 0x40 "$2" 1 usb 6 7
}
twin '<script>document.title="x"</script>' 'failed' > script.tsv
twin 'plain-serial-with-its-34-characters' 'failed' > script_plain.tsv
RAM_FILE="/s/a&b \"c\" 'd' <i>.bix" twin 429793.375000 "Couldn't write /s/a&amp;b \"q\" to EEPROM" > quotes.tsv
RAM_FILE=/s/plain.bix twin 429793.375000 "Couldn't write /s/plain.iic to EEPROM" > quotes_plain.tsv
twin "429793.$(printf '\xff\xfe')375000" "Invalid RAM image $(printf '\xc3\x28 \xe2\x82 \xf0\x9f\x98')" > bytes.tsv
twin 429793.375000 'Invalid RAM image plain' > bytes_plain.tsv
for name in script script_plain quotes quotes_plain bytes bytes_plain; do page "$name" results "$name.tsv"; done
# A line feed in a journal's value (the export's binary form).
for name in line_feed line_feed_plain; do
  {
    entry $A line-a 0 "$(rec 2026-12-22T10:05:00.000Z 1-6 SIM6 '' '' 0x100 '' 1 usb 3 7)" | sed '/^$/d'
    printf 'VELLAMOR_OUTCOME\n'
    if [ $name = line_feed ]; then printf '\x0b\x00\x00\x00\x00\x00\x00\x00bad\n<b>.iic\n\n'; else
      printf '\x0b\x00\x00\x00\x00\x00\x00\x00bad_b_.iic_\n\n'; fi
  } | journal "$name"
  page "$name" results --journal-dir="$work/$name"
done

shots=${PAGE_SHOTS:-$work/shots}
mkdir -p "$shots"
"$check" "$chromium" "$shots" "${pages[@]}" || fail "page_check: status $?"
[ -z "${PAGE_SHOTS:-}" ] || cp ./*.html ./*.view "$shots"
for name in script quotes bytes line_feed; do
  cmp -s "$shots/$name.outline" "$shots/${name}_plain.outline" ||
    fail "$name: the page differs from its plain twin's beyond the text: $(diff <(tr ' ' '\n' < "$shots/$name.outline") \
      <(tr ' ' '\n' < "$shots/${name}_plain.outline") | head -5)"
done
grep -qF '<script>document.title="x"</script>' "$shots/script.text" || fail "script: the serial is not shown as text"
grep -qF 'Made at ' "$shots/one_station.text" && grep -qF "from the record one.tsv" "$shots/one_station.text" ||
  fail "one station: the page does not say when and from what it was made"
grep -qF 'below 90% in the last hour' "$shots/one_station.text" || fail "one station: no mark of its yield"
grep -qF 'station number 7 is used by 2 machines' "$shots/three_stations.text" ||
  fail "three stations: no warning of station 7 on two machines"

# Whole or not at all: a page replaces the one before it whole, no
# temporary file is left, and a folder that cannot take it keeps nothing.
mkdir served
echo old > served/index.html
"$station" results one.tsv --html="$work/served/index.html" 2> err.txt || fail "replace: $(cat err.txt)"
[ "$(tail -1 served/index.html)" = "</html>" ] && [ "$(ls -A served)" = index.html ] ||
  fail "replace: $(ls -a served)"
[ "$(stat -c %a served/index.html)" = 644 ] || fail "replace: mode $(stat -c %a served/index.html)"
out=$("$station" results one.tsv --html="$work/none/index.html" 2>&1)
[ $? -eq 1 ] && [ "$out" = "vellamor-station: cannot write the page $work/none/index.html: No such file or directory" ] ||
  fail "no folder: $out"
for args in "--tsv --html=x one.tsv" "--html= one.tsv"; do
  # shellcheck disable=SC2086 # words
  "$station" results $args 2> /dev/null
  [ $? -eq 2 ] || fail "command line $args"
done

[ "$failures" -eq 0 ] && echo "the line's page: all cases pass"
[ "$failures" -eq 0 ]
