#!/usr/bin/env bash
# The udev rule, line by line, for the board's two pairs and the bare chip's. udev drops a whole line whose group the
# machine lacks (distributions without plugdev), so uaccess, and the mode
# it needs, must never share a line with the group. Each pair of the board
# has one line of each, behind a skip of everything but USB devices, and
# nothing else is matched. Where the installed udev can check a rules file
# (udevadm verify), it checks this one too.
#   tests/install/udev_rule_lines.sh RULE
set -uo pipefail
rule=$1
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Only USB devices reach the lines that match a pair: the rest skip to the end.
skip='SUBSYSTEM!="usb", GOTO="vellamor_end"' end='LABEL="vellamor_end"'
declare -A seat group
lines=()
while IFS= read -r line; do
  [[ $line =~ ^[[:space:]]*(#|$) ]] || lines+=("$line")
done < "$rule"
[ "${lines[0]:-}" = "$skip" ] || fail "first line is not $skip: ${lines[0]:-}"
[ "${lines[-1]:-}" = "$end" ] || fail "last line is not $end: ${lines[-1]:-}"
for line in "${lines[@]:1:${#lines[@]}-2}"; do
  if [[ ! $line =~ ^ATTR\{idVendor\}==\"([0-9a-f]{4})\",\ ATTR\{idProduct\}==\"([0-9a-f]{4})\",\ (.*)$ ]]; then
    fail "not a line for one USB device: $line"
    continue
  fi
  pair=${BASH_REMATCH[1]}:${BASH_REMATCH[2]} actions=${BASH_REMATCH[3]}
  case $actions in
    'MODE="0660", TAG+="uaccess"') seat[$pair]=$((${seat[$pair]:-0} + 1)) ;;
    'GROUP="plugdev"') group[$pair]=$((${group[$pair]:-0} + 1)) ;;
    *) fail "$pair: neither the seat's line nor the group's alone: $actions" ;;
  esac
done
for pair in 151f:0023 16d0:05b4 04b4:8613; do
  [ "${seat[$pair]:-0}" -eq 1 ] || fail "$pair: ${seat[$pair]:-no} uaccess lines"
  [ "${group[$pair]:-0}" -eq 1 ] || fail "$pair: ${group[$pair]:-no} group lines"
done
for pair in "${!seat[@]}" "${!group[@]}"; do
  case $pair in
    151f:0023 | 16d0:05b4 | 04b4:8613) ;;
    *) fail "a pair that is not the board's: $pair" ;;
  esac
done

if udevadm verify --help > /dev/null 2>&1; then
  udevadm verify "$rule" || fail "udevadm verify"
else
  echo "udev_rule_lines: udevadm verify is not in udev $(udevadm --version 2> /dev/null || echo '(none)'); the lines alone are checked"
fi

[ "$failures" -eq 0 ] && echo "udev_rule_lines: all cases pass"
[ "$failures" -eq 0 ]
