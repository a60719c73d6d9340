#!/bin/bash
# Runs in the station guest as a service of its systemd, once udev is up:
# plugs gadget boards one after another, as a technician would, and lets
# the installed rule and unit remaster them; then sends what the station
# made to the host over the second serial port ("file station NAME", its
# base64, "end"). The host (run_station_vm.sh) judges it.
set -u
results=/dev/ttyS1
out=/proof/out
mkdir -p "$out" /boards
say() { echo "$*" > "$results"; }
uptime_s() { cut -d' ' -f1 /proc/uptime; }
record=/var/log/vellamor/record.tsv
declare -A gadget_pid=() port_of_board=()

say "begin station $(uptime_s)"
mountpoint -q /sys/kernel/config || mount -t configfs configfs /sys/kernel/config || say "fail configfs"

# A line of stations, as the station guide sets it up, but over plain HTTP
# on a local port (the test setup): the collector, and this station's
# uploader told by the guide's drop-in, its collector's URL changed.
collector=/var/log/journal/remote
board_entries=MESSAGE_ID=e59cb79a237d41869d2659becb44a09b
mkdir -p "$collector" /etc/systemd/journal-upload.conf.d /var/lib/journal-upload
/lib/systemd/systemd-journal-remote --listen-http=127.0.0.1:19532 --output="$collector/" > "$out/remote.log" 2>&1 &
sed 's|^URL=.*|URL=http://127.0.0.1:19532|' /usr/share/doc/vellamor/examples/journal-upload.conf \
  > /etc/systemd/journal-upload.conf.d/vellamor.conf
/lib/systemd/systemd-journal-upload --save-state=/var/lib/journal-upload/state > "$out/upload.log" 2>&1 &

# The port a board on UDC k appears at: port 1 of the bus of dummy_hcd.k.
udc_port() {
  local bus
  bus=$(basename /sys/devices/platform/dummy_hcd."$1"/usb*)
  echo "${bus#usb}-1"
}

# plug NAME UDC SETTINGS: a board, plugged in once it is bound and
# enumerated and udev is done with it.
plug() {
  local name=$1 udc=$2 settings=$3 d=/boards/$1 port i=0
  port=$(udc_port "$udc")
  port_of_board[$name]=$port
  mkdir -p "$d"
  say "plug $name $port $(uptime_s)"
  board_gadget "$settings" "$d" "$udc" > "$d/gadget.out" 2> "$d/gadget.err" &
  gadget_pid[$name]=$!
  until grep -q ready "$d/gadget.out" 2> /dev/null && [ -e "/sys/bus/usb/devices/$port/idVendor" ]; do
    i=$((i + 1))
    if [ $i -gt 400 ] || ! kill -0 "${gadget_pid[$name]}" 2> /dev/null; then
      say "fail $name did not appear at $port: $(cat "$d/gadget.err")"
      break
    fi
    sleep 0.05
  done
  udevadm settle
}

# unplug NAME: told to stop, the board writes its state and leaves the bus.
unplug() {
  local d=/boards/$1
  kill -TERM "${gadget_pid[$1]}" 2> /dev/null
  wait "${gadget_pid[$1]}"
  echo $? > "$d/gadget.status"
  udevadm settle
}

# finished PORT COUNT: waits until the record holds COUNT lines of PORT
# and the port's unit has ended.
finished() {
  local i=0
  while [ "$(awk -F '\t' -v p="$1" '$2 == p' "$record" 2> /dev/null | wc -l)" -lt "$2" ] ||
    [ "$(systemctl is-active "vellamor@$1.service")" = activating ]; do
    i=$((i + 1))
    if [ $i -gt 1200 ]; then
      say "fail no record line $2 of $1"
      return 1
    fi
    sleep 0.1
  done
}

# identity NAME: what the board at its port presents now.
identity() {
  local dir=/sys/bus/usb/devices/${port_of_board[$1]}
  echo "$(cat "$dir/idVendor"):$(cat "$dir/idProduct") $(cat "$dir/serial" 2> /dev/null)" > "$out/identity.$1"
}

