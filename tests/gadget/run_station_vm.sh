#!/usr/bin/env bash
# The hands-free station through a real Linux kernel and a real systemd: a
# QEMU guest with systemd as its init, udev, the journal, and vellamor as
# `cmake --install` puts it (the unit, both udev rules, the station command
# and its example configuration), plugs gadget boards one after another
# (tests/gadget/station_proof.sh) and sends back what the station made.
# Judged here:
# - without /etc/vellamor/station.conf a board plugged in is left alone, and
#   the journal says so;
# - each board of the board maker's is remastered by its own unit instance,
#   two of them side by side; the record holds one line per board with its
#   own serial, the one the board presents afterwards, and each unit's
#   journal tells that line, and no other board's;
# - a board that presents the instrument's pair starts no run: a finished
#   board plugged in, a remastered board coming back, the same board plugged
#   in again;
# - the runs keep their port locks in the folder systemd-tmpfiles made at
#   boot, where a technician's run by hand on a board the station is
#   remastering stops at its lock;
# - a board pulled out in the middle of its EEPROM write leaves a failed
#   record line; plugged in again at its port, which rescue_ports names, it
#   comes back through the kernel as the bare chip 04B4:8613 and is
#   remastered; the next board on that port is done as usual; a bare chip at
#   a port not named starts no run, and the journal says so;
# - every run that reaches its EEPROM write keeps the EEPROM as it was in
#   /var/lib/vellamor/eeproms (backup= of the example configuration), and
#   the journal line and the record name the file;
# - a board pulled out as its loaded firmware re-enumerates, with a finished
#   board plugged in at its port meanwhile: nothing is written to the
#   finished board, and the record line and the journal say the run failed
#   on another board;
# - a line of stations: each board's result is one structured entry in the
#   journal, which systemd-journal-upload sends to systemd-journal-remote
#   (the collector, on the same guest, over plain HTTP on a local port, as
#   the test setup); a second machine with the same station number is a
#   unit whose journal namespace's journald reads another machine ID, its
#   journal uploaded too. The collector holds one entry per board, and
#   `vellamor-station results --journal-dir` reads them and warns of the
#   station number on two machines; its page (--html), opened in headless
#   Chromium, shows the same numbers as its --tsv view.
#
#   tests/gadget/run_station_vm.sh BUILD_DIR [OUT_DIR]
#
# Exit status 0: as above; 1: not; 77: skipped, with the reason on standard
# error (no QEMU, no kernel, no systemd to copy).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run_station_vm.sh BUILD_DIR [OUT_DIR]}" && pwd)
out=${2:-$build/vm_station}
# shellcheck disable=SC2034 # read by vm_guest.sh
vm_need_systemd=1
# shellcheck source=tests/gadget/vm_guest.sh
source "$here/vm_guest.sh"

gadget=$build/tests/gadget/board_gadget
[ -x "$build/vellamor" ] && [ -x "$gadget" ] || { echo "run-vm: no vellamor or board_gadget in $build" >&2; exit 1; }
vm_find_deps
# Six UDCs: a board pulled out, itself again and the next one share the
# fourth; the board replaced by a finished one and the bare chip after it
# have the fifth, the line's second machine's board the last.
udcs=6

rm -rf "$out" && mkdir -p "$out"
root=$out/root
# The guest's tree is merged, as Debian's is: /bin, /lib... lead into /usr.
mkdir -p "$root/usr/bin" "$root/usr/sbin" "$root/usr/lib" "$root/usr/lib64" "$root/busybox" "$root/etc" "$root/proof"
for d in bin sbin lib lib64; do ln -s "usr/$d" "$root/$d"; done
cp "$here/station_init.sh" "$root/init"
cp "$busybox" "$root/busybox/busybox"
cp "$here/station_proof.sh" "$here/sandbox_probe.sh" "$root/proof/"
echo "$udcs" > "$root/proof/udcs"
vm_copy_modules "$root/modules"

