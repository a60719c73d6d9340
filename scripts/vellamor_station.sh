#!/usr/bin/env bash
# The hands-free station: what vellamor@PORT.service runs for each board
# that udev sees appear with the board maker's firmware, and what a
# technician asks the station. Installed as vellamor-station.
#
#   vellamor-station [--config=FILE] run PORT   one pinned run on the board at PORT
#   vellamor-station [--config=FILE] check      the configuration, and what it names
#   vellamor-station [--config=FILE] results [RECORD]
#                                               the last result of each port
#
# The configuration (default /etc/vellamor/station.conf) is KEY=VALUE lines;
# blanks around the key and the value are dropped, # starts a comment line:
#   ram_image=/var/lib/vellamor/firmware.bix     required, absolute
#   eeprom_image=/var/lib/vellamor/firmware.iic  required, absolute
#   station_folder=/var/lib/vellamor             required, absolute: station.txt, the runs' working folder
#   record=/var/log/vellamor/record.tsv          required, absolute: the station's record, appended to
#   VELLAMOR_RECONNECT=poll                      optional: passed on to every run, as are
#                                                VELLAMOR_BOARD and VELLAMOR_SIM
# It is read as text, never run: each value is one value, the command is
# always the vellamor beside this script (or on the PATH), and a run's
# environment holds PATH, its port, its record and the settings above,
# nothing else.
set -uo pipefail

program=vellamor-station
config=/etc/vellamor/station.conf
# The settings a station may pass on; the port and the record are its own.
passed_on=(VELLAMOR_BOARD VELLAMOR_RECONNECT VELLAMOR_SIM)
required=(ram_image eeprom_image station_folder record)
max_config_bytes=65536

usage() {
  echo "usage: $program [--config=FILE] run PORT | check | results [RECORD]" >&2
  exit 2
}

# Under systemd, each line on the journal's stream may carry its priority.
journal_priority=
if [ -n "${JOURNAL_STREAM:-}" ]; then
  # Standard output as it is here, not the substitution's pipe.
  exec 3>&1
  [ "$(stat -L -c '%d:%i' /dev/fd/3 2> /dev/null)" = "$JOURNAL_STREAM" ] && journal_priority=1
  exec 3>&-
fi
# say PRIORITY TEXT: one line on standard output (3 error, 4 warning, 5 notice).
say() {
  if [ -n "$journal_priority" ]; then
    printf '<%s>%s\n' "$1" "$2"
  else
    printf '%s\n' "$2"
  fi
}
error() {
  if [ -n "$journal_priority" ]; then
    say 3 "$program: $1"
  else
    printf '%s: %s\n' "$program" "$1" >&2
  fi
}