# No configuration yet: a board plugged in is left alone, and the journal
# says why.
plug noconf 0 serial=NOCONF
i=0
until journalctl -u "vellamor@${port_of_board[noconf]}.service" -o cat | grep -q ConditionPathExists; do
  i=$((i + 1))
  [ $i -gt 200 ] && { say "fail no condition message for noconf"; break; }
  sleep 0.1
done
unplug noconf
journalctl -u "vellamor@${port_of_board[noconf]}.service" -o short-monotonic > "$out/journal.noconf" 2>&1

# The station set up as the station guide tells a technician, word for
# word: the folders are the package's (systemd-tmpfiles made them at boot),
# check passes, and the guide's dry run keeps no EEPROM among the real
# boards' and is cleared as the guide says.
ls -ld /var/lib/vellamor /var/lib/vellamor/eeproms /var/log/vellamor > "$out/guide.folders" 2>&1
cp /proof/images/firmware.bix /proof/images/firmware.iic /var/lib/vellamor/
echo 7 > /var/lib/vellamor/station.txt
mkdir -p /etc/vellamor
cp /usr/share/doc/vellamor/examples/station.conf /etc/vellamor/
vellamor-station check > "$out/guide.check" 2>&1
printf 'VELLAMOR_BOARD=sim\nVELLAMOR_SIM=wait=0\n' >> /etc/vellamor/station.conf
vellamor-station check > "$out/guide.dry.check" 2>&1
vellamor-station run 1-1 > "$out/guide.dry.run" 2>&1
ls -A /var/lib/vellamor/eeproms > "$out/guide.eeproms" 2>&1
sed -i '/^VELLAMOR_BOARD=sim$/d; /^VELLAMOR_SIM=wait=0$/d' /etc/vellamor/station.conf
awk -F '\t' '$15 != "simulated"' /var/log/vellamor/record.tsv > /var/log/vellamor/record.new &&
  mv /var/log/vellamor/record.new /var/log/vellamor/record.tsv
rm -r /var/lib/vellamor/vellamor-sim
wc -l < /var/log/vellamor/record.tsv > "$out/guide.record" 2>&1

# The record where the unit may not write: check says so, and a board
# plugged in is not run, rather than remastered without its record line.
mkdir -p /srv/vellamor
sed 's|^record=.*|record=/srv/vellamor/record.tsv|' /usr/share/doc/vellamor/examples/station.conf > /etc/vellamor/station.conf
vellamor-station check > "$out/check.unwritable" 2>&1
plug r 0 serial=BOARD-R
i=0
until journalctl -u "vellamor@${port_of_board[r]}.service" -o cat | grep -q ': not run$'; do
  i=$((i + 1))
  [ $i -gt 200 ] && { say "fail no refusal for r"; break; }
  sleep 0.1
done
identity r
unplug r
journalctl -u "vellamor@${port_of_board[r]}.service" -o cat > "$out/journal.r" 2>&1

cp /usr/share/doc/vellamor/examples/station.conf /etc/vellamor/
vellamor-station check > "$out/check" 2>&1

# What the unit's sandbox lets a run write: the unit itself, its command
# replaced by the probe.
mkdir -p /etc/systemd/system/vellamor@probe.service.d
printf '[Service]\nExecStart=\nExecStart=/proof/sandbox_probe.sh\n' > /etc/systemd/system/vellamor@probe.service.d/probe.conf
systemctl daemon-reload
systemctl start vellamor@probe.service || say "fail the probe unit failed"
journalctl -u vellamor@probe.service -o cat > "$out/sandbox" 2>&1
ls -a /tmp /var/tmp > "$out/sandbox.tmp" 2>&1

# Two boards a second apart, remastered side by side, and a finished board
# (the instrument's pair) among them.
plug a 0 serial=BOARD-A
# A technician's run by hand on the board the station is remastering, once
# the station's run holds its port: it stops at the lock, which both keep
# in the one folder.
i=0
until [ -e "/run/vellamor/vellamor-port-${port_of_board[a]}.lock" ]; do
  i=$((i + 1))
  [ $i -gt 200 ] && { say "fail no lock of ${port_of_board[a]}"; break; }
  sleep 0.05
