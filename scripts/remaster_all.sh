#!/usr/bin/env bash
# Remasters every board on the station at once: finds each board under
# either identifier by its USB port, starts one run pinned to each port in
# parallel, waits for all, and prints one line per port and a total.
#
#   scripts/remaster_all.sh IMAGE.bix IMAGE.iic [OPTION...]
#
# OPTIONs go to every run (a /ser= would give every board the same serial).
# Each run's console report is REPORTS/PORT.txt (standard error, if any,
# REPORTS/PORT.err) and its record REPORTS/PORT.tsv; the records are also
# appended to VELLAMOR_RECORD when it is set. Status 0 only when every board
# was remastered with both images stamped.
#
# Settings: REPORTS (default remaster-UTCTIME in the working folder),
# VELLAMOR_COMMAND (default vellamor on the PATH, else build/vellamor),
# VELLAMOR_SYSFS (default /sys: where the boards are looked for).
set -uo pipefail

if [ $# -lt 2 ]; then
  echo "usage: scripts/remaster_all.sh IMAGE.bix IMAGE.iic [OPTION...]" >&2
  exit 2
fi
bix=$1 iic=$2
shift 2

command=${VELLAMOR_COMMAND:-}
if [ -z "$command" ]; then
  if command -v vellamor > /dev/null; then
    command=vellamor
  else
    command=$(dirname "$0")/../build/vellamor
  fi
fi
if ! command -v "$command" > /dev/null; then
  echo "remaster-all: no vellamor command (set VELLAMOR_COMMAND)" >&2
  exit 2
fi

# Boards: devices (not interfaces, not root hubs) that present the
# instrument's pair or the board maker's.
ports=()
for dir in "${VELLAMOR_SYSFS:-/sys}"/bus/usb/devices/*; do
  port=${dir##*/}
  [[ $port =~ ^[0-9]+-[0-9]+(\.[0-9]+)*$ ]] || continue
  [ -r "$dir/idVendor" ] && [ -r "$dir/idProduct" ] || continue
  pair=$(cat "$dir/idVendor"):$(cat "$dir/idProduct")
  case ${pair,,} in
    16d0:05b4 | 151f:0023) ports+=("$port") ;;
  esac
done
if [ ${#ports[@]} -eq 0 ]; then
  echo "remaster-all: no board found" >&2
  exit 1
fi

reports=${REPORTS:-remaster-$(date -u +%Y%m%dT%H%M%SZ)}
mkdir -p "$reports" || exit 2

# No terminal for the runs: a missing placeholder must not hold a run at
# its key pause; the record says the image went unstamped.
pids=()
for port in "${ports[@]}"; do
  # The record is appended to: one left by an earlier batch must not be read.
  rm -f "$reports/$port.tsv"
  VELLAMOR_PORT=$port VELLAMOR_RECORD=$reports/$port.tsv \
    setsid --wait "$command" "$bix" "$iic" "$@" < /dev/null > "$reports/$port.txt" 2> "$reports/$port.err" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done

good=0
for port in "${ports[@]}"; do
  [ -s "$reports/$port.err" ] || rm -f "$reports/$port.err"
  line=
  [ -r "$reports/$port.tsv" ] && IFS= read -r line < "$reports/$port.tsv"
  if [ -n "${VELLAMOR_RECORD:-}" ] && [ -n "$line" ]; then
    printf '%s\n' "$line" >> "$VELLAMOR_RECORD" || echo "remaster-all: cannot append to VELLAMOR_RECORD" >&2
  fi
  # Tabs would run together as white space; the record escapes every
  # control byte, so the unit separator cannot be in a field.
  IFS=$'\x1f' read -r -a f <<< "${line//$'\t'/$'\x1f'}"
  serial=${f[3]:-} ram_stamp=${f[4]:-} eeprom_stamp=${f[5]:-} outcome=${f[12]:-} status=${f[13]:-}
  if [ -z "$line" ]; then
    printf '%-16s failed    no record (see %s)\n' "$port" "$reports/$port.txt"
  elif [ "$status" != 0 ]; then
    printf '%-16s failed    %s\n' "$port" "$outcome"
  elif [[ $ram_stamp != 0x* || $eeprom_stamp != 0x* ]]; then
    printf '%-16s unstamped RAM image %s, EEPROM image %s\n' "$port" "${ram_stamp:-?}" "${eeprom_stamp:-?}"
  else
    printf '%-16s done      serial %s\n' "$port" "$serial"
    good=$((good + 1))
  fi
done
echo "$good of ${#ports[@]} boards remastered; reports in $reports"
[ "$good" -eq ${#ports[@]} ]
