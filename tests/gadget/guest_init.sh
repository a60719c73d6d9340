#!/bin/busybox sh
# shellcheck shell=dash
# The guest's first process: loads the USB gadget stack, starts udev, then
# runs every case under /cases with the board gadget plugged in, and sends
# each case's results to the host over the second serial port.
/bin/busybox --install -s /bin
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mkdir -p /proc /sys /dev /run /tmp
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp

results=/dev/ttyS1
stty -F "$results" raw -echo 2> /dev/null
say() { echo "$*" > "$results"; }
uptime_s() { cut -d' ' -f1 /proc/uptime; }
fail() { say "fail $*"; poweroff -f; }

say "init $(uptime_s)"
boards=$(cat /cases/udcs)
for m in usb-common usbcore udc-core dummy_hcd configfs libcomposite usb_f_fs; do
  args=
  [ "$m" = dummy_hcd ] && args="num=$boards"
  # shellcheck disable=SC2086 # no argument, or one
  insmod "/modules/$m.ko" $args || fail "insmod $m"
done
mount -t configfs configfs /sys/kernel/config || fail "configfs"

# libusb finds devices, and learns of them coming and going, through udev.
mkdir -p /run/udev
/lib/systemd/systemd-udevd --daemon > /dev/null 2>&1 || fail "systemd-udevd"
udevadm trigger --action=add
udevadm settle
say "ready $(uptime_s)"

send() {  # case file
  [ -e "$1/$2" ] || return 0
  say "file $(basename "$1") $2"
  base64 "$1/$2" > "$results"
  say "end"
}

for c in /cases/[0-9]*; do
  name=$(basename "$c")
  d=/tmp/$name
  mkdir -p "$d/board"
  cp "$c"/files/* "$d/" 2> /dev/null
  # Or the images and files the case before left in its folder.
  if [ -f "$c/files.previous" ]; then
    for f in "$previous"/*.bix "$previous"/*.iic "$previous"/*.hex "$previous"/*.ihx; do
      [ -f "$f" ] && cp "$f" "$d/"
    done
  fi
  # The EEPROM the board starts from, when it is not a new board: the
  # case's own, or the one the case before left.
  [ -f "$c/board.bin" ] && cp "$c/board.bin" "$d/board/eeprom.bin"
  [ -f "$c/board2.bin" ] && cp "$c/board2.bin" "$d/board/eeprom-1-2.bin"
  [ -f "$c/board.previous" ] && cp "$previous/eeprom.bin" "$d/board/eeprom.bin"
  say "begin $name $(uptime_s)"
  board_gadget "$(cat "$c/settings")" "$d/board" > "$d/gadget.out" 2> "$d/gadget.err" &
  gadget=$!
  i=0
  until grep -q ready "$d/gadget.out" 2> /dev/null; do
    i=$((i + 1))
    if [ $i -gt 200 ] || ! kill -0 $gadget 2> /dev/null; then break; fi
    sleep 0.05
  done
  # Enumerated: every board on the bus is there, and udev is done with it.
  present=$(wc -l < "$d/board/presented" 2> /dev/null || echo 0)
  i=0
  while [ "$(cat /sys/bus/usb/devices/*/idVendor 2> /dev/null | grep -vc 1d6b)" -lt "$present" ] && [ $i -lt 200 ]; do
    i=$((i + 1))
    sleep 0.05
  done
  udevadm settle
  ls -lR /dev/bus/usb > "$d/devices" 2>&1; cat /sys/kernel/config/usb_gadget/*/UDC >> "$d/devices" 2>&1
  # What the kernel read of each board, as board_gadget writes what it presents.
  for dev in /sys/bus/usb/devices/*; do
    [ -f "$dev/idVendor" ] && [ "$(cat "$dev/idVendor")" != 1d6b ] || continue
    echo "$(od -An -tx1 -N18 -v "$dev/descriptors" | tr -d ' \n') $(cat "$dev/serial" 2> /dev/null || echo -)"
  done | sort > "$d/enumerated"
  sort "$d/board/presented" > "$d/presented" 2> /dev/null
  # The port each board is at: port 1 of the bus of its dummy_hcd.
  k=0
  while [ $k -lt "$boards" ]; do
    bus=$(basename /sys/devices/platform/dummy_hcd.$k/usb*)
    echo "${bus#usb}-1"
    k=$((k + 1))
  done > "$d/ports"
  start=$(uptime_s)
  # The environment and the arguments, split at blanks: none holds one. A
  # case without arguments looks at the board only.
  # Arguments that begin with vellamor-board run that command.
  if [ -s "$c/args" ]; then
    program=vellamor
    # shellcheck disable=SC2046 # the case's words
    set -- $(cat "$c/args")
    [ "$1" = vellamor-board ] && program=vellamor-board && shift
    # shellcheck disable=SC2046
    (cd "$d" && exec env $(cat "$c/env") setsid "$program" "$@" < /dev/null > "$d/stdout" 2> "$d/stderr")
    echo $? > "$d/status"
  fi
  echo "$start $(uptime_s)" > "$d/seconds"
  # Told to stop, it writes the board's state; one stuck in a transfer is
  # ended after a while, and the case fails for want of that state.
  kill -TERM $gadget 2> /dev/null
  i=0
  while [ "$(cut -d' ' -f3 /proc/$gadget/stat 2> /dev/null || echo Z)" != Z ] && [ $i -lt 100 ]; do
    i=$((i + 1))
    sleep 0.05
  done
  kill -KILL $gadget 2> /dev/null
  wait $gadget
  echo $? > "$d/gadget.status"
  udevadm settle
  dmesg -c > "$d/dmesg"
  cp "$d"/board/eeprom.bin "$d"/board/ram.bin "$d"/board/trace.log "$d"/board/times.log "$d" 2> /dev/null
  for f in stdout stderr status seconds eeprom.bin ram.bin trace.log times.log gadget.err gadget.status dmesg devices \
    presented enumerated ports; do
    send "$d" "$f"
  done
  previous=$d
done
say "done $(uptime_s)"
poweroff -f