done
(cd /proof/images && VELLAMOR_PORT=${port_of_board[a]} setpriv --reuid=tech --regid=tech --init-groups \
  vellamor firmware.bix firmware.iic /ser=HAND < /dev/null > /dev/null 2> "$out/hand"; echo "status $?" >> "$out/hand")
sleep 1
plug b 1 serial=BOARD-B
plug c 2 start=instrument,serial=FINISHED-C
finished "${port_of_board[a]}" 1 && say "done a $(uptime_s)"
identity a
finished "${port_of_board[b]}" 1 && say "done b $(uptime_s)"
identity b
# Time for a run that should not be, after the remastered boards came back
# as the instrument.
sleep 3
# The first board, finished, unplugged and plugged in again.
unplug a
mkdir -p /boards/a_again
cp /boards/a/eeprom.bin /boards/a_again/
plug a_again 0 "start=instrument,serial=$(cut -d' ' -f2 "$out/identity.a")"
sleep 3
unplug a_again

# The line's second machine: the unit at the last UDC's port (board h) logs into a
# journal namespace of its own, whose journald reads another machine ID.
# Its station number is this station's.
port_h=$(udc_port 5)
mkdir -p /etc/systemd/system/systemd-journald@second.service.d "/etc/systemd/system/vellamor@$port_h.service.d"
printf '[Service]\nBindReadOnlyPaths=/proof/machine-id.second:/etc/machine-id\n' \
  > /etc/systemd/system/systemd-journald@second.service.d/machine.conf
printf '[Service]\nLogNamespace=second\n' > "/etc/systemd/system/vellamor@$port_h.service.d/second.conf"
systemctl daemon-reload

# A board pulled out in the middle of its EEPROM write, plugged in again
# at its port, which rescue_ports names: it comes back as the bare chip and
# is remastered; then the next board on the same port. Beside them, a board
# pulled out as its loaded firmware re-enumerates, and a finished board
# plugged in at its port a second later; after it a bare chip there, at a
# port rescue_ports does not name, which is left alone.
printf 'rescue_ports=%s\n' "$(udc_port 3)" >> /etc/vellamor/station.conf
plug d 3 serial=BOARD-D,unplug_write_at=0x400
plug f 4 serial=BOARD-F,replaced_by=finished,replacement_serial=FINISHED-F,back_after=1000
plug h 5 serial=BOARD-H
finished "${port_of_board[d]}" 1 && say "done d $(uptime_s)"
unplug d
mkdir -p /boards/d_again
cp /boards/d/eeprom.bin /boards/d_again/
plug d_again 3 ""
identity d_again
cp "$out/identity.d_again" "$out/identity.d_again.plugged"
finished "${port_of_board[d_again]}" 2 && say "done d_again $(uptime_s)"
identity d_again
unplug d_again
plug e 3 serial=BOARD-E
finished "${port_of_board[e]}" 3 && say "done e $(uptime_s)"
identity e
finished "${port_of_board[f]}" 1 && say "done f $(uptime_s)"
identity f
unplug f
mkdir -p /boards/g
head -c 8192 /dev/zero | tr '\0' '\377' > /boards/g/eeprom.bin
cp /boards/g/eeprom.bin "$out/eeprom.g.before"
plug g 4 ""
identity g
i=0
until journalctl -u "vellamor@${port_of_board[g]}.service" -o cat | grep -q 'left alone'; do
  i=$((i + 1))
  [ $i -gt 200 ] && { say "fail no word on the bare chip g"; break; }
  sleep 0.1
done
unplug g
cp /boards/g/eeprom.bin "$out/eeprom.g"
journalctl -u "vellamor@${port_of_board[g]}.service" -o cat > "$out/journal.g" 2>&1
ls /var/lib/vellamor/eeproms > "$out/eeproms" 2>&1
finished "${port_of_board[h]}" 1 && say "done h $(uptime_s)"
identity h
unplug h
unplug e
unplug b
unplug c

journalctl --sync
cp "$record" "$out/record.tsv" 2> /dev/null

