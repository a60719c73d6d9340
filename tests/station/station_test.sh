#!/usr/bin/env bash
# The station command of the build folder against the simulated board: the
# configuration with its faults, a run as the unit starts it, runs side by
# side, and the results read back from the record they made.
#   tests/station/station_test.sh BUILD_DIR EXAMPLES_FOLDER
set -uo pipefail
station=$(realpath "$1")/vellamor-station examples=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export TMPDIR=$work
# The command's messages show file names lower-cased.
lower=${work,,}
mkdir folder log
cp "$examples/morvane.bix" "$examples/morvane.iic" folder/
head -c 200 /dev/zero > folder/blank.bix
echo 7 > folder/station.txt
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# config FILE [KEY=VALUE...]: a configuration for the simulated board in
# `folder`, with each KEY=VALUE given replacing the line of that key, or
# added after them.
config() {
  local file=$1 line key
  local -a keys=(ram_image eeprom_image station_folder record VELLAMOR_BOARD VELLAMOR_SIM)
  shift
  declare -A lines=(
    [ram_image]="ram_image=$work/folder/morvane.bix"
    [eeprom_image]="eeprom_image=$work/folder/morvane.iic"
    [station_folder]="station_folder=$work/folder"
    [record]="record=$work/log/record.tsv"
    [VELLAMOR_BOARD]="VELLAMOR_BOARD=sim"
    [VELLAMOR_SIM]="VELLAMOR_SIM=boards=12,wait=0"
  )
  for line in "$@"; do
    [ -n "${lines[${line%%=*}]:-}" ] || keys+=("${line%%=*}")
    lines[${line%%=*}]=$line
  done
  : > "$file"
  for key in "${keys[@]}"; do printf '%s\n' "${lines[$key]}" >> "$file"; done
}

# station ARGS...: sets `out`, `err` and `status`.
station() {
  out=$("$station" "$@" 2> err.txt)
  status=$?
  err=$(cat err.txt)
}

# Record lines of PORT.
lines_of() { awk -F '\t' -v port="$1" '$2 == port' log/record.tsv 2> /dev/null; }

