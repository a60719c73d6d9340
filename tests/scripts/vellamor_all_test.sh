#!/usr/bin/env bash
# The built vellamor-all against the simulated board: the boards are found
# on the simulated bus, as the runs' carrier has them, each run pinned to
# one of the simulated ports 1-1 .. 1-N, made by the vellamor beside it.
#   tests/scripts/vellamor_all_test.sh VELLAMOR_BINARY VELLAMOR_ALL EXAMPLES_FOLDER
set -uo pipefail
binary=$1 script=$2 examples=$3
work=$(mktemp -d)
# Runs still at their gate are let go before the folder goes.
trap 'for gate in "$work"/gate-*/; do touch "$gate"open.1-{1,2,3}; done 2> /dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1
cp "$examples/morvane.bix" "$examples/morvane.iic" .
head -c 200 /dev/zero > blank.bix
echo 7 > station.txt
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# remaster_all REPORTS BIX BOARDS [OPTION...]: the batch on BOARDS
# simulated boards (state in SIM, default sim, runs started by COMMAND,
# default the vellamor beside the batch); sets `out` and `status`. An empty REPORTS leaves the batch its
# default folder. It takes finished boards, with a new serial, unless
# FINISHED gives its option (empty: none): a board a batch here remastered
# is found as the instrument by the next.
remaster_all() {
  local reports=$1 bix=$2 boards=$3
  shift 3
  # shellcheck disable=SC2086 # an empty FINISHED is no argument
  out=$(env -u VELLAMOR_COMMAND ${reports:+REPORTS="$reports"} ${COMMAND:+VELLAMOR_COMMAND="$COMMAND"} \
    VELLAMOR_BOARD=sim VELLAMOR_SIM="boards=$boards,wait=0" VELLAMOR_SIM_DIR="${SIM:-sim}" VELLAMOR_RECORD=station.tsv \
    "$script" ${FINISHED---finished=renew} "$bix" morvane.iic "$@" 2> "${reports:-default}.stderr")
  status=$?
}

# fingerprint FOLDER: names and contents of its files, to tell whether a
# batch touched them.
fingerprint() { (cd "$1" && find . -type f -exec sha256sum {} + | LC_ALL=C sort); }

# Three boards of the maker's.
remaster_all all morvane.bix 3
[ "$status" -eq 0 ] || fail "three boards: status $status"
[ "$(grep -c ' done      serial ' <<< "$out")" -eq 3 ] || fail "three boards: $out"
for port in 1-1 1-2 1-3; do
  grep -q "^$port  *done      serial " <<< "$out" || fail "no summary line for $port"
  grep -q 'Remaster successful.$' "all/$port.txt" || fail "$port: report is not a success"
  [ "$(cut -f 2 "all/$port.tsv")" = "$port" ] || fail "$port: the run was not pinned there"
