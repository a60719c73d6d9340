#!/usr/bin/env bash
# Runs the remasters of tests/gadget/cases through a real Linux kernel: the
# built vellamor (or vellamor-board, for the cases that name it),
# unmodified, in a QEMU guest whose USB device is the board
# model served by board_gadget through the kernel's gadget stack (dummy_hcd,
# configfs, FunctionFS). Each case's standard output, standard error, exit
# status, EEPROM, program memory and request trace must be those of the same
# build on the simulated board, and what the kernel enumerated of each board
# (its device descriptor and serial string) what the model presents.
#
#   tests/gadget/run_vm.sh BUILD_DIR [OUT_DIR]
#
# BUILD_DIR holds vellamor and tests/gadget/board_gadget; OUT_DIR (default
# BUILD_DIR/vm) gets every boot's console and every case's results. Debian's
# kernel and busybox are fetched once into ${XDG_CACHE_HOME:-~/.cache}/vellamor-vm.
# Exit status 0: all cases alike; 1: a case differs or a guest failed;
# 77: skipped, with the reason on standard error (no QEMU, no kernel).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run_vm.sh BUILD_DIR [OUT_DIR]}" && pwd)
out=${2:-$build/vm}
# shellcheck source=tests/gadget/vm_guest.sh
source "$here/vm_guest.sh"

vellamor=$build/vellamor
vellamor_board=$build/vellamor-board
gadget=$build/tests/gadget/board_gadget
[ -x "$vellamor" ] && [ -x "$vellamor_board" ] && [ -x "$gadget" ] ||
  { echo "run-vm: no vellamor, vellamor-board or board_gadget in $build" >&2; exit 1; }
# QEMU, udev, the kernel and busybox: installed or unpacked into the cache
# by scripts/install_vm_deps.sh, which is run here when they are not there.
vm_find_deps
udevd=/lib/systemd/systemd-udevd

rm -rf "$out" && mkdir -p "$out"

# What every guest holds: busybox, udev, the two programs and their
# libraries, and the decompressed modules.
root=$out/root
mkdir -p "$root/bin" "$root/lib/systemd" "$root/modules" "$root/cases"
cp "$here/guest_init.sh" "$root/init"
cp "$busybox" "$root/bin/busybox"
cp -L "$udevd" "$root/lib/systemd/systemd-udevd"
cp -L "$(command -v udevadm)" "$root/bin/udevadm"
cp "$vellamor" "$vellamor_board" "$gadget" "$root/bin/"
vm_copy_libraries "$root" "$vellamor" "$vellamor_board" "$gadget" "$udevd" "$(command -v udevadm)"
vm_copy_modules "$root/modules"
(cd "$root" && find . | cpio -o -H newc --quiet) | gzip -1 > "$out/base.cpio.gz"

# The images of the cases.
images=$out/images
mkdir -p "$images/morvane" "$images/big" "$images/broken"
cp "$here/../../examples/morvane.bix" "$images/morvane/a.bix"
cp "$here/../../examples/morvane.iic" "$images/morvane/b.iic"
cp "$here/../../examples/morvane.bix" "$images/broken/a.bix"
# Its first record's length field reads 0x7FFF: more than the loader's 10 bits.
{ printf '\302\264\004\023\206\000\000\004\177\377\000\000'; head -c 100 /dev/zero; } > "$images/broken/b.iic"
pad() { head -c "$1" /dev/zero | tr '\0' '\132'; }
{ cat "$images/morvane/a.bix"; pad $((16384 - $(stat -c %s "$images/morvane/a.bix"))); } > "$images/big/a.bix"
{ cat "$images/morvane/b.iic"; pad $((8192 - $(stat -c %s "$images/morvane/b.iic"))); } > "$images/big/b.iic"
# What a board's EEPROM may hold when it is not a new board's: erased (the
# bare chip), the example image (the instrument, as remastered before), or
# a boot image whose first record's length field says 0x7FF0 bytes, more
# than the loader's 10 bits hold (a board that never enumerates).
erase() { head -c "$1" /dev/zero | tr '\0' '\377'; }
boards=$out/images/boards
mkdir -p "$boards"
erase 8192 > "$boards/erased.bin"
{ cat "$images/morvane/b.iic"; erase $((8192 - $(stat -c %s "$images/morvane/b.iic"))); } > "$boards/morvane.bin"
{ printf '\302\320\026\264\005\001\000\004\177\360\000\000'; erase $((8192 - 12)); } > "$boards/long-record.bin"