## The configuration. Each case: its text (printf escapes), the fault
## expected on standard error with FILE for the file's name. None may run
## the board.
c=$work/case.conf
good_lines="ram_image=$work/folder/morvane.bix\neeprom_image=$work/folder/morvane.iic\nstation_folder=$work/folder\nrecord=$work/log/record.tsv\nVELLAMOR_BOARD=sim\n"
while IFS='|' read -r name text expected; do
  [ -n "$name" ] || continue
  # shellcheck disable=SC2059 # the case's text holds escapes
  printf "$good_lines$text" > "$c"
  rm -rf log/record.tsv folder/vellamor-sim
  station --config="$c" run 1-1
  expected=${expected//FILE/$c}
  [ "$status" -eq 1 ] || fail "config $name: status $status"
  [ "$err" = "$expected" ] || fail "config $name: standard error: $err (expected $expected)"
  [ -z "$out" ] || fail "config $name: standard output: $out"
  [ ! -e log/record.tsv ] && [ ! -e folder/vellamor-sim ] || fail "config $name: the board was run"
done << 'EOF'
not_key_value|ram_image /x.bix\n|vellamor-station: FILE:6: "ram_image /x.bix" is not KEY=VALUE
unknown_key|images=/x\n|vellamor-station: FILE:6: unknown key "images"
case_matters|Ram_image=/x\n|vellamor-station: FILE:6: unknown key "Ram_image"
no_program|PATH=/tmp/evil\n|vellamor-station: FILE:6: unknown key "PATH"
no_preload|LD_PRELOAD=/tmp/evil.so\n|vellamor-station: FILE:6: unknown key "LD_PRELOAD"
no_port|VELLAMOR_PORT=1-2\n|vellamor-station: FILE:6: VELLAMOR_PORT is not passed on to the runs (only VELLAMOR_BOARD VELLAMOR_RECONNECT VELLAMOR_SIM)
no_record|VELLAMOR_RECORD=/tmp/other\n|vellamor-station: FILE:6: VELLAMOR_RECORD is not passed on to the runs (only VELLAMOR_BOARD VELLAMOR_RECONNECT VELLAMOR_SIM)
twice|record=/tmp/again\n|vellamor-station: FILE:6: record given twice (first on line 4)
setting_twice|VELLAMOR_BOARD=usb\n|vellamor-station: FILE:6: VELLAMOR_BOARD given twice (first on line 5)
empty|VELLAMOR_SIM=\n|vellamor-station: FILE:6: VELLAMOR_SIM has no value
blank_value|VELLAMOR_SIM=  \t \n|vellamor-station: FILE:6: VELLAMOR_SIM has no value
quoted|VELLAMOR_SIM="wait=0"\n|vellamor-station: FILE:6: VELLAMOR_SIM: write the value without quotes
single_quoted|VELLAMOR_SIM='wait=0'\n|vellamor-station: FILE:6: VELLAMOR_SIM: write the value without quotes
control|VELLAMOR_SIM=wait=0\033[2J\n|vellamor-station: FILE:6: VELLAMOR_SIM: a control character in the value
comment|VELLAMOR_SIM=wait=0 # a dry run\n|vellamor-station: FILE:6: VELLAMOR_SIM: a "#" after a blank in the value: a comment has a line of its own
tab_comment|VELLAMOR_RECONNECT=poll\t#faster\n|vellamor-station: FILE:6: VELLAMOR_RECONNECT: a "#" after a blank in the value: a comment has a line of its own
bad_pin|ram_image_sha256=abc\n|vellamor-station: FILE:6: ram_image_sha256: "abc" is no SHA-256 (64 hexadecimal digits)
mark_inside|VELLAMOR_SIM=wait=0\n\xef\xbb\xbfrecord=/x\n|vellamor-station: FILE:7: unknown key "<byte-order mark>record"
rescue_not_a_port|rescue_ports=1-1 1-x\n|vellamor-station: FILE:6: rescue_ports: "1-x" is no USB port name such as 1-4.2
backup_relative|backup=kept\n|vellamor-station: FILE:6: backup must be an absolute path: "kept"
no_bare_chip_setting|VELLAMOR_BARE_CHIP=take\n|vellamor-station: FILE:6: VELLAMOR_BARE_CHIP is not passed on to the runs (only VELLAMOR_BOARD VELLAMOR_RECONNECT VELLAMOR_SIM)
nul_in_value|VELLAMOR_SIM=wait=0\000,boards=2\n|vellamor-station: FILE:6: VELLAMOR_SIM: a control character in the value
nul_in_key|VELLAMOR_\000SIM=wait=0\n|vellamor-station: FILE:6: VELLAMOR_?SIM is not passed on to the runs (only VELLAMOR_BOARD VELLAMOR_RECONNECT VELLAMOR_SIM)
EOF
# Each fault is told, not only the first.
# shellcheck disable=SC2059 # escapes
printf "${good_lines}x\n\ny=1\n" > "$c"
station --config="$c" run 1-1
[ "$err" = "vellamor-station: $c:6: \"x\" is not KEY=VALUE
vellamor-station: $c:8: unknown key \"y\"" ] || fail "two faults: $err"

# Required keys, relative paths, and what is no configuration at all.
while IFS='|' read -r name replace expected; do
  [ -n "$name" ] || continue
  config "$c" "$replace"
  [ "$name" != missing ] || sed -i '/^record=/d' "$c"
  [ "$name" != folder ] || { rm -f "$c"; mkdir "$c"; }
  [ "$name" != large ] || head -c 70000 /dev/zero | tr '\0' '#' >> "$c"
  station --config="$c" run 1-1
  [ "$status" -eq 1 ] || fail "$name: status $status"
  [ "$err" = "${expected//FILE/$c}" ] || fail "$name: standard error: $err"
  [ ! -e log/record.tsv ] || fail "$name: the board was run"
  [ ! -d "$c" ] || rmdir "$c"
done << 'EOF'
missing|VELLAMOR_BOARD=sim|vellamor-station: FILE: no record
relative|station_folder=folder|vellamor-station: FILE:3: station_folder must be an absolute path: "folder"
relative_image|ram_image=morvane.bix|vellamor-station: FILE:1: ram_image must be an absolute path: "morvane.bix"
folder|VELLAMOR_BOARD=sim|vellamor-station: no station configuration FILE (a readable file)
large|VELLAMOR_BOARD=sim|vellamor-station: FILE is larger than 65536 bytes: not a station configuration
EOF
station --config="$work/none.conf" run 1-1
[ "$status" -eq 1 ] && [ "$err" = "vellamor-station: no station configuration $work/none.conf (a readable file)" ] ||
  fail "no file: $status $err"
station --config="$c" run 1-x
[ "$status" -eq 2 ] && [ "$err" = 'vellamor-station: "1-x" is no USB port name such as 1-4.2' ] ||
  fail "bad port: $status $err"

# Comments, blank lines, blanks around keys and values, carriage returns,
# an "=" in a value: all taken as a person would write them.
printf '# station 7\n\n  ram_image = %s \r\neeprom_image=\t%s\n\t# indented comment\nstation_folder=%s\nrecord=%s\nVELLAMOR_BOARD=sim\nVELLAMOR_SIM=wait=0,boards=12' \
  "$work/folder/morvane.bix" "$work/folder/morvane.iic" "$work/folder" "$work/log/record.tsv" > "$c"
station --config="$c" run 1-3
[ "$status" -eq 0 ] || fail "written by hand: status $status: $err"
[[ $(tail -n 1 <<< "$out") =~ ^board\ at\ 1-3,\ serial\ [0-9.]+:\ success\ on\ the\ simulated\ board$ ]] ||
  fail "written by hand: $out"
[ "$(lines_of 1-3 | cut -f 7)" = "$work/folder/morvane.bix" ] || fail "written by hand: RAM image $(lines_of 1-3)"
grep -qxF 'Verifying new EEPROM image ... Remaster successful.' <<< "$out" || fail "no console report: $out"
station --config="$c" check
[ "$status" -eq 0 ] &&
  [ "$(tail -n 1 <<< "$out")" = "vellamor-station: $c is a station configuration for a DRY RUN on the simulated board" ] ||
  fail "check: $status $out $err"
grep -qxF 'passed on       VELLAMOR_BOARD=sim VELLAMOR_SIM=wait=0,boards=12' <<< "$out" || fail "check: $out"
# A dry run is said first, and loudly.
[[ $(head -n 1 <<< "$err") == "vellamor-station: DRY RUN: VELLAMOR_BOARD=sim: "* ]] || fail "check of a dry run: $err"
config "$c" VELLAMOR_BOARD=usb
station --config="$c" check
# The command's own check, as a run would run it, says it passed.
[ "$status" -eq 0 ] && [ "$(tail -n 1 <<< "$out")" = "vellamor-station: $c is a station configuration" ] &&
  [ "$err" = "vellamor: VELLAMOR_CHECK: the serial and both images are as a run makes them; no board was touched" ] ||
  fail "check of a station: $status $out $err"
# An image named as the runs find it, in lower case where nothing has the
# name as given: check takes it as the runs do.
if [ "$lower" = "$work" ] || [ ! -e "$lower" ]; then
  [ "$lower" = "$work" ] || trap 'rm -rf "$work" "$lower"' EXIT
  mkdir -p "$lower/folder"
  cp folder/morvane.bix "$lower/folder/capital.bix"
  config "$c" VELLAMOR_BOARD=sim "ram_image=$work/folder/CAPITAL.BIX"
  station --config="$c" check
  [ "$status" -eq 0 ] || fail "check of an image in capitals: $status $out $err"
  station --config="$c" run 1-4
  [ "$status" -eq 0 ] || fail "run of an image in capitals: $status $err"
  config "$c" VELLAMOR_BOARD=usb
fi
# Where a run could not choose its lock folder (here /run is read-only, as
# the unit's is, and the folder missing), check fails as every run would.
if [ "$EUID" -eq 0 ] && unshare -m --propagation private true 2> /dev/null; then
  out=$(unshare -m --propagation private bash -c 'mount -t tmpfs -o ro tmpfs /run && "$@"' - "$station" \
    --config="$c" check 2> err.txt)
  status=$?
  err=$(cat err.txt)
  [ "$status" -eq 1 ] &&
    [[ $err == *"vellamor: VELLAMOR_PORT: the lock folder /run/vellamor, which every user of the board shares, is missing and cannot be made (Read-only file system): "* ]] &&
    [[ $(tail -n 1 <<< "$err") == "vellamor-station: every run would end as the command says above, with status 1" ]] ||
    fail "check with /run read-only: $status $out $err"
fi

# A byte-order mark at the start, as some editors write it, is no part of
# the first key; a "#" within a word of a value is part of it.
cp folder/morvane.bix 'folder/fw#2.bix'
config "$c.body" "ram_image=$work/folder/fw#2.bix"
{
  printf '\xef\xbb\xbf'
  cat "$c.body"
} > "$c"
# New boards: the station leaves a finished one as it is.
rm -rf folder/vellamor-sim
station --config="$c" run 1-3
[ "$status" -eq 0 ] || fail "byte-order mark: status $status: $err"
[ "$(lines_of 1-3 | tail -n 1 | cut -f 7)" = "$work/folder/fw#2.bix" ] || fail "byte-order mark: $(lines_of 1-3)"

## Check refuses every configuration with which the runs fail, with the
## line a run prints; each case: what changes (KEY=VALUE words, or a setup
## of that name), the line expected in both. A run of each fails.
cp folder/morvane.bix folder/morvane.bin
head -c 66 folder/morvane.bix > folder/small.bix
cp folder/morvane.bix folder/open.bix
chmod 0666 folder/open.bix
mkdir -p log/folder.tsv
# EEPROM images that would leave a bare chip (byte 0 no 0xC2) or lose the board.
{ printf '\000'; tail -c +2 folder/morvane.iic; } > folder/nohdr.iic
{ printf '\302\264\004\023\206\000\000\004\177\377\000\000'; head -c 100 /dev/zero; } > folder/broken.iic
while IFS='|' read -r name change expected; do
  [ -n "$name" ] || continue
  # shellcheck disable=SC2086 # the change is KEY=VALUE words
  config "$c" $change
  echo 7 > folder/station.txt
  case $name in
    no_station_txt) rm folder/station.txt ;;
    station_zero) echo 0 > folder/station.txt ;;
    station_blank) echo ' 7' > folder/station.txt ;;
  esac
  station --config="$c" check
  [ "$status" -eq 1 ] || fail "check of $name: status $status"
  [[ "$out$err" == *"$expected"* ]] || fail "check of $name: $out $err"
  station --config="$c" run 1-2
  [ "$status" -ne 0 ] || fail "run of $name: status $status"
  [[ "$out$err" == *"$expected"* ]] || fail "run of $name: $out $err"
  [[ "$out" != *success* ]] || fail "run of $name: $out"
