# shellcheck shell=bash
# What the scripts that boot a QEMU guest share (sourced by run_vm.sh and
# run_station_vm.sh): Debian's kernel and busybox from the cache that
# scripts/install_vm_deps.sh fills, the guest's gadget modules, programs
# copied with their libraries, and one boot with its tries.

vm_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
vm_cache=${XDG_CACHE_HOME:-$HOME/.cache}/vellamor-vm
vm_modules=(usb-common usbcore udc-core dummy_hcd configfs libcomposite usb_f_fs)
# Three tries of a boot stay inside the tests' 900 s time-out.
vm_boot_limit_s=240
vm_tries=3

vm_skip() {
  echo "run-vm: SKIPPED: $*" >&2
  exit 77
}

vm_have_all() {
  command -v qemu-system-x86_64 > /dev/null && command -v cpio > /dev/null && command -v xz > /dev/null &&
    [ -x /lib/systemd/systemd-udevd ] && [ -f "$vm_cache/linux-image-6.12-amd64.ok" ] &&
    [ -f "$vm_cache/busybox-static.ok" ] && { [ -z "${vm_need_systemd:-}" ] || [ -x /lib/systemd/systemd ]; }
}

# Sets vm_kernel, vmlinuz and busybox, installing what is missing through
# scripts/install_vm_deps.sh; skips (status 77) where they cannot be had.
vm_find_deps() {
  local log
  if ! vm_have_all; then
    log=$(mktemp)
    "$vm_here/../../scripts/install_vm_deps.sh" > "$log" 2>&1 ||
      vm_skip "QEMU or Debian's kernel cannot be had: $(tail -1 "$log"; rm -f "$log")"
    rm -f "$log"
    vm_have_all || vm_skip "scripts/install_vm_deps.sh left something missing"
  fi
  vm_kernel=$vm_cache/$(cat "$vm_cache/linux-image-6.12-amd64.ok")
  busybox=$vm_cache/$(cat "$vm_cache/busybox-static.ok")/bin/busybox
  vmlinuz=$(find "$vm_kernel/boot" -name 'vmlinuz-*' 2> /dev/null | head -1)
  [ -n "$vmlinuz" ] || vm_skip "no kernel in $vm_kernel"
  [ -x "$busybox" ] || vm_skip "no busybox in $busybox"
}

# vm_copy_libraries ROOT PROGRAM...: the shared libraries the programs
# load, at their paths under ROOT.
vm_copy_libraries() {
  local root=$1 lib
  shift
  for lib in $(ldd "$@" | grep -o '/[^ ]*' | grep -v ':$' | sort -u); do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
}

# vm_copy_modules FOLDER: the gadget stack's modules, decompressed.
vm_copy_modules() {
  local m ko
  mkdir -p "$1"
  for m in "${vm_modules[@]}"; do
    ko=$(find "$vm_kernel/lib/modules" -name "$m.ko*" | head -1)
    [ -n "$ko" ] || { echo "run-vm: module $m not in $vm_kernel" >&2; exit 1; }
    case $ko in
      *.xz) xz -dc "$ko" > "$1/$m.ko" ;;
      *) cp "$ko" "$1/$m.ko" ;;
    esac
  done
}

# vm_boot DIR INITRD MEMORY APPEND: boots the guest with DIR/console.log
# (first serial port) and DIR/results (the second, carriage returns
# dropped), and DIR/wall (host start and end times). A guest that died
# before its first "begin" line (a rare oops under software emulation) is
# booted again.
vm_boot() {
  local dir=$1 initrd=$2 memory=$3 append=$4 try started ended
  for try in $(seq "$vm_tries"); do
    : > "$dir/results.txt"
    started=$(date +%s.%N)
    timeout --foreground "$vm_boot_limit_s" qemu-system-x86_64 -accel tcg,thread=multi -cpu max -smp 2 -m "$memory" \
      -nographic -no-reboot -monitor none -pidfile "$dir/qemu.pid" \
      -serial "file:$dir/console.log" -serial "file:$dir/results.txt" \
      -kernel "$vmlinuz" -initrd "$initrd" \
      -append "console=ttyS0 quiet panic=-1 oops=panic $append" < /dev/null > "$dir/qemu.log" 2>&1 || true
    ended=$(date +%s.%N)
    echo "$started $ended" > "$dir/wall"
    tr -d '\r' < "$dir/results.txt" > "$dir/results"
    grep -q '^begin ' "$dir/results" && break
    echo "run-vm: ${dir##*/} died before its first case (try $try of $vm_tries)" >&2
    cp "$dir/console.log" "$dir/console.try$try.log"
  done
}

# vm_unpack DIR: each "file CASE NAME" block of DIR/results, base64 up to
# "end", into DIR/vm/CASE/NAME.
vm_unpack() {
  local dir=$1 f rest
  awk -v dir="$dir" '
    $1 == "file" { path = dir "/" $2 "." $3 ".b64"; printf "" > path; next }
    $1 == "end" { close(path); path = ""; next }
    path != "" { print >> path }
  ' "$dir/results"
  for f in "$dir"/*.b64; do
    [ -e "$f" ] || continue
    rest=${f#"$dir"/}
    rest=${rest%.b64}
    mkdir -p "$dir/vm/${rest%%.*}"
    base64 -d "$f" > "$dir/vm/${rest%%.*}/${rest#*.}"
    rm "$f"
  done
}

# vm_stop_guests OUT: the guests booted under OUT, when the run is stopped.
vm_stop_guests() {
  local f pid
  for f in "$1"/boot*/qemu.pid; do
    [ -f "$f" ] || continue
    pid=$(cat "$f")
    grep -qs "$1" "/proc/$pid/cmdline" && kill "$pid" 2> /dev/null
  done
  return 0
}