done
reports=(all/*.txt)
[ ${#reports[@]} -eq 3 ] || fail "three boards: reports ${reports[*]}"
[ "$(tail -n 1 <<< "$out")" = "3 of 3 boards remastered; reports in all" ] || fail "total: $out"
serials=$(grep -o 'serial .*' <<< "$out" | sort -u | wc -l)
[ "$serials" -eq 3 ] || fail "serials not distinct: $out"
[ "$(wc -l < station.tsv)" -eq 3 ] || fail "station record has not three lines"

# A serial given on the command line would be stamped on every board: each
# spelling the command accepts is refused before any board is touched.
n=0
for option in /ser=A1 -ser=A1 /SER:A1 -Ser:A1 /sEr= -SER:; do
  n=$((n + 1))
  before=$(fingerprint sim)
  remaster_all "ser$n" morvane.bix 3 -OPT:rev2 "$option"
  [ "$status" -eq 2 ] || fail "$option: status $status"
  [ -z "$out" ] || fail "$option: $out"
  [ "$(cat "ser$n.stderr")" = "vellamor-all: $option would give every board the same serial; leave it out, and each run makes its own" ] ||
    fail "$option: $(cat "ser$n.stderr")"
  [ ! -e "ser$n" ] || fail "$option: a reports folder was made"
  [ "$(fingerprint sim)" = "$before" ] || fail "$option: a board was run"
done
[ "$(wc -l < station.tsv)" -eq 3 ] || fail "a refused batch wrote to the station record"
# Other options still go to every run. Each simulated board kept its own
# EEPROM, so each is found as the instrument with the serial it got.
remaster_all opt morvane.bix 3 -OPT:rev2
[ "$status" -eq 0 ] || fail "/opt: status $status"
[ "$(grep -c ' done      serial .* rev2$' <<< "$out")" -eq 3 ] || fail "/opt: $out"
for port in 1-1 1-2 1-3; do
  [ "$(cut -f 3 "opt/$port.tsv")" = "$(cut -f 4 "all/$port.tsv")" ] ||
    fail "$port was found as $(cut -f 3 "opt/$port.tsv"), not as $(cut -f 4 "all/$port.tsv")"
done

# A given folder that holds reports, or that another batch holds, is
# refused, and left as it is; one without reports is used.
before=$(fingerprint all)
trace_lines=$(wc -l < sim/trace.log)
remaster_all all morvane.bix 3
[ "$status" -eq 2 ] || fail "reports folder reused: status $status"
[ "$(cat all.stderr)" = "vellamor-all: REPORTS: all already holds reports; give a new folder" ] ||
  fail "reports folder reused: $(cat all.stderr)"
[ "$(fingerprint all)" = "$before" ] || fail "reports folder reused: its reports changed"
[ "$(wc -l < sim/trace.log)" -eq "$trace_lines" ] || fail "reports folder reused: a board was run"
mkdir -p held
exec {held}< held
flock -n "$held"
remaster_all held morvane.bix 3
[ "$status" -eq 2 ] || fail "reports folder held: status $status"
[ "$(cat held.stderr)" = "vellamor-all: REPORTS: held is in use by another batch; give a new folder" ] ||
  fail "reports folder held: $(cat held.stderr)"
exec {held}<&-
mkdir -p notes && echo "bench 3" > notes/station-notes.txt
remaster_all notes morvane.bix 3
[ "$status" -eq 0 ] || fail "folder without reports: status $status: $(cat notes.stderr)"

# Two batches started in the same second each get a reports folder of
# their own: with the default folder of every second about now taken
# already, as by batches before them, both start in the same taken second
# and each makes one of its own beside it.
now=$(date -u +%s)
for ((t = now - 2; t <= now + 30; t++)); do mkdir "remaster-$(date -u -d "@$t" +%Y%m%dT%H%M%SZ)"; done
SIM=sim-a remaster_all "" morvane.bix 3 > /dev/null &
SIM=sim-b remaster_all "" morvane.bix 3 > /dev/null &
wait
folders=(remaster-*Z-*)
[ ${#folders[@]} -eq 2 ] || fail "same second: reports folders ${folders[*]}"
for folder in "${folders[@]}"; do
  [ "$(cat "$folder"/*.tsv | wc -l)" -eq 3 ] || fail "same second: $folder has not three records"
  for port in 1-1 1-2 1-3; do
    [ "$(head -c 1 "$folder/$port.txt" | od -An -tx1)" = " 5f" ] || fail "same second: $folder/$port.txt begins with $(head -c 8 "$folder/$port.txt" | od -An -tx1)"
  done
done

# Finished boards: by default one that presents the instrument's pair is
# left alone, and so is one that its run finds finished at a maker's port;
# asked, it is remastered with a new serial or with its own.
VELLAMOR_PORT=1-2 VELLAMOR_BOARD=sim VELLAMOR_SIM=boards=2,wait=0 VELLAMOR_SIM_DIR=sim-finished \
  "$binary" morvane.bix morvane.iic /ser=OLD < /dev/null > finishing.txt 2>&1 || fail "the board to finish: $(cat finishing.txt)"
finished_board=$(fingerprint sim-finished | grep eeprom-1-2)
SIM=sim-finished FINISHED='' remaster_all fin-left morvane.bix 2
[ "$status" -eq 0 ] || fail "finished left alone: status $status: $out"
grep -q '^1-1  *done      serial ' <<< "$out" || fail "finished left alone: the maker's board: $out"
grep -q '^1-2  *left      already the instrument$' <<< "$out" || fail "finished left alone: $out"
[ "$(tail -n 2 <<< "$out")" = "1 of 1 boards remastered; reports in fin-left
1 finished boards left alone; --finished=renew or --finished=keep takes them" ] || fail "finished left alone: total: $out"
[ ! -e fin-left/1-2.txt ] || fail "finished left alone: it was run"
[ "$(fingerprint sim-finished | grep eeprom-1-2)" = "$finished_board" ] || fail "finished left alone: its EEPROM changed"
# A finished board put at a maker's port after the batch looked (a stand-in
# command puts one there before it runs vellamor): its run leaves it alone.
cp sim-finished/eeprom.bin finished-eeprom.bin
head -c 8192 /dev/zero | tr '\0' '\377' > erased-eeprom.bin
# swapping_vellamor: before the run at the port SWAP, the board there is
# one whose EEPROM is SWAP_EEPROM; the run at the port GONE finds no board
# there (the simulated bus ends before it).
cat > swapping_vellamor << EOF
#!/usr/bin/env bash
# The first board's EEPROM is eeprom.bin, every other's named by its port.
file=eeprom-\$VELLAMOR_PORT.bin
[ "\$VELLAMOR_PORT" != 1-1 ] || file=eeprom.bin
[ "\$VELLAMOR_PORT" != "\${SWAP:-}" ] || cp "\$SWAP_EEPROM" "\$VELLAMOR_SIM_DIR/\$file"
[ "\$VELLAMOR_PORT" != "\${GONE:-}" ] || export VELLAMOR_SIM=boards=\$((\${VELLAMOR_PORT#1-} - 1)),wait=0
exec "$binary" "\$@"
EOF
chmod +x swapping_vellamor
# 1-1, remastered above, is a new board of the maker's again when the batch looks.
rm sim-finished/eeprom.bin
SWAP=1-1 SWAP_EEPROM=finished-eeprom.bin COMMAND=$work/swapping_vellamor SIM=sim-finished FINISHED='' \
  remaster_all fin-race morvane.bix 2
[ "$status" -eq 1 ] || fail "finished at a maker's port: status $status: $out"
grep -q '^1-1  *failed    the board at port 1-1 is already the instrument, with serial .*: left as it is (VELLAMOR_FINISHED=refuse)$' <<< "$out" ||
  fail "finished at a maker's port: $out"
SIM=sim-finished FINISHED=--finished=keep remaster_all fin-keep morvane.bix 2
[ "$status" -eq 0 ] || fail "finished kept: status $status: $out"
grep -q '^1-2  *done      serial OLD$' <<< "$out" || fail "finished kept: $out"
SIM=sim-finished remaster_all fin-renew morvane.bix 2
[ "$status" -eq 0 ] || fail "finished renewed: status $status: $out"
grep -q '^1-2  *done      serial [0-9.]*$' <<< "$out" || fail "finished renewed: $out"
grep -q 'serial OLD$' <<< "$out" && fail "finished renewed: it kept its serial: $out"
# --finished is what the runs get, whatever VELLAMOR_FINISHED the batch's
# own environment holds.
VELLAMOR_FINISHED=bogus SIM=sim-finished FINISHED=--finished=keep remaster_all fin-env morvane.bix 2
[ "$status" -eq 0 ] || fail "VELLAMOR_FINISHED beside --finished: status $status: $(cat fin-env.stderr)"
[ "$(grep -c ' done      serial ' <<< "$out")" -eq 2 ] || fail "VELLAMOR_FINISHED beside --finished: $out"
# Finished boards alone are no batch.
SIM=sim-finished FINISHED='' remaster_all fin-only morvane.bix 2
[ "$status" -eq 1 ] || fail "only finished boards: status $status"
[ "$(cat fin-only.stderr)" = "vellamor-all: no board to remaster: 1-1 1-2 already the instrument (--finished=renew or --finished=keep takes them)" ] ||
  fail "only finished boards: $(cat fin-only.stderr)"
FINISHED=--finished=maybe remaster_all fin-bad morvane.bix 2
[ "$status" -eq 2 ] || fail "--finished=maybe: status $status"
grep -q '^usage: vellamor-all \[--finished=refuse|renew|keep\] ' fin-bad.stderr || fail "--finished=maybe: $(cat fin-bad.stderr)"

# A bare chip is never run: not where the bus has one, and not where one
# stands by the time the run connects at a maker's port (1-3, put there by
# the stand-in command). With VELLAMOR_BACKUP each run keeps its board's
# EEPROM, and the summary says where.
mkdir -p sim-bare kept-all
cp erased-eeprom.bin sim-bare/eeprom-1-2.bin
SWAP=1-3 SWAP_EEPROM=erased-eeprom.bin COMMAND=$work/swapping_vellamor VELLAMOR_BACKUP=kept-all SIM=sim-bare \
  remaster_all bare morvane.bix 3
[ "$status" -eq 1 ] || fail "bare chips: status $status: $out"
grep -q '^1-1  *done      serial [0-9.]*; the EEPROM as it was is kept as SIM00001_1-1_[0-9]\{8\}T[0-9]\{6\}Z\.iic$' <<< "$out" ||
  fail "bare chips: the maker's board: $out"
grep -q '^1-2 ' <<< "$out" && fail "bare chips: the bare chip sysfs lists was run: $out"
grep -q '^1-3  *failed    Not found$' <<< "$out" || fail "bare chips: the one at a maker's port: $out"
[ "$(ls kept-all)" = "$(cut -f 16 bare/1-1.tsv)" ] || fail "bare chips: kept $(ls kept-all), the record says $(cut -f 16 bare/1-1.tsv)"
for port in 1-2 1-3; do
  cmp -s "sim-bare/eeprom-$port.bin" sim-bare/eeprom-1-2.bin || fail "bare chips: $port was written"
done

# Ctrl-C while the runs go on: the batch says it waits, lets every run end
# and prints its summary, with a status that says it was interrupted; a
# hang-up and a termination likewise. The runs here wait at a gate of their
# port, so that they are surely under way.
cat > gated_vellamor << EOF
#!/usr/bin/env bash
: > "$work/\$GATE/started.\$VELLAMOR_PORT"
for ((i = 0; i < 600; i++)); do [ -e "$work/\$GATE/open.\$VELLAMOR_PORT" ] && break; sleep 0.05; done
exec "$binary" "\$@"
EOF
chmod +x gated_vellamor
# until_true CONDITION...: polls it for at most five seconds.
until_true() {
  for ((i = 0; i < 100; i++)); do "$@" && return 0; sleep 0.05; done
  return 1
}
# interrupted SIGNAL STATUS: the batch on three gated boards, SIGNAL sent to
# its process group (as a terminal sends Ctrl-C) once the runs are under way
# and twice more while the last one goes on.
interrupted() {
  local signal=$1 expected=$2 gate=gate-$1 batch
  mkdir -p "$gate"
  # Job control: the batch gets a process group of its own, with SIGINT
  # not ignored, as in a terminal.
  set -m
  GATE=$gate REPORTS=$gate VELLAMOR_COMMAND=$work/gated_vellamor VELLAMOR_BOARD=sim \
    VELLAMOR_SIM=boards=3,wait=0 VELLAMOR_SIM_DIR=sim-$gate "$script" --finished=renew morvane.bix morvane.iic > "$gate.out" 2> "$gate.stderr" &
  batch=$!
  set +m
  until_true test -e "$gate/started.1-1" -a -e "$gate/started.1-2" -a -e "$gate/started.1-3" ||
    fail "$signal: the runs did not start"
  kill -"$signal" -- -"$batch"
  until_true test -s "$gate.stderr" || fail "$signal: nothing said"
  touch "$gate/open.1-1" "$gate/open.1-2"
  until_true test -s "$gate/1-1.tsv" -a -s "$gate/1-2.tsv" || fail "$signal: runs 1-1 and 1-2 did not end"
  kill -"$signal" -- -"$batch" 2> /dev/null
  kill -"$signal" -- -"$batch" 2> /dev/null
  sleep 0.2
  kill -0 "$batch" 2> /dev/null || fail "$signal: the batch ended while its runs went on"
  [ ! -s "$gate.out" ] || fail "$signal: summed up while 1-3 went on: $(cat "$gate.out")"
  touch "$gate/open.1-3"
  wait "$batch"
  status=$?
  [ "$status" -eq "$expected" ] || fail "$signal: status $status"
  [ "$(sort -u "$gate.stderr")" = 'vellamor-all: interrupted: waiting for the runs under way to finish' ] ||
    fail "$signal: $(cat "$gate.stderr")"
  [ "$(tail -n 1 "$gate.out")" = "3 of 3 boards remastered; reports in $gate" ] || fail "$signal: $(cat "$gate.out")"
  for port in 1-1 1-2 1-3; do
    grep -q 'Remaster successful.$' "$gate/$port.txt" || fail "$signal: $port was not finished"
  done
}
interrupted INT 130
interrupted HUP 129
interrupted TERM 143

# A board gone from its port by the time its run connects fails, and so
# does the whole batch.
GONE=1-3 COMMAND=$work/swapping_vellamor SIM=sim-missing remaster_all missing morvane.bix 3
[ "$status" -eq 1 ] || fail "board missing: status $status"
grep -q '^1-3  *failed    Not found$' <<< "$out" || fail "board missing: $out"
[ "$(tail -n 1 <<< "$out")" = "2 of 3 boards remastered; reports in missing" ] || fail "total: $out"


# Runs that succeed with an unstamped image do not count as remastered.
remaster_all blank blank.bix 3
[ "$status" -eq 1 ] || fail "unstamped: status $status"
[ "$(grep -c ' unstamped RAM image none, EEPROM image 0x150$' <<< "$out")" -eq 3 ] || fail "unstamped: $out"

# A record line that is no remaster's (vellamor-board writes them) is not
# counted as one, whatever its status; a run here that left such a line.
cat > writing_vellamor << 'EOF'
#!/usr/bin/env bash
printf 'T\t%s\t\t\t0x144\t\ta.bix\t1\taa\tb.iic\t1\tbb\tsuccess\t0\tsimulated\t\t\t\twrite\t0.1.0\n' "$VELLAMOR_PORT" \
  >> "$VELLAMOR_RECORD"
EOF
chmod +x writing_vellamor
out=$(REPORTS=writes VELLAMOR_BOARD=sim VELLAMOR_SIM=boards=3,wait=0 VELLAMOR_SIM_DIR=sim-writes \
  VELLAMOR_COMMAND=$work/writing_vellamor "$script" --finished=renew morvane.bix morvane.iic 2> writes.stderr)
status=$?
[ "$status" -eq 1 ] || fail "a write's line: status $status"
[ "$(grep -c ' failed    no remaster: a line of write$' <<< "$out")" -eq 3 ] || fail "a write's line: $out"
[ "$(tail -n 1 <<< "$out")" = "0 of 3 boards remastered; reports in writes" ] || fail "a write's line: $out"

# An EEPROM image that would leave every board a bare chip (its byte 0 is
# no 0xC2), or lose it (a record the loader cannot read), is refused before
# the first run, the boards and the record as they were; --unbootable runs
# it all the same, and each run says what the chip makes of it.
{ printf '\000'; tail -c +2 morvane.iic; } > nohdr.iic
{ printf '\302\264\004\023\206\000\000\004\177\377\000\000'; head -c 100 /dev/zero; } > broken.iic
bare_fate="starts no firmware: no boot image: the chip comes up as the bare chip 04b4:8613"
lost_fate="would lose the board: the chip never comes up: the record at offset 0x0008 is 32767 bytes long, and the loader reads a length of 10 bits, 1023 at most"
for image in nohdr broken; do
  fate=$bare_fate
  [ "$image" = broken ] && fate=$lost_fate
  before=$(fingerprint sim)
  lines=$(wc -l < station.tsv)
  out=$(REPORTS="unbootable-$image" VELLAMOR_BOARD=sim VELLAMOR_SIM=boards=3,wait=0 VELLAMOR_SIM_DIR=sim \
    VELLAMOR_RECORD=station.tsv "$script" --finished=renew morvane.bix "$image.iic" 2> "unbootable-$image.stderr")
  status=$?
  [ "$status" -eq 1 ] || fail "$image.iic: status $status: $out"
  [ -z "$out" ] || fail "$image.iic: $out"
  [ "$(cat "unbootable-$image.stderr")" = "vellamor-all: the EEPROM image $image.iic $fate; --unbootable runs it all the same; no board was run" ] ||
    fail "$image.iic: $(cat "unbootable-$image.stderr")"
  [ ! -e "unbootable-$image" ] || fail "$image.iic: a reports folder was made"
  [ "$(fingerprint sim)" = "$before" ] || fail "$image.iic: a board was run"
  [ "$(wc -l < station.tsv)" -eq "$lines" ] || fail "$image.iic: the record grew"
done
out=$(REPORTS=unbootable-told VELLAMOR_BOARD=sim VELLAMOR_SIM=boards=2,wait=0 VELLAMOR_SIM_DIR=sim-told \
  "$script" --unbootable --finished=renew morvane.bix nohdr.iic 2> unbootable-told.stderr)
status=$?
[ "$status" -eq 0 ] || fail "--unbootable: status $status: $out $(cat unbootable-told.stderr)"
for port in 1-1 1-2; do
  grep -qx "vellamor: the EEPROM image nohdr.iic starts no firmware when the board powers up: no boot image: the chip comes up as the bare chip 04b4:8613" \
    "unbootable-told/$port.err" || fail "--unbootable: $port did not say what the chip makes of it"
done

# A record the batch cannot append to ends it before the first run.
before=$(fingerprint sim)
out=$(REPORTS=no-record VELLAMOR_BOARD=sim VELLAMOR_SIM=boards=3,wait=0 VELLAMOR_SIM_DIR=sim \
  VELLAMOR_RECORD=no-folder/station.tsv "$script" --finished=renew morvane.bix morvane.iic 2> no-record.stderr)
status=$?
[ "$status" -eq 1 ] || fail "no record: status $status: $out"
[ "$(cat no-record.stderr)" = "vellamor-all: VELLAMOR_RECORD: cannot write the record no-folder/station.tsv: No such file or directory; no board was run" ] ||
  fail "no record: $(cat no-record.stderr)"
[ ! -e no-record ] || fail "no record: a reports folder was made"
[ "$(fingerprint sim)" = "$before" ] || fail "no record: a board was run"

# No board at all: the batch says what it looked for.
remaster_all none morvane.bix 0
[ "$status" -eq 1 ] || fail "no boards: status $status"
[ "$(cat none.stderr)" = "vellamor-all: no board found: no USB device presents 16d0:05b4 or 151f:0023" ] ||
  fail "no boards: $(cat none.stderr)"

[ "$failures" -eq 0 ] && echo "vellamor-all: all cases pass"
[ "$failures" -eq 0 ]