done << EOF
ram_image_no_bix|ram_image=$work/folder/morvane.bin|Usage: vellamor eeprom_file_image.bix eeprom_RAM_image.iic
images_swapped|ram_image=$work/folder/morvane.iic eeprom_image=$work/folder/morvane.bix|Usage: vellamor
reconnect_misspelt|VELLAMOR_RECONNECT=pol|vellamor: VELLAMOR_RECONNECT: "pol" is neither "wait" nor "poll"
sim_wait_2|VELLAMOR_SIM=wait=2|vellamor: VELLAMOR_SIM: bad value "2" for wait (0 or 1)
board_simulated|VELLAMOR_BOARD=simulated|vellamor: VELLAMOR_BOARD: "simulated" is neither "sim" nor "usb"
record_without_folder|record=$work/nowhere/record.tsv|vellamor-station: record: no folder for $work/nowhere/record.tsv
record_a_folder|record=$work/log/folder.tsv|vellamor-station: record: $work/log/folder.tsv is no regular file
no_station_txt||Error: station.txt not found
station_zero||Error: couldn't read valid station ID from station.txt
station_blank||Error: couldn't read valid station ID from station.txt
image_missing|ram_image=$work/folder/none.bix|Couldn't open file
image_small|ram_image=$work/folder/small.bix|Invalid RAM image $lower/folder/small.bix (66 bytes)
image_open_to_all|ram_image=$work/folder/open.bix|may be changed by others than its owner (mode 666)
eeprom_no_boot_image|eeprom_image=$work/folder/nohdr.iic|vellamor-station: eeprom_image: the EEPROM image $work/folder/nohdr.iic starts no firmware: no boot image: the chip comes up as the bare chip 04b4:8613; eeprom_image_unbootable=yes runs it all the same
eeprom_lost|eeprom_image=$work/folder/broken.iic|vellamor-station: eeprom_image: the EEPROM image $work/folder/broken.iic would lose the board: the chip never comes up: the record at offset 0x0008 is 32767 bytes long, and the loader reads a length of 10 bits, 1023 at most; eeprom_image_unbootable=yes runs it all the same
eeprom_lost_told|eeprom_image=$work/folder/broken.iic eeprom_image_unbootable=yes|vellamor: the EEPROM image $lower/folder/broken.iic would lose the board
backup_missing|VELLAMOR_BOARD=usb backup=$work/nowhere/eeproms|vellamor-station: backup: no folder $work/nowhere/eeproms: make it, a folder of root's that only root may write (mkdir -p $work/nowhere/eeproms)
EOF
echo 7 > folder/station.txt