# previous_images FROM TO: the images and files a case's run left in its
# working folder FROM (an EEPROM it read), for the case after it.
previous_images() {
  local f
  for f in "$1"/*.bix "$1"/*.iic "$1"/*.hex "$1"/*.ihx; do
    [ -f "$f" ] && cp "$f" "$2/"
  done
  return 0
}

# Each case once on the simulated board, as the reference.
declare -A case_boot case_settings case_board case_images case_args case_env case_env_reference
names=()
declare -A last_of_boot previous_of
while IFS='|' read -r boot name settings board image_set _ args; do
  case $boot in '' | '#'*) continue ;; esac
  names+=("$name")
  case_boot[$name]=$boot
  case_settings[$name]=$settings
  case_board[$name]=$board
  case_images[$name]=$image_set
  # NAME=VALUE words before the arguments are the run's environment; the
  # reference runs with the fixed wait.
  case_env[$name]=
  case_env_reference[$name]=
  while [[ $args =~ ^([A-Z_]+=[^ ]*)\ (.*)$ ]]; do
    case_env[$name]+="${BASH_REMATCH[1]} "
    [[ ${BASH_REMATCH[1]} == VELLAMOR_RECONNECT=* ]] || case_env_reference[$name]+="${BASH_REMATCH[1]} "
    args=${BASH_REMATCH[2]}
  done
  case_args[$name]=$args
  d=$out/sim/$name
  mkdir -p "$d/board"
  if [ "$image_set" = previous ]; then
    previous_images "$out/sim/${last_of_boot[$boot]}" "$d"
  else
    cp "$images/$image_set/"* "$d/"
  fi
  if [ "$board" = previous ]; then
    cp "$out/sim/${last_of_boot[$boot]}/eeprom.bin" "$d/board/eeprom.bin"
  elif [[ $board == *+* ]]; then
    [ -z "${board%%+*}" ] || cp "$boards/${board%%+*}.bin" "$d/board/eeprom.bin"
    [ -z "${board#*+}" ] || cp "$boards/${board#*+}.bin" "$d/board/eeprom-1-2.bin"
  elif [ -n "$board" ]; then
    cp "$boards/$board.bin" "$d/board/eeprom.bin"
  fi
  # What the first board starts from, for a case that must leave it so.
  [ ! -f "$d/board/eeprom.bin" ] || cp "$d/board/eeprom.bin" "$d/start.bin"
  previous_of[$name]=${last_of_boot[$boot]:-}
  last_of_boot[$boot]=$name
  # A case without arguments runs no command: the board's presentation is all it holds.
  [ -n "$args" ] || continue
  program=$vellamor
  [[ $args == vellamor-board\ * ]] && program=$vellamor_board args=${args#vellamor-board }
  # shellcheck disable=SC2086  # the arguments hold no blanks
  (cd "$d" && env -i PATH=/usr/bin:/bin ${case_env_reference[$name]} VELLAMOR_BOARD=sim \
    VELLAMOR_SIM="$settings${settings:+,}wait=0" VELLAMOR_SIM_DIR=board setsid "$program" $args < /dev/null > stdout \
    2> stderr) && echo 0 > "$d/status" ||
    echo $? > "$d/status"
  cp "$d/board/eeprom.bin" "$d/board/ram.bin" "$d/board/trace.log" "$d/"
done < "$here/cases"

# One boot: its cases in an archive of their own after the common one.
boot() {
  local b=$1 dir=$out/boot$1 n=0 name udcs=1
  mkdir -p "$dir/cases"
  for name in "${names[@]}"; do
    [ "${case_boot[$name]}" = "$b" ] || continue
    n=$((n + 1))
    local c
    c=$dir/cases/$(printf %02d "$n")_$name
    mkdir -p "$c/files"
    if [ "${case_images[$name]}" = previous ]; then
      touch "$c/files.previous"
    else
      cp "$images/${case_images[$name]}/"* "$c/files/"
    fi
    case ${case_board[$name]} in
      '') ;;
      previous) touch "$c/board.previous" ;;
      *+*)
        local first=${case_board[$name]%%+*} second=${case_board[$name]#*+}
        [ -z "$first" ] || cp "$boards/$first.bin" "$c/board.bin"
        [ -z "$second" ] || cp "$boards/$second.bin" "$c/board2.bin"
        ;;
      *) cp "$boards/${case_board[$name]}.bin" "$c/board.bin" ;;
    esac
    printf '%s' "${case_settings[$name]}" > "$c/settings"
    printf '%s' "${case_args[$name]}" > "$c/args"
    printf '%s\n' "${case_env[$name]}" > "$c/env"
    local count
    count=$(sed -n 's/.*boards=\([0-9]*\).*/\1/p' <<< "${case_settings[$name]}")
    [ "${count:-1}" -gt "$udcs" ] && udcs=$count
  done
  echo "$udcs" > "$dir/cases/udcs"
  (cd "$dir" && find cases | cpio -o -H newc --quiet) | gzip -1 > "$dir/cases.cpio.gz"
  cat "$out/base.cpio.gz" "$dir/cases.cpio.gz" > "$dir/initrd"
  vm_boot "$dir" "$dir/initrd" 512M ""
  vm_unpack "$dir"
  return 0
}