# vellamor as installed for the prefix /usr.
DESTDIR=$root cmake --install "$build" --prefix /usr > /dev/null
cp "$gadget" "$root/usr/bin/"
mkdir -p "$root/proof/images"
cp "$here/../../examples/morvane.bix" "$root/proof/images/firmware.bix"
cp "$here/../../examples/morvane.iic" "$root/proof/images/firmware.iic"

# This machine's systemd, udev and the tools the station command and the
# proof use; busybox stands in for the rest, after them on the PATH.
programs=(/lib/systemd/systemd /lib/systemd/systemd-journald /lib/systemd/systemd-udevd
  /lib/systemd/systemd-journal-remote /lib/systemd/systemd-journal-upload)
for p in systemctl journalctl udevadm systemd-tmpfiles bash env stat realpath dirname mktemp tee tail cat sort \
  setsid setpriv mawk mkdir cp rm ls sleep cut grep head wc base64 basename awk sha256sum sed find timeout mv; do
  programs+=("$(command -v "$p")")
done
for p in "${programs[@]}"; do
  mkdir -p "$root$(dirname "$p")"
  cp -L "$p" "$root$p"
done
vm_copy_libraries "$root" "${programs[@]}" "$root/usr/bin/vellamor" "$root/usr/bin/vellamor-station" \
  "$root/usr/bin/vellamor-all" "$gadget"