# The second machine's journal goes to the collector too, once, through
# the same drop-in.
second=$(find /run/log/journal /var/log/journal -path '*.second/*.journal' 2> /dev/null | head -1)
second=${second%/*}
echo "$second" > "$out/second.dir"
[ -n "$second" ] && timeout 30 /lib/systemd/systemd-journal-upload --directory="$second" --follow=no \
  > "$out/upload.second.log" 2>&1 || say "fail the second machine's upload"
# Until the collector holds every board's entry.
i=0
while [ "$(journalctl --directory="$collector" "$board_entries" -o json 2> /dev/null | wc -l)" -lt \
  "$(wc -l < "$record")" ]; do
  i=$((i + 1))
  [ $i -gt 60 ] && { say "fail the collector lacks entries"; break; }
  sleep 0.5
done
say "collected $(uptime_s)"
journalctl --directory="$collector" "$board_entries" -o json \
  --output-fields=VELLAMOR_PORT,VELLAMOR_SERIAL,VELLAMOR_STATION,VELLAMOR_STATUS,_MACHINE_ID > "$out/collector.json" 2>&1
journalctl --directory="$collector" "$board_entries" "VELLAMOR_PORT=${port_of_board[a]}" -o verbose \
  > "$out/collector.verbose" 2>&1
vellamor-station results --journal-dir="$collector" > "$out/line" 2> "$out/line.err"
# The line's page from the collector, and the TSV view it is held to.
vellamor-station results --journal-dir="$collector" --tsv > "$out/line.tsv" 2> "$out/line.tsv.err"
vellamor-station results --journal-dir="$collector" --html="$out/line.html" > "$out/line.html.err" 2>&1
vellamor-station results > "$out/station.results" 2>&1
# This machine's own journal finds a board by its serial, under its unit.
serial_a=$(cut -d' ' -f2 "$out/identity.a")
journalctl -u "vellamor@${port_of_board[a]}.service" "VELLAMOR_SERIAL=$serial_a" -o cat > "$out/by_serial.a" 2>&1
# For the design notes: what the collector holds, and in how many entries.
{
  ls -l "$collector"
  journalctl --directory="$collector" --header
  echo "entries $(journalctl --directory="$collector" -o export | grep -c '^__CURSOR=')"
  echo "board entries $(journalctl --directory="$collector" "$board_entries" -o export | grep -c '^__CURSOR=')"
  echo "export bytes $(journalctl --directory="$collector" -o export | wc -c)"
  echo "board export bytes $(journalctl --directory="$collector" "$board_entries" -o export | wc -c)"
} > "$out/collector.size" 2>&1
# One board's whole share of the collector, for bench/line_journal.sh: its
# unit's report and entry, systemd's lines about the unit, and the kernel's
# and udev's about its port, from its plugging in to its record line.
{
  journalctl --directory="$collector" -o export "_SYSTEMD_UNIT=vellamor@${port_of_board[a]}.service" + \
    "OBJECT_SYSTEMD_UNIT=vellamor@${port_of_board[a]}.service" + "UNIT=vellamor@${port_of_board[a]}.service"
  journalctl --directory="$collector" -o export _TRANSPORT=kernel --grep="usb ${port_of_board[a]}:"
} > "$out/board.export" 2>&1
# The port locks: in the folder root and the board's group share.
{
  stat -c '%a %U %G %F %n' /run/vellamor /run/vellamor/* 2>&1
  ls /run/lock 2>&1
} > "$out/locks"
for name in a b c d d_again f h; do
  port=${port_of_board[$name]}
  # The second machine's unit tells its own journal.
  namespace=()
  [ "$name" != h ] || namespace=(--namespace=second)
  journalctl "${namespace[@]}" -u "vellamor@$port.service" -o short-monotonic > "$out/journal.$name" 2>&1
  journalctl "${namespace[@]}" -u "vellamor@$port.service" -o cat -p notice > "$out/notice.$name" 2>&1
done
journalctl -u 'vellamor@*' -p notice > "$out/notice.all" 2>&1
journalctl -b -o short-monotonic > "$out/journal.boot" 2>&1
for name in a b c d e f; do cp "/boards/$name/gadget.err" "$out/gadget.err.$name" 2> /dev/null; done
cp /boards/f/trace.log "$out/trace.f" 2> /dev/null
for f in "$out"/*; do
  say "file station ${f##*/}"
  base64 "$f" > "$results"
  say "end"
done
say "finished $(uptime_s)"
/busybox/poweroff -f