# A run that is stopped (a CTest time-out) takes its guests with it.
trap 'vm_stop_guests "$out"' EXIT
trap 'exit 1' TERM INT
pids=()
for b in $(printf '%s\n' "${case_boot[@]}" | sort -u); do
  boot "$b" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done

# The comparison, case by case.
failed=0
differs() {
  echo "run-vm: $1: $2" >&2
  failed=1
}
for name in "${names[@]}"; do
  sim=$out/sim/$name
  vm=$(echo "$out/boot${case_boot[$name]}/vm/"[0-9]*_"$name")
  if [ ! -f "$vm/seconds" ]; then
    differs "$name" "no result from the guest (see $out/boot${case_boot[$name]}/console.log)"
    continue
  fi
  # The kernel saw each board as the model presents it at power-up.
  if ! cmp -s "$vm/presented" "$vm/enumerated"; then
    differs "$name" "the kernel enumerated other than the board presents"
    diff -u "$vm/presented" "$vm/enumerated" | head -20 >&2 || true
  fi
  if [ "$(cat "$vm/gadget.status" 2> /dev/null)" != 0 ]; then
    differs "$name" "board_gadget ended with status $(cat "$vm/gadget.status" 2> /dev/null): $(cat "$vm/gadget.err" 2> /dev/null)"
  fi
  if [ -z "${case_args[$name]}" ]; then
    cmp -s "$sim/board/eeprom.bin" "$vm/eeprom.bin" || differs "$name" "the board's EEPROM changed with no run"
    [ ! -s "$vm/trace.log" ] || differs "$name" "the board was sent requests with no run"
    printf 'run-vm: %-16s presents %s\n' "$name" "$(tr '\n' ' ' < "$vm/enumerated")"
    continue
  fi
  # Over libusb the command may also name each failed transfer on standard
  # error, which the simulated board has no cause to: such a line is let
  # through only for a request that the board's trace shows failing.
  grep -Ev "^vellamor(-board)?: USB request failed: " "$vm/stderr" > "$vm/stderr.own" || true
  while read -r line; do
    fields=$(sed -En 's/^vellamor(-board)?: USB request failed: bmRequestType 0x(..), bRequest 0x(..), wValue 0x(....), wLength ([0-9]*): .*/\2 \3 \4 \5/p' <<< "$line")
    read -r type request value length <<< "$fields"
    if [ -z "$fields" ] || ! grep -q "^$type $request $value [0-9A-F]\{4\} $(printf %04X "$length") -1\$" "$vm/trace.log"; then
      differs "$name" "stderr names a failed transfer the board did not fail: $line"
    fi
  done < <(grep -E "^vellamor(-board)?: USB request failed: " "$vm/stderr" || true)
  cp "$sim/stderr" "$sim/stderr.own"
  # The guest's port of each board after the first, as the simulated board
  # names it: 1-2 for the second.
  if [ -s "$vm/ports" ]; then
    k=0
    while read -r port; do
      k=$((k + 1))
      [ "$k" -gt 1 ] || continue
      sed -Ei "s/(^|[^0-9.-])$port([^0-9.]|\$)/\11-$k\2/g" "$vm/stdout" "$vm/stderr.own"
    done < "$vm/ports"
  fi
  for f in stdout stderr.own status trace.log eeprom.bin ram.bin; do
    if ! cmp -s "$sim/$f" "$vm/$f"; then
      differs "$name" "$f differs from the simulated board's"
      case $f in
        *.bin) cmp -l "$sim/$f" "$vm/$f" 2>&1 | head -5 >&2 || true ;;
        *) diff -u "$sim/$f" "$vm/$f" | head -40 >&2 || true ;;
      esac
    fi
  done
  # A refused case ends with status 1 and the first board as it was.
  if [[ $name == *_refused ]]; then
    [ "$(cat "$vm/status")" = 1 ] || differs "$name" "status $(cat "$vm/status"), not 1: it was not refused"
    cmp -s "$sim/start.bin" "$vm/eeprom.bin" || differs "$name" "the EEPROM is not as it was"
  fi
  # A write of the file the case before read leaves the EEPROM as it was.
  previous=${previous_of[$name]}
  if [ -n "$previous" ] && [[ ${case_args[$name]} == "vellamor-board write "* ]] &&
    [ "${case_args[$name]#vellamor-board write }" = "${case_args[$previous]#vellamor-board read }" ]; then
    before=$(echo "$out/boot${case_boot[$name]}/vm/"[0-9]*_"$previous")
    cmp -s "$before/eeprom.bin" "$vm/eeprom.bin" ||
      differs "$name" "the EEPROM differs from what $previous read of it"
  fi
  read -r begin end < "$vm/seconds"
  # The pair the kernel enumerated first, from the descriptor's bytes 8 to 11.
  pair=$(head -n 1 "$vm/enumerated" | sed -n 's/^.\{16\}\(..\)\(..\)\(..\)\(..\).*/\2\1:\4\3/p')
  printf 'run-vm: %-16s status %s, %6.2f s in the guest, the board enumerated as %s\n' "$name" "$(cat "$vm/status")" \
    "$(awk "BEGIN{print $end - $begin}")" "${pair:-nothing}"
done
for dir in "$out"/boot*; do
  init=$(sed -n 's/^init //p' "$dir/results" | head -1)
  ready=$(sed -n 's/^ready //p' "$dir/results" | head -1)
  read -r started ended < "$dir/wall"
  printf 'run-vm: %s: init at %s s, USB and udev ready at %s s of guest uptime; %.1f s in all\n' \
    "${dir##*/}" "${init:-?}" "${ready:-?}" "$(awk "BEGIN{print $ended - $started}")"
done
[ $failed -eq 0 ] && echo "run-vm: all ${#names[@]} cases as on the simulated board"
exit $failed