# Outside text in one of our own lines: control bytes become '?'.
shown() {
  local text=${1//[$'\x01'-$'\x1f'$'\x7f']/?}
  printf '%s' "$text"
}

declare -A setting=() setting_line=()
settings_passed=()
own_record=

# Reads $config into `setting` and `settings_passed`; false after one error
# line per fault.
read_config() {
  local where=$config faults=0 number=0 line key value name allowed
  fault() {
    error "$(shown "$where"):$number: $1"
    faults=$((faults + 1))
  }
  if [ ! -f "$config" ] || [ ! -r "$config" ]; then
    error "no station configuration $(shown "$config") (a readable file)"
    return 1
  fi
  if [ "$(stat -L -c %s "$config")" -gt "$max_config_bytes" ]; then
    error "$(shown "$config") is larger than $max_config_bytes bytes: not a station configuration"
    return 1
  fi
  while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    # Blanks, and a carriage return from another system's editor.
    line=${line%$'\r'}
    line=${line#"${line%%[![:blank:]]*}"}
    line=${line%"${line##*[![:blank:]]}"}
    case $line in '' | '#'*) continue ;; esac
    if [[ $line != *=* ]]; then
      fault "\"$(shown "$line")\" is not KEY=VALUE"
      continue
    fi
    key=${line%%=*}
    value=${line#*=}
    key=${key%"${key##*[![:blank:]]}"}
    value=${value#"${value%%[![:blank:]]*}"}
    allowed=
    case $key in
      ram_image | eeprom_image | station_folder | record) allowed=1 ;;
      VELLAMOR_*)
        for name in "${passed_on[@]}"; do [ "$key" = "$name" ] && allowed=1; done
        if [ -z "$allowed" ]; then
          fault "$(shown "$key") is not passed on to the runs (only ${passed_on[*]})"
          continue
        fi
        ;;
      *)
        fault "unknown key \"$(shown "$key")\""
        continue
        ;;
    esac
    if [ -n "${setting_line[$key]:-}" ]; then
      fault "$key given twice (first on line ${setting_line[$key]})"
      continue
    fi
    setting_line[$key]=$number
    if [ -z "$value" ]; then
      fault "$key has no value"
    elif [[ $value == [\"\']* ]]; then
      fault "$key: write the value without quotes"
    elif [[ $value == *[$'\x01'-$'\x1f'$'\x7f']* ]]; then
      fault "$key: a control character in the value"
    elif [[ $key != VELLAMOR_* && $value != /* ]]; then
      fault "$key must be an absolute path: \"$(shown "$value")\""
    else
      setting[$key]=$value
      [[ $key == VELLAMOR_* ]] && settings_passed+=("$key=$value")
      continue
    fi
  done < "$config"
  for key in "${required[@]}"; do
    if [ -z "${setting_line[$key]:-}" ]; then
      error "$(shown "$where"): no $key"
      faults=$((faults + 1))
    fi
  done
  [ "$faults" -eq 0 ]
}

# The one-line result of each record line on standard input, by field
# position (the outcome is shown, never read): as `journal` (one line, with
# the priority first) or as `table` (the last line of each port, in port
# order, under a heading).
summary='
function result(f,   unstamped) {
  if (f[14] != "0") { level = 3; return "failed (status " (f[14] == "" ? "?" : f[14]) "): " f[13] }
  unstamped = ""
  if (f[5] == "none") unstamped = "RAM image"
  if (f[6] == "none") unstamped = unstamped (unstamped == "" ? "" : " and ") "EEPROM image"
  level = unstamped == "" ? 5 : 4
  return unstamped == "" ? "success" : "success, " unstamped " unstamped"
}
function or_dash(text) { return text == "" ? "-" : text }
{
  n = split($0, f, "\t")
  text = result(f)
  if (mode == "journal") { print level " board at " or_dash(f[2]) ", serial " or_dash(f[4]) ": " text; next }
  port = or_dash(f[2])
  last[port] = sprintf("%-12s %-24s %-20s %s", port, or_dash(f[1]), or_dash(f[4]), text)
}
END { if (mode == "table") for (port in last) print last[port] }
'

# run PORT: the pinned run, its record line appended to the station's and
# told to the journal.
run() {
  local port=$1 command status=0 line told stopped=
  if [[ ! $port =~ ^[0-9]+-[0-9]+(\.[0-9]+)*$ ]]; then
    error "\"$(shown "$port")\" is no USB port name such as 1-4.2"
    return 2
  fi
  read_config || return 1
  command=$(dirname "$(realpath "${BASH_SOURCE[0]}")")/vellamor
  [ -x "$command" ] || command=$(command -v vellamor) || {
    error "no vellamor command beside $program or on the PATH"
    return 1
  }
  cd "${setting[station_folder]}" 2> /dev/null || {
    error "cannot enter the station folder $(shown "${setting[station_folder]}")"
    return 1
  }
  # The run's own record: its line, and no other run's, is the one told.
  own_record=$(mktemp) || return 1
  trap 'rm -f "$own_record" "$own_record.out"' EXIT
  # A stop (the unit stopped, a Ctrl-C) reaches the run too; its end is told.
  trap 'stopped=1' TERM INT HUP
  # No terminal: a missing placeholder goes on unstamped, and the record
  # says so.
  # Its console report goes on as it comes, through a copy whose last byte
  # says whether an open progress line must be ended before ours.
  # Only the maker's boards start a run; a finished one found at the port
  # when the run connects is left as it is.
  env -i PATH="$PATH" VELLAMOR_PORT="$port" VELLAMOR_RECORD="$own_record" VELLAMOR_FINISHED=refuse "${settings_passed[@]}" \
    setsid --wait "$command" "${setting[ram_image]}" "${setting[eeprom_image]}" < /dev/null | tee "$own_record.out"
  status=${PIPESTATUS[0]}
  [ -z "$(tail -c 1 "$own_record.out")" ] || echo
  line=
  IFS= read -r line < "$own_record"
  if [ -z "$line" ]; then
    error "board at $port: no record of the run (vellamor ended with status $status${stopped:+, stopped})"
    [ "$status" -ne 0 ] || status=1
    return "$status"
  fi
  # One write, on a file opened for appending: runs side by side never
  # interleave their lines.
  cat -- "$own_record" >> "${setting[record]}" || error "cannot append to the record $(shown "${setting[record]}")"
  told=$(printf '%s\n' "$line" | awk -F '\t' -v mode=journal "$summary")
  say "${told%% *}" "${told#* }"
  return "$status"
}

check() {
  local faults=0 folder key
  read_config || return 1
  problem() {
    error "$1"
    faults=$((faults + 1))
  }
  for key in ram_image eeprom_image; do
    [ -f "${setting[$key]}" ] && [ -r "${setting[$key]}" ] || problem "$key: no readable file $(shown "${setting[$key]}")"
  done
  folder=${setting[station_folder]}
  if [ ! -d "$folder" ]; then
    problem "station_folder: no folder $(shown "$folder")"
  elif [ ! -f "$folder/station.txt" ]; then
    problem "station_folder: no station.txt in $(shown "$folder"): every run would stop at its serial number"
  fi
  [ -d "$(dirname "${setting[record]}")" ] || problem "record: no folder for $(shown "${setting[record]}")"
  printf 'RAM image       %s\n' "$(shown "${setting[ram_image]}")"
  printf 'EEPROM image    %s\n' "$(shown "${setting[eeprom_image]}")"
  printf 'station folder  %s\n' "$(shown "$folder")"
  printf 'record          %s\n' "$(shown "${setting[record]}")"
  printf 'passed on       %s\n' "$(shown "${settings_passed[*]:-nothing}")"
  [ "$faults" -eq 0 ] && echo "$program: $(shown "$config") is a station configuration"
  [ "$faults" -eq 0 ]
}

results() {
  local record
  if [ $# -gt 0 ]; then
    record=$1
  else
    read_config || return 1
    record=${setting[record]}
  fi
  if [ ! -f "$record" ] || [ ! -r "$record" ]; then
    error "no record $(shown "$record") (a readable file)"
    return 1
  fi
  printf '%-12s %-24s %-20s %s\n' PORT 'TIME (UTC)' SERIAL RESULT
  awk -F '\t' -v mode=table "$summary" "$record" | LC_ALL=C sort -V
}

case ${1:-} in
  --config=*)
    config=${1#--config=}
    shift
    ;;
esac
case ${1:-} in
  run) [ $# -eq 2 ] || usage; run "$2" ;;
  check) [ $# -eq 1 ] || usage; check ;;
  results) [ $# -le 2 ] || usage; shift; results "$@" ;;
  *) usage ;;
esac
