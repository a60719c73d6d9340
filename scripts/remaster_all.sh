#!/usr/bin/env bash
# Remasters every board on the station at once: finds each board under
# either identifier by its USB port, starts one run pinned to each port in
# parallel, waits for all, and prints one line per port and a total.
#
#   scripts/remaster_all.sh IMAGE.bix IMAGE.iic [OPTION...]
#
# OPTIONs go to every run; a /ser= is refused, since every board would get
# the same serial. Each run's console report is REPORTS/PORT.txt (standard
# error, if any, REPORTS/PORT.err) and its record REPORTS/PORT.tsv; the
# records are also appended to VELLAMOR_RECORD when it is set. Status 0 only
# when every board was remastered with both images stamped. An interrupt
# (Ctrl-C), hang-up or termination lets the runs under way finish, since a
# run stopped in its EEPROM write leaves a board half-written; the summary
# follows, and the status is 128 plus the signal's number.
#
# Settings: REPORTS (default remaster-UTCTIME, or remaster-UTCTIME-N when a
# batch of the same second has that, in the working folder; a given folder
# must hold no reports), VELLAMOR_COMMAND (default vellamor on the PATH,
# else build/vellamor), VELLAMOR_SYSFS (default /sys: where the boards are
# looked for).
set -uo pipefail

if [ $# -lt 2 ]; then
  echo "usage: scripts/remaster_all.sh IMAGE.bix IMAGE.iic [OPTION...]" >&2
  exit 2
fi
bix=$1 iic=$2
shift 2
# The command takes '-' for '/', ':' for '=' and any letter case.
for option in "$@"; do
  if [[ ${option:0:1} == [/-] && ${option:1:3} == [sS][eE][rR] && ${option:4:1} == [=:] ]]; then
    printf 'remaster-all: %s would give every board the same serial; leave it out, and each run makes its own\n' \
      "$option" >&2
    exit 2
  fi
done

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

# Reports of another batch in the folder would be read as this one's: the
# default is made anew (mkdir is atomic, so two batches of one second never
# share it), a given folder is held for the batch and must hold no reports.
if [ -n "${REPORTS:-}" ]; then
  reports=$REPORTS
  mkdir -p -- "$reports" || exit 2
  # Held until the last run ends, which inherits the descriptor.
  exec {hold}< "$reports" || exit 2
  if ! flock -n "$hold"; then
    printf 'remaster-all: REPORTS: %s is in use by another batch; give a new folder\n' "$reports" >&2
    exit 2
  fi
  for file in "$reports"/*; do
    if [[ ${file##*/} =~ ^[0-9]+-[0-9]+(\.[0-9]+)*\.(txt|err|tsv)$ ]]; then
      printf 'remaster-all: REPORTS: %s already holds reports; give a new folder\n' "$reports" >&2
      exit 2
    fi
  done
else
  reports=remaster-$(date -u +%Y%m%dT%H%M%SZ)
  base=$reports
  for ((n = 2; ; n++)); do
    mkdir -- "$reports" 2> /dev/null && break
    if [ ! -e "$reports" ] || [ "$n" -gt 999 ]; then
      mkdir -- "$reports"
      exit 2
    fi
    reports=$base-$n
  done
fi

# The runs are in sessions of their own, so Ctrl-C at the terminal never
# reaches them; the batch itself waits for them and still sums up.
signal=
stop() {
  signal=$1
  echo "remaster-all: interrupted: waiting for the runs under way to finish" >&2
}
trap 'stop 2' INT
trap 'stop 1' HUP
trap 'stop 15' TERM

# No terminal for the runs: a missing placeholder must not hold a run at
# its key pause; the record says the image went unstamped.
pids=()
for port in "${ports[@]}"; do
  [ -z "$signal" ] || break
  VELLAMOR_PORT=$port VELLAMOR_RECORD=$reports/$port.tsv \
    setsid --wait "$command" "$bix" "$iic" "$@" < /dev/null > "$reports/$port.txt" 2> "$reports/$port.err" &
  pids+=($!)
done
# A trapped signal ends a wait early (and a signal caught in its trap may
# end the next one): wait again while the run is still there.
for pid in "${pids[@]}"; do
  while :; do
    wait "$pid"
    kill -0 "$pid" 2> /dev/null || break
  done
done

good=0
for port in "${ports[@]}"; do
  if [ ! -e "$reports/$port.txt" ]; then
    printf '%-16s failed    not started: interrupted\n' "$port"
    continue
  fi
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
[ -z "$signal" ] || exit $((128 + signal))
[ "$good" -eq ${#ports[@]} ]