units=$root/lib/systemd/system
mkdir -p "$units"
for u in /lib/systemd/system/*.target /lib/systemd/system/*.slice /lib/systemd/system/systemd-journald*.socket \
  /lib/systemd/system/systemd-journald.service /lib/systemd/system/systemd-journald@.service /lib/systemd/system/systemd-udevd*.socket \
  /lib/systemd/system/systemd-udevd.service /lib/systemd/system/systemd-udev-trigger.service \
  /lib/systemd/system/systemd-tmpfiles-setup.service; do
  [ -f "$u" ] && [ ! -L "$u" ] && cp "$u" "$units/"
done
# The lock folder made at boot from the installed tmpfiles.d line, as on a
# real station.
mkdir -p "$units/sysinit.target.wants"
ln -s ../systemd-tmpfiles-setup.service "$units/sysinit.target.wants/"
cat > "$units/vellamor-vm.target" << 'EOF'
[Unit]
Description=The station guest
Wants=vellamor-vm-proof.service
EOF
cat > "$units/vellamor-vm-proof.service" << 'EOF'
[Unit]
Description=The station's proof: boards plugged one after another
Wants=systemd-journald.service systemd-udevd.service systemd-udev-trigger.service
After=systemd-journald.service systemd-udevd.service systemd-udev-trigger.service

[Service]
Type=oneshot
Environment=PATH=/usr/bin:/usr/sbin:/busybox
ExecStart=/proof/station_proof.sh
EOF
# A technician in the board's group, for a run by hand beside the station's.
printf 'root:x:0:0:root:/root:/bin/bash\ntech:x:1000:1000:technician:/proof:/bin/bash\n' > "$root/etc/passwd"
printf 'root:x:0:\nplugdev:x:46:tech\ntech:x:1000:\nsystemd-journal:x:101:\n' > "$root/etc/group"
echo 5f8c0a6e2b7d4c1e9a3f6b2d8e4c7a10 > "$root/etc/machine-id"
# The second machine of the line, as its journald sees it.
echo 2b7d4c1e9a3f6b2d8e4c7a105f8c0a6e > "$root/proof/machine-id.second"
cp /etc/os-release "$root/etc/os-release" 2> /dev/null || cp /usr/lib/os-release "$root/etc/os-release"
# Root's files, whoever builds it: the station uses only files of root's.
(cd "$root" && find . | cpio -o -H newc -R 0:0 --quiet) | gzip -1 > "$out/initrd"

dir=$out/boot1
mkdir -p "$dir"
trap 'vm_stop_guests "$out"' EXIT
trap 'exit 1' TERM INT
vm_boot "$dir" "$out/initrd" 768M "systemd.unit=vellamor-vm.target systemd.show_status=1"
vm_unpack "$dir"
r=$dir/vm/station

failed=0
fault() {
  echo "run-vm: station: $*" >&2
  failed=1
}
grep '^fail ' "$dir/results" | sed 's/^/run-vm: station: guest: /' >&2 && failed=1
[ -f "$r/record.tsv" ] || { fault "no record from the guest (see $dir/console.log)"; exit 1; }
declare -A port=()
while read -r _ name p _; do port[$name]=$p; done < <(grep '^plug ' "$dir/results")

# lines PORT: the record lines of PORT.
lines() { awk -F '\t' -v p="$1" '$2 == p' "$r/record.tsv"; }
# told LINE: the result line the unit should have told for a record line.
told() {
  awk -F '\t' '{ print "board at " $2 ", serial " $4 ": " ($14 == "0" ? "success" : "failed (status " $14 "): " $13) \
    ($16 == "" ? "" : "; the EEPROM as it was is kept as " $16) }' <<< "$1"
}

# No configuration: nothing ran, and the journal says why.
grep -q 'ConditionPathExists=/etc/vellamor/station.conf' "$r/journal.noconf" ||
  fault "without a configuration the journal does not say why nothing ran: $(cat "$r/journal.noconf")"
grep -q 'Starting vellamor@\|: board at [^ ]*, serial ' "$r/journal.noconf" && fault "a board was run without a configuration"
grep -q 'is a station configuration$' "$r/check" || fault "vellamor-station check: $(cat "$r/check")"
# The station guide's set-up, as written: the package's folders, check, the
# dry run and its clearing.
[ "$(awk '{ print $1, $3, $4, $NF }' "$r/guide.folders")" = "drwxr-xr-x root root /var/lib/vellamor
drwxr-xr-x root root /var/lib/vellamor/eeproms
drwxr-xr-x root root /var/log/vellamor" ] || fault "the package's folders: $(cat "$r/guide.folders")"
grep -q 'is a station configuration$' "$r/guide.check" || fault "the guide's check: $(cat "$r/guide.check")"
grep -q '^vellamor-station: DRY RUN: ' "$r/guide.dry.check" &&
  grep -q 'is a station configuration for a DRY RUN on the simulated board$' "$r/guide.dry.check" ||
  fault "the guide's check of its dry run: $(cat "$r/guide.dry.check")"
grep -q '^board at 1-1, serial [0-9.]*: success on the simulated board; the EEPROM as it was is kept as ' \
  "$r/guide.dry.run" || fault "the guide's dry run: $(tail -n 3 "$r/guide.dry.run")"
[ ! -s "$r/guide.eeproms" ] || fault "the dry run kept EEPROMs among the real boards': $(cat "$r/guide.eeproms")"
[ "$(cat "$r/guide.record")" = 0 ] || fault "the dry run's record lines are not cleared: $(cat "$r/guide.record")"

# A record where the unit may not write: check says so, and the board
# plugged in is not run.
grep -q 'record: the unit may not write in /srv/vellamor' "$r/check.unwritable" ||
  fault "check of a record the unit may not write: $(cat "$r/check.unwritable")"
grep -q "board at ${port[r]}: not run" "$r/journal.r" || fault "a run without its record: $(cat "$r/journal.r")"
[ "$(cat "$r/identity.r")" = "151f:0023 BOARD-R" ] || fault "a run without its record touched the board: $(cat "$r/identity.r")"

# The unit's sandbox: it writes in the station folder, the record's and
# the lock folder, and in a /tmp and /var/tmp of its own; nowhere else.
grep -qx 'probe done' "$r/sandbox" || fault "the sandbox probe did not finish: $(tail -n 5 "$r/sandbox")"
writable=$(sed -n 's/^writable //p' "$r/sandbox")
for folder in /var/lib/vellamor /var/log/vellamor /run/vellamor /tmp /var/tmp; do
  grep -qx "$folder" <<< "$writable" || fault "the unit cannot write $folder"
done
elsewhere=$(grep -v -e '^/var/lib/vellamor\(/\|$\)' -e '^/var/log/vellamor\(/\|$\)' -e '^/run/vellamor\(/\|$\)' \
  -e '^/tmp\(/\|$\)' -e '^/var/tmp\(/\|$\)' <<< "$writable" || true)
[ -z "$elsewhere" ] || fault "the unit can write elsewhere: $(tr '\n' ' ' <<< "$elsewhere")"
for folder in /tmp /var/tmp; do
  grep -qx "marked $folder" "$r/sandbox" || fault "the probe could not mark $folder"
done
! grep -q vellamor-probe-mark "$r/sandbox.tmp" || fault "the unit's /tmp or /var/tmp is the machine's: $(cat "$r/sandbox.tmp")"
echo "run-vm: station: the unit may write: $(grep -c . <<< "$writable") paths, all in its own folders"

# The runs' port locks are in the folder made at boot, which root and the
# board's group share, none in the /run/lock that every user may write; a
# technician's run by hand on the board the station is remastering stops
# at its lock.
grep -qx '1770 root plugdev directory /run/vellamor' "$r/locks" || fault "the lock folder: $(cat "$r/locks")"
grep -q "^644 root root regular empty file /run/vellamor/vellamor-port-${port[a]}.lock$" "$r/locks" ||
  fault "no lock of ${port[a]}: $(cat "$r/locks")"
! grep -q 'vellamor-port-' <<< "$(sed -n '/^[^0-9]/p' "$r/locks")" || fault "a lock in /run/lock: $(cat "$r/locks")"
[ "$(cat "$r/hand")" = "vellamor: VELLAMOR_PORT: another run or program holds port ${port[a]} (lock file \
\"/run/vellamor/vellamor-port-${port[a]}.lock\")
status 1" ] || fault "a technician's run on the station's board: $(cat "$r/hand")"

# One record line per board, each with the serial the board presented at
# the start (its own) and the serial it presents now.
[ "$(wc -l < "$r/record.tsv")" -eq 7 ] || fault "the record has not 7 lines: $(cat "$r/record.tsv")"
[ "${port[d]}" = "${port[e]}" ] && [ "${port[d]}" = "${port[d_again]}" ] ||
  fault "the boards after the pulled one are not on its port"
expect() {  # NAME PORT_LINE_INDEX STATUS [FIRST_SERIAL]
  local name=$1 line
  line=$(lines "${port[$name]}" | sed -n "$2p")
  [ -n "$line" ] || { fault "$name: no record line at ${port[$name]}"; return; }
  [ "$(cut -f 3 <<< "$line")" = "${4-BOARD-${name^^}}" ] || fault "$name: the record line is another board's: $line"
  [ "$(cut -f 14 <<< "$line")" = "$3" ] || fault "$name: status is not $3: $line"
  if [ "$3" = 0 ]; then
    [ "$(cat "$r/identity.$name")" = "16d0:05b4 $(cut -f 4 <<< "$line")" ] ||
      fault "$name: presents $(cat "$r/identity.$name"), not the instrument with the recorded serial"
  else
    [ -n "$(cut -f 13 <<< "$line")" ] || fault "$name: a failed line without outcome: $line"
  fi
}
expect a 1 0
expect b 1 0
expect d 1 1
expect d_again 2 0 ""
expect e 3 0
expect f 1 1
# The board pulled out came back as the bare chip, and was remastered.
[ "$(cat "$r/identity.d_again.plugged")" = "04b4:8613 " ] ||
  fault "d plugged in again: the kernel has $(cat "$r/identity.d_again.plugged"), not the bare chip"
grep -q 'holds no boot image' "$r/journal.d_again" || fault "d plugged in again: the run did not say it found the bare chip"
# The bare chip at a port not named: no run, said, its EEPROM as it was.
[ "$(cat "$r/identity.g")" = "04b4:8613 " ] || fault "g: the kernel has $(cat "$r/identity.g"), not the bare chip"
grep -q "board at ${port[g]}: the bare chip 04b4:8613 (no boot image in its EEPROM): left alone, since rescue_ports does not name ${port[g]}" \
  "$r/journal.g" || fault "g: the journal does not say it was left alone: $(cat "$r/journal.g")"
[ "$(lines "${port[g]}" | wc -l)" -eq 1 ] || fault "g: the bare chip at a port not named was run: $(lines "${port[g]}")"
cmp -s "$r/eeprom.g.before" "$r/eeprom.g" || fault "g: its EEPROM changed"
# The EEPROMs kept: one file for each run that reached its EEPROM write,
# as its record line names it.
kept=$(awk -F '\t' '$16 != "" { print $16 }' "$r/record.tsv" | sort)
[ "$(sort "$r/eeproms")" = "$kept" ] && [ "$(grep -c . <<< "$kept")" -eq 6 ] ||
  fault "the EEPROMs kept: $(tr '\n' ' ' < "$r/eeproms"), the record names: $(tr '\n' ' ' <<< "$kept")"
expect h 1 0
# The finished board at f's port was left as it was.
line=$(lines "${port[f]}")
[ "$(cut -f 13 <<< "$line")" = "the board connected again is not the board loaded: found 16d0:05b4 with serial \
FINISHED-F at port ${port[f]}, expected serial $(cut -f 4 <<< "$line"), loaded at port ${port[f]}; nothing was written to it" ] ||
  fault "f: the record does not say which board was found: $line"
[ "$(cat "$r/identity.f")" = "16d0:05b4 FINISHED-F" ] || fault "f: presents $(cat "$r/identity.f"), not the finished board"
grep -q '^40 D9 ' "$r/trace.f" && fault "f: the finished board got an EEPROM write: $(grep -c '^40 D9 ' "$r/trace.f") requests"
[ "$(lines "${port[a]}" | wc -l)" -eq 1 ] || fault "the first board ran again: $(lines "${port[a]}")"
[ "$(lines "${port[c]}" | wc -l)" -eq 0 ] || fault "a board presenting the instrument's pair was run"
[ "$(cut -f 4 "$r/record.tsv" | sort | uniq -d)" = "" ] || fault "two boards got one serial"

# Each unit's journal tells its own record lines, at priority notice or
# error, under the unit's name; no run for the finished board.
for name in a b d f h; do
  expected=$(while IFS= read -r line; do told "$line"; done < <(lines "${port[$name]}"))
  got=$(grep '^board at ' "$r/notice.$name" || true)
  [ "$got" = "$expected" ] || fault "$name: the journal tells \"$got\", not \"$expected\""
  grep -q "vellamor@${port[$name]}\[[0-9]*\]: board at ${port[$name]}, serial" "$r/journal.$name" ||
    fault "$name: the result line is not under the unit's name"
done
grep -q 'Starting vellamor@\|: board at [^ ]*, serial ' "$r/journal.c" && fault "the finished board started a unit: $(cat "$r/journal.c")"

# The line: the collector holds one board entry per record line, with its
# port and serial, the second machine's under its own machine ID; found on
# the station by its serial, under its unit; the line's view shows every
# board and warns of station 7 on two machines.
collected=$(awk -F '"' '{ for (i = 2; i < NF; i += 4) v[$i] = $(i + 2); print v["VELLAMOR_PORT"] "\t" v["VELLAMOR_SERIAL"] "\t" v["_MACHINE_ID"]; delete v }' "$r/collector.json" | sort)
recorded=$(awk -F '\t' -v h="${port[h]}" '{ print $2 "\t" $4 "\t" ($2 == h ? "2b7d4c1e9a3f6b2d8e4c7a105f8c0a6e" : "5f8c0a6e2b7d4c1e9a3f6b2d8e4c7a10") }' "$r/record.tsv" | sort)
[ "$collected" = "$recorded" ] || fault "the collector's board entries are not one per record line: $collected (record: $recorded)"
grep -qE "^board at ${port[a]}, serial $(cut -d' ' -f2 "$r/identity.a"): success(; .*)?$" "$r/by_serial.a" ||
  fault "journalctl -u VELLAMOR_SERIAL= does not find board a: $(cat "$r/by_serial.a")"
# The unit named, even where the sender was gone before the journal read it.
grep -q '^ *VELLAMOR_SERIAL=' "$r/collector.verbose" &&
  grep -q "^ *OBJECT_SYSTEMD_UNIT=vellamor@${port[a]}.service$" "$r/collector.verbose" ||
  fault "the collector's entry of board a: $(cat "$r/collector.verbose")"
for name in a b d e f h; do
  serial=$(lines "${port[$name]}" | tail -n 1 | cut -f 4)
  grep -q "^7 .* ${port[$name]} .* ${serial:--} " "$r/line" || fault "the line's view lacks board $name: $(cat "$r/line")"
done
grep -q "^vellamor-station: warning: station number 7 is used by 2 machines, whose automatic serials may collide: " "$r/line.err" ||
  fault "no warning of station 7 on two machines: $(cat "$r/line.err")"
# The line's page, made in the guest from its collector, in the browser:
# its DOM is the TSV view's, with the seven boards, the one that failed in
# stage 5, and the warning of station 7 on two machines.
page_check=$build/tests/station/page_check
if ! command -v chromium > /dev/null || [ ! -x "$page_check" ]; then
  echo "run-vm: station: the line's page is not opened: no chromium or page_check (scripts/install_deps.sh test)" >&2
elif [ ! -s "$r/line.html" ]; then
  fault "no page of the line from the guest: $(cat "$r/line.html.err" 2> /dev/null)"
else
  "$page_check" "$(command -v chromium)" "$dir" line "$r/line.html" "$r/line.tsv" "$r/line.tsv.err" ||
    fault "the line's page does not hold in the browser (screenshots in $dir)"
  [ "$(awk -F '\t' '$1 == "station" { n += $5 } END { print n }' "$r/line.tsv")" = 7 ] ||
    fault "the line's page does not show seven boards: $(cat "$r/line.tsv")"
  [ "$(awk -F '\t' '$1 == "stage" && $5 == 5 { n += $7 } END { print n }' "$r/line.tsv")" = 1 ] ||
    fault "the line's page does not show one board failed in stage 5: $(cat "$r/line.tsv")"
  grep -q "station number 7 is used by 2 machines" "$dir/line.text" ||
    fault "the line's page does not warn of station 7 on two machines"
  echo "run-vm: station: the line's page, opened in the browser: $dir/line.png"
fi
echo "run-vm: station: the line's view, from the collector:"
sed 's/^/run-vm: station:   /' "$r/line" "$r/line.err"
echo "run-vm: station: the collector's entry of board a:"
sed 's/^/run-vm: station:   /' "$r/collector.verbose"
sed -n 's/^\(entries\|board entries\|export bytes\|board export bytes\) /run-vm: station: collector: &/p' "$r/collector.size"

# Timings, from the guest's clock.
value() { sed -n "s/^$1 //p" "$dir/results" | head -1; }
init=$(value init)
begin=$(value 'begin station')
printf 'run-vm: station: init at %s s, systemd, udev and the journal ready at %s s of guest uptime\n' "${init:-?}" "${begin:-?}"
for name in a b d d_again e f h; do
  plugged=$(sed -n "s/^plug $name [^ ]* //p" "$dir/results")
  done_at=$(value "done $name")
  [ -n "$plugged" ] && [ -n "$done_at" ] &&
    printf 'run-vm: station: board %s at %s: %.2f s from plugged in to its record line\n' "$name" "${port[$name]}" \
      "$(awk "BEGIN{print $done_at - $plugged}")"
done
read -r started ended < "$dir/wall"
printf 'run-vm: station: %.1f s in all\n' "$(awk "BEGIN{print $ended - $started}")"
[ $failed -eq 0 ] && echo "run-vm: station: every board remastered by its own unit, as plugged in"
exit $failed