## Pinned images: a run of images with other contents is refused before the
## board is touched, and check says so; the pinned ones run.
ram_sum=$(sha256sum < folder/morvane.bix) eeprom_sum=$(sha256sum < folder/morvane.iic)
ram_sum=${ram_sum%% *} eeprom_sum=${eeprom_sum%% *}
config "$c"
printf 'ram_image_sha256=%s\neeprom_image_sha256=%s\n' "${ram_sum^^}" "$eeprom_sum" >> "$c"
rm -rf folder/vellamor-sim
station --config="$c" run 1-3
[ "$status" -eq 0 ] || fail "pinned: status $status: $err"
cp folder/blank.bix folder/other.bix
sed -i "s|^ram_image=.*|ram_image=$work/folder/other.bix|" "$c"
blank_sum=$(sha256sum < folder/blank.bix)
before=$(lines_of 1-3)
rm -rf folder/vellamor-sim
for command in "run 1-3" check; do
  # shellcheck disable=SC2086 # the operation and its port
  station --config="$c" $command
  [ "$status" -eq 1 ] || fail "pinned, $command of another image: status $status"
  [[ $err == *"vellamor-station: ram_image $work/folder/other.bix is not the image pinned by ram_image_sha256 (its SHA-256 is ${blank_sum%% *})"* ]] ||
    fail "pinned, $command of another image: $err"
done
[ "$(lines_of 1-3)" = "$before" ] && [ ! -e folder/vellamor-sim ] || fail "pinned, another image: the board was run"

## Told, the station runs an image without a boot image all the same (a
## station that blanks boards), and check says it would.
config "$c" "eeprom_image=$work/folder/nohdr.iic" eeprom_image_unbootable=yes
station --config="$c" check
[ "$status" -eq 0 ] || fail "told: check: status $status: $err"
[[ $err == *"vellamor: the EEPROM image $lower/folder/nohdr.iic starts no firmware when the board powers up"* ]] ||
  fail "told: check: $err"
station --config="$c" run 1-8
[ "$status" -eq 0 ] || fail "told: run: status $status: $err"
# The board it blanked is new again for the cases below.
rm -rf folder/vellamor-sim
config "$c" eeprom_image_unbootable=perhaps
station --config="$c" check
[ "$status" -eq 1 ] && [ "$err" = "vellamor-station: $c:7: eeprom_image_unbootable: \"perhaps\" is neither \"yes\" nor \"no\"" ] ||
  fail "eeprom_image_unbootable=perhaps: $status $err"

## Values stay values: nothing in them is run, and the run's environment is
## the configuration's, whatever the caller's.
rm -f log/record.tsv
# shellcheck disable=SC2016 # the text of a value, never run
config "$c" 'ram_image=/$(touch pwned)`touch pwned2`;touch pwned3.bix'
(cd folder && VELLAMOR_SIM=boards=0 VELLAMOR_RECORD=$work/elsewhere VELLAMOR_BOARD=usb \
  VELLAMOR_SIM_DIR=$work/caller-sim "$station" --config="$c" run 1-1 > ../run.txt 2>&1)
[ ! -e pwned ] && [ ! -e pwned2 ] && [ ! -e pwned3.bix ] && [ ! -e folder/pwned ] && [ ! -e folder/pwned2 ] ||
  fail "a value was run"
[ ! -e elsewhere ] || fail "the caller's VELLAMOR_RECORD reached the run"
[ ! -e caller-sim ] && [ -d folder/vellamor-sim ] || fail "the caller's VELLAMOR_SIM_DIR reached the run"
# shellcheck disable=SC2016 # as above
[ "$(lines_of 1-1 | cut -f 7)" = '/$(touch pwned)`touch pwned2`;touch pwned3.bix' ] ||
  fail "the file name was not passed as given: $(lines_of 1-1)"
grep -q 'Connected to\|OEM firmware found' run.txt || fail "the caller's VELLAMOR_SIM=boards=0 reached the run"
config "$c" 'VELLAMOR_SIM=wait=0;touch pwned'
station --config="$c" run 1-1
[ ! -e pwned ] && [ ! -e folder/pwned ] || fail "VELLAMOR_SIM was run"

## Runs as the unit starts them.
rm -f log/record.tsv
while IFS='|' read -r name replace port expected code; do
  [ -n "$name" ] || continue
  config "$c" "$replace"
  station --config="$c" run "$port"
  [ "$status" -eq "$code" ] || fail "$name: status $status: $err"
  told=$(tail -n 1 <<< "$out")
  # Its own line, also after a progress line left open.
  [[ $told =~ ^board\ at\ $port,\ serial\ [0-9.]+:\ $expected$ ]] || fail "$name: told: $told"
  [ "$(lines_of "$port" | wc -l)" -eq 1 ] || fail "$name: record lines of $port: $(lines_of "$port")"
  serial_told=${told#*serial }
  [ "$(lines_of "$port" | cut -f 4)" = "${serial_told%%:*}" ] ||
    fail "$name: told serial is not the record's"
done << EOF
done|VELLAMOR_SIM=boards=12,wait=0|1-2|success on the simulated board|0
unstamped|ram_image=$work/folder/blank.bix|1-4|success on the simulated board, RAM image unstamped|0
write_fails|VELLAMOR_SIM=boards=12,wait=0,fail_write_at=100|1-5|failed on the simulated board \(status 1\): Couldn't write $lower/folder/morvane.iic to EEPROM|1
unplugged|VELLAMOR_SIM=boards=12,wait=0,unplug_write_at=0x400|1-6|failed on the simulated board \(status 1\): Couldn't write $lower/folder/morvane.iic to EEPROM|1
EOF

# A setting the command refuses leaves no record line: that is told.
config "$c" VELLAMOR_BOARD=simulated
station --config="$c" run 1-7
[ "$status" -eq 1 ] || fail "refused setting: status $status"
# The command's own line first, then ours.
[[ $(head -n 1 <<< "$err") == 'vellamor: VELLAMOR_BOARD'* ]] || fail "refused setting: $err"
[ "$(tail -n 1 <<< "$err")" = 'vellamor-station: board at 1-7: no record of the run (vellamor ended with status 1)' ] ||
  fail "refused setting: $err"
[ -z "$(lines_of 1-7)" ] || fail "refused setting: a record line"

## Under the unit: each board's result is one entry of the journal, its
## fields those of the record line, beside the line's text and its
## priority; standard output is the journal's stream. The journal is one
## the test makes: systemd-journald in a mount namespace of its own, whose
## /run and journal files are the test's, so that the machine's journal is
## never written.
journal_dir=$work/journal
mkdir -p "$journal_dir/log"
cat > "$work/in_journal.sh" << 'EOF'
# in_journal.sh LOG_FOLDER JOURNALD|none COMMAND...: COMMAND with a /run of
# its own and, unless none, a journald there, its files in LOG_FOLDER.
log=$1 journald=$2
shift 2
mount -t tmpfs tmpfs /run || exit 90
mkdir -p /run/systemd/journal /run/log
mount --bind "$log" /run/log || exit 90
if [ "$journald" != none ]; then
  /lib/systemd/systemd-journald > /dev/null 2>&1 &
  journald_pid=$!
  for ((i = 0; i < 200; i++)); do [ -S /run/systemd/journal/socket ] && break; sleep 0.05; done
fi
"$@"
status=$?
[ -z "${journald_pid:-}" ] || { kill "$journald_pid"; wait "$journald_pid"; }
exit "$status"
EOF
# A namespace of the test's own: as root, or as the root of a user
# namespace; where neither can be had the journal's rows are skipped.
namespaced=(unshare -m --propagation private)
[ "$EUID" -eq 0 ] || namespaced=(unshare -r -m --propagation private)
journal_rows=1
if ! "${namespaced[@]}" bash "$work/in_journal.sh" "$journal_dir/log" none true 2> /dev/null ||
  [ ! -x /lib/systemd/systemd-journald ]; then
  echo "station: the journal's rows skipped: no mount namespace or no systemd-journald here" >&2
  journal_rows=
fi
# journal_run PORT [none]: a run as the unit starts it, its stream in
# journal.txt, its journal in journal_dir; sets `entry` to the export of
# the last board entry, `fields` to its fields (NAME=VALUE lines).
journal_run() {
  : > journal.txt
  local stream
  stream=$(stat -c '%d:%i' journal.txt)
  "${namespaced[@]}" env JOURNAL_STREAM="$stream" bash "$work/in_journal.sh" "$journal_dir/log" \
    "${2:-journald}" "$station" --config="$c" run "$1" > journal.txt 2>&1
  entry=$(journalctl --directory="$(echo "$journal_dir/log/journal/"*)" MESSAGE_ID=e59cb79a237d41869d2659becb44a09b \
    "VELLAMOR_PORT=$1" -n 1 -o export 2> /dev/null)
}
# field NAME: the value of NAME in `entry`.
field() { sed -n "s/^$1=//p" <<< "$entry"; }
# fields_of_record LINE: the entry's fields as a record line gives them.
record_fields=(time port first_serial serial ram_stamp eeprom_stamp ram_file ram_size ram_sha256 eeprom_file
  eeprom_size eeprom_sha256 outcome status board backup stage station operation version)
fields_of_record() {
  local -a f
  local i
  IFS=$'\x1f' read -r -a f <<< "${1//$'\t'/$'\x1f'}"
  for i in "${!record_fields[@]}"; do
    [ -z "${f[i]:-}" ] || printf 'VELLAMOR_%s=%s\n' "${record_fields[i]^^}" "${f[i]}"
  done
}
config "$c"
if [ -n "$journal_rows" ]; then
  journal_run 1-8
  # A dry run's success is a warning: no board was remastered.
  [[ $(field MESSAGE) =~ ^board\ at\ 1-8,\ serial\ [0-9.]+:\ success\ on\ the\ simulated\ board$ ]] ||
    fail "journal: message $(field MESSAGE) in $entry $(cat journal.txt)"
  [ "$(field PRIORITY)" = 4 ] && [ "$(field SYSLOG_IDENTIFIER)" = vellamor@1-8 ] &&
    [ "$(field OBJECT_PID)" -gt 1 ] 2> /dev/null || fail "journal: $entry"
  # Root's, as the journal saw the sender.
  [ "$(field _UID)" = 0 ] || fail "journal: the sender: $entry"
  # The one ID `results --journal-dir` and the manual page name.
  grep -q 'e59cb79a237d41869d2659becb44a09b' "$here/../../doc/vellamor-station.1" || fail "journal: message ID"
  # Each field of the record line, by its name, read back from the journal.
  [ "$(grep '^VELLAMOR_' <<< "$entry")" = "$(fields_of_record "$(lines_of 1-8 | tail -n 1)")" ] ||
    fail "journal: the entry's fields are not the record line's: $entry"
  [ "$(field VELLAMOR_STATION)" = 7 ] && [ -z "$(field VELLAMOR_STAGE)" ] || fail "journal: station and stage: $entry"
  # The result is not told twice: the stream has the report alone.
  ! grep -q 'board at 1-8, serial' journal.txt || fail "journal: the result is on the stream too: $(cat journal.txt)"
  config "$c" VELLAMOR_SIM=boards=12,wait=0,stuck_at=0
  journal_run 1-7
  [[ $(field MESSAGE) =~ ^board\ at\ 1-7,\ serial\ [0-9.]+:\ failed\ on\ the\ simulated\ board\ \(status\ 1\):\ \*\*\*\ ERROR:\ EEPROM\ verification\ failed!\ \*\*\*$ ]] ||
    fail "journal, failed: $entry"
  [ "$(field PRIORITY)" = 3 ] && [ "$(field VELLAMOR_STAGE)" = 7 ] && [ "$(field VELLAMOR_STATUS)" = 1 ] ||
    fail "journal, failed: $entry"
  # The station remasters only the maker's boards: one found finished at its
  # port when its run connects (1-8, remastered above) is left as it is.
  config "$c"
  first=$(lines_of 1-8 | cut -f 4)
  journal_run 1-8
  [ "$(field MESSAGE)" = "board at 1-8, serial -: failed on the simulated board (status 1): the board at port 1-8 is already the instrument, with serial $first: left as it is (VELLAMOR_FINISHED=refuse)" ] &&
    [ "$(field VELLAMOR_STAGE)" = 2 ] && [ "$(field VELLAMOR_FIRST_SERIAL)" = "$first" ] ||
    fail "journal, finished: $entry"
  # A journal that does not take the entry still gets the line, as text.
  config "$c" VELLAMOR_SIM=boards=16,wait=0
  journal_run 1-13 none
  [[ $(grep '^<' journal.txt | tail -n 2 | head -n 1) =~ ^\<4\>board\ at\ 1-13,\ serial\ [0-9.]+:\ success\ on\ the\ simulated\ board$ ]] &&
    [[ $(tail -n 1 journal.txt) == "<4>vellamor-station: board at 1-13: its entry with the record's fields could not be sent to the journal ("* ]] ||
    fail "journal without its socket: $(tail -n 3 journal.txt)"
  # An entry of our ID and fields from a user other than root is no board's:
  # the line's view leaves it out. Only root can send as another user.
  if [ "$EUID" -eq 0 ]; then
    "${namespaced[@]}" bash "$work/in_journal.sh" "$journal_dir/log" journald setpriv --reuid=65534 --regid=65534 \
      --clear-groups logger --journald << 'EOF'
MESSAGE=board at 9-9, serial 1: success
MESSAGE_ID=e59cb79a237d41869d2659becb44a09b
VELLAMOR_PORT=9-9
VELLAMOR_STATUS=0
VELLAMOR_STATION=7
EOF
    [ -n "$(journalctl --directory="$(echo "$journal_dir/log/journal/"*)" VELLAMOR_PORT=9-9 _UID=65534 -o cat 2> /dev/null)" ] ||
      fail "journal: the forged entry did not reach the journal"
    out=$("$station" results --journal-dir="$(echo "$journal_dir/log/journal/"*)" 2> /dev/null)
    grep -q ' 1-8 ' <<< "$out" && ! grep -q ' 9-9 ' <<< "$out" || fail "journal: the line's view: $out"
  fi
fi
# By hand, no entry: the line alone, as ever.
config "$c" VELLAMOR_SIM=boards=16,wait=0
"$station" --config="$c" run 1-14 > by_hand.txt 2>&1
[[ $(tail -n 1 by_hand.txt) =~ ^board\ at\ 1-14,\ serial\ [0-9.]+:\ success\ on\ the\ simulated\ board$ ]] ||
  fail "by hand: $(tail -n 1 by_hand.txt)"

# Side by side, as boards plugged in together: each run tells its own line.
config "$c"
for port in 1-9 1-10 1-11 1-12; do
  "$station" --config="$c" run "$port" > "side_$port.txt" 2>&1 &
done
wait
for port in 1-9 1-10 1-11 1-12; do
  told=$(tail -n 1 "side_$port.txt")
  [[ $told =~ ^board\ at\ $port,\ serial\ ([0-9.]+):\ success\ on\ the\ simulated\ board$ ]] ||
    { fail "side by side $port: $told"; continue; }
  [ "$(lines_of "$port" | cut -f 4)" = "${BASH_REMATCH[1]}" ] || fail "side by side $port: not its own record line"
done
[ "$(cut -f 4 log/record.tsv | sort | uniq -d)" = "" ] || fail "two boards with one serial: $(cut -f 4 log/record.tsv)"

## The results, from the record these runs made: the last line of each port.
# The first part of the view, up to its first blank line, is that table.
last_results() { sed '/^$/,$d' <<< "$out"; }
station --config="$c" results
[ "$status" -eq 0 ] || fail "results: status $status $err"
shown=$(last_results | awk 'NR > 1 { $2 = "T"; $3 = "S"; print }')
[ "$(head -n 1 <<< "$out")" = "PORT         TIME (UTC)               SERIAL               RESULT" ] ||
  fail "results heading: $(head -n 1 <<< "$out")"
expected="1-2 T S success on the simulated board
1-4 T S success on the simulated board, RAM image unstamped
1-5 T S failed on the simulated board (status 1): Couldn't write $lower/folder/morvane.iic to EEPROM
1-6 T S failed on the simulated board (status 1): Couldn't write $lower/folder/morvane.iic to EEPROM
1-7 T S failed on the simulated board (status 1): *** ERROR: EEPROM verification failed! ***
1-8 T S failed on the simulated board (status 1): the board at port 1-8 is already the instrument, with serial $first: left as it is (VELLAMOR_FINISHED=refuse)
1-9 T S success on the simulated board
1-10 T S success on the simulated board
1-11 T S success on the simulated board
1-12 T S success on the simulated board
1-13 T S success on the simulated board
1-14 T S success on the simulated board"
[ "$shown" = "$expected" ] || fail "results: $out"
# Each line shows its port's last record line: its time and serial.
last=$(awk -F '\t' '$2 == "1-8" { t = $1; s = $4 } END { print t, (s == "" ? "-" : s) }' log/record.tsv)
[ "$(awk '$1 == "1-8" { print $2, $3 }' <<< "$out")" = "$last" ] || fail "results 1-8: not the last line ($last): $out"
# Another record, named: one made elsewhere, with a field the run never
# reached.
printf '2026-12-22T09:30:00.125Z\t2-1\t\t\t\t\t\t\t\t\t\t\tNot found\t1\n' > other.tsv
station results other.tsv
[ "$(last_results | tail -n 1)" = "2-1          2026-12-22T09:30:00.125Z -                    failed (status 1): Not found" ] ||
  fail "named record: $out"
# A line of vellamor-board's, after the port's remaster, is its last line:
# shown as what it is, no remaster.
{
  printf '2026-12-22T09:30:00.125Z\t2-2\t\t5\t0x144\t0x150\ta.bix\t1\taa\tb.iic\t1\tbb\tsuccess\t0\tusb\t\t\t\tremaster\t0.1.0\n'
  printf '2026-12-22T10:30:00.125Z\t2-2\t5\t5\t0x144\t\ta.bix\t1\taa\tkept.iic\t8192\tcc\tsuccess\t0\tusb\t\t\t\twrite\t0.1.0\n'
  printf '2026-12-22T11:30:00.125Z\t2-3\t5\t5\t0x144\t\ta.bix\t1\taa\tkept.iic\t8192\tcc\tEEPROM write failure\t1\tusb\t\t6\t\twrite\t0.1.0\n'
} > writes.tsv
station results writes.tsv
[ "$(last_results | tail -n 2)" = "2-2          2026-12-22T10:30:00.125Z 5                    no remaster: write with vellamor-board, done
2-3          2026-12-22T11:30:00.125Z 5                    no remaster: write with vellamor-board, failed (status 1): EEPROM write failure" ] ||
  fail "a write's line: $out"
# A record that went through another system's editor, its lines ending in
# CR LF: each line is read as the line it is.
sed 's/$/\r/' log/record.tsv > crlf.tsv
station results crlf.tsv
[ "$(last_results | awk 'NR > 1 { $2 = "T"; $3 = "S"; print }')" = "$expected" ] || fail "CR LF record: $out"
station results "$work/no.tsv"
[ "$status" -eq 1 ] && [ "$err" = "vellamor-station: no record $work/no.tsv (a readable file)" ] ||
  fail "no record: $status $err"
station results a b
[ "$status" -eq 2 ] || fail "two records: status $status"

## Ctrl-C during a run started by hand: the run gets it and ends as an
## interrupted run ends, its report so far is kept, and the station says so.
## The run is held in its serial stage by a lock on station.txt.
config "$c"
rm -rf folder/vellamor-sim
before=$(wc -l < log/record.tsv)
# Held by a process of its own, which nothing here inherits.
(
  exec 9< folder/station.txt
  flock 9
  exec sleep 60
) > /dev/null 2>&1 &
holder=$!
for ((i = 0; i < 100; i++)); do flock -n folder/station.txt true || break; sleep 0.05; done
# Job control: the station gets a process group of its own, with SIGINT
# not ignored, as at a terminal.
set -m
"$station" --config="$c" run 1-2 > interrupted.out 2> interrupted.err &
run=$!
set +m
for ((i = 0; i < 200; i++)); do grep -q VELLAMOR interrupted.out && break; sleep 0.05; done
grep -q VELLAMOR interrupted.out || fail "interrupted: the run did not start: $(cat interrupted.out interrupted.err)"
sleep 0.2
kill -INT -- -"$run"
for ((i = 0; i < 100; i++)); do kill -0 "$run" 2> /dev/null || break; sleep 0.05; done
kill "$holder"
wait "$run"
status=$?
[ "$status" -eq 130 ] || fail "interrupted: status $status"
[ "$(tail -n 1 interrupted.err)" = "vellamor-station: board at 1-2: no record of the run (vellamor ended with status 130, interrupted by SIGINT)" ] ||
  fail "interrupted: $(cat interrupted.err)"
[ "$(head -n 3 interrupted.out | tail -n 1)" = "_______________________________________________________________________________" ] ||
  fail "interrupted: the report is lost: $(cat interrupted.out)"
grep -q success interrupted.out && fail "interrupted: $(cat interrupted.out)"
# Had the run gone on once the lock was free, its board would have been
# written back.
sleep 1
[ "$(wc -l < log/record.tsv)" -eq "$before" ] && [ ! -e folder/vellamor-sim/eeprom-1-2.bin ] ||
  fail "interrupted: the run went on"

## A bare chip (a board whose EEPROM holds no boot image) is remastered at
## a port that rescue_ports names, and left alone at any other, where no
## run starts; each run keeps the board's EEPROM where backup says (a dry
## run in the simulated board's folder, apart from the real boards'), and
## its line says where.
erased=$(head -c 8192 /dev/zero | tr '\0' '\377' | base64 -w 0)
config "$c" "backup=$work/kept" "rescue_ports=1-3 1-9"
mkdir -p kept
rm -rf folder/vellamor-sim && mkdir folder/vellamor-sim
for port in 1-3 1-4; do base64 -d <<< "$erased" > "folder/vellamor-sim/eeprom-$port.bin"; done
station --config="$c" check
[ "$status" -eq 0 ] || fail "rescue: check: $status $err"
grep -qxF "EEPROMs kept in $work/folder/vellamor-sim/eeproms (the dry run's, apart)" <<< "$out" &&
  grep -qxF 'bare chips at   1-3 1-9' <<< "$out" || fail "rescue: check: $out"
station --config="$c" run 1-3
told=$(tail -n 1 <<< "$out")
[ "$status" -eq 0 ] &&
  [[ $told =~ ^board\ at\ 1-3,\ serial\ [0-9.]+:\ success\ on\ the\ simulated\ board\;\ the\ EEPROM\ as\ it\ was\ is\ kept\ as\ (noserial_1-3_[0-9]{8}T[0-9]{6}Z\.iic)$ ]] ||
  fail "rescue at a rescue port: $status $told $err"
kept=${BASH_REMATCH[1]:-}
[ "$(lines_of 1-3 | tail -n 1 | cut -f 16)" = "$kept" ] || fail "rescue: the record's backup: $(lines_of 1-3 | tail -n 1)"
[ "$(base64 -w 0 < "folder/vellamor-sim/eeproms/$kept")" = "$erased" ] || fail "rescue: the kept EEPROM is not the bare chip's"
[ -z "$(ls kept)" ] || fail "rescue: the dry run kept an EEPROM among the real boards': $(ls kept)"
grep -q 'holds no boot image' <<< "$err" || fail "rescue: the run did not say it found the bare chip: $err"
trace_lines=$(wc -l < folder/vellamor-sim/trace.log)
station --config="$c" run 1-4
[ "$status" -eq 0 ] && [ -z "$out" ] &&
  [ "$(tail -n 1 <<< "$err")" = "vellamor-station: board at 1-4: the bare chip 04b4:8613 (no boot image in its EEPROM): left alone, since rescue_ports does not name 1-4" ] ||
  fail "rescue at another port: $status $out $err"
[ "$(base64 -w 0 < folder/vellamor-sim/eeprom-1-4.bin)" = "$erased" ] || fail "rescue at another port: it was written"
[ "$(wc -l < folder/vellamor-sim/trace.log)" -eq "$trace_lines" ] || fail "rescue at another port: a run reached the board"
# What stands at the port is read from the bus before anything runs: each
# run is told whether it may take a bare chip. The command here is a
# stand-in beside the station that says what it was told.
mkdir -p stand-in
cp "$station" stand-in/vellamor-station
printf '#!/bin/sh\nenv > "%s/stand-in.env"\n' "$work" > stand-in/vellamor
chmod +x stand-in/vellamor
config "$c" "rescue_ports=1-3"
while IFS='|' read -r port expected; do
  rm -f stand-in.env
  out=$(stand-in/vellamor-station --config="$c" run "$port" 2>&1)
  if [ "$expected" = none ]; then
    [ ! -e stand-in.env ] || fail "bare chip at $port: a run was started"
    [ "$(tail -n 1 <<< "$out")" = "vellamor-station: board at $port: the bare chip 04b4:8613 (no boot image in its EEPROM): left alone, since rescue_ports does not name $port" ] ||
      fail "bare chip at $port: $out"
  else
    grep -qx "VELLAMOR_BARE_CHIP=$expected" stand-in.env 2> /dev/null || fail "run at $port: not told VELLAMOR_BARE_CHIP=$expected"
  fi
done << 'EOF'
1-4|none
1-3|take
1-5|refuse
EOF

[ "$failures" -eq 0 ] && echo "station: all cases pass"
[ "$failures" -eq 0 ]
