# shellcheck shell=bash
# Record lines and journal entries for the tests of the station's views
# (results_test.sh, page_test.sh), sourced.

# The record's fields, in their order, as vellamor(1) lists them.
fields=(time port first_serial serial ram_stamp eeprom_stamp ram_file ram_size ram_sha256 eeprom_file eeprom_size
  eeprom_sha256 outcome status board backup stage station operation version)
# rec TIME PORT FIRST_SERIAL SERIAL RAM_STAMP EEPROM_STAMP OUTCOME STATUS BOARD STAGE STATION [OPERATION]:
# a record line with these fields where the command puts them, the images'
# fields those of /s/firmware.bix and .iic (or RAM_FILE's, where set), every
# other field empty (no operation: a line of a version before the field, a
# remaster's).
rec() {
  declare -A v=([time]=$1 [port]=$2 [first_serial]=$3 [serial]=$4 [ram_stamp]=$5 [eeprom_stamp]=$6
    [ram_file]=${RAM_FILE:-/s/firmware.bix} [ram_size]=2048 [ram_sha256]=aa [eeprom_file]=/s/firmware.iic
    [eeprom_size]=2065 [eeprom_sha256]=bb [outcome]=$7 [status]=$8 [board]=$9 [stage]=${10} [station]=${11}
    [operation]=${12:-})
  local name line=
  for name in "${fields[@]}"; do line+=${v[$name]:-}$'\t'; done
  printf '%s\n' "${line%$'\t'}"
}

# The board entries' MESSAGE_ID, and the entries written so far.
id=e59cb79a237d41869d2659becb44a09b
n=0
# entry MACHINE HOST UID RECORD_LINE [FIELD=VALUE...]: one entry in the
# journal's export format, with what the journal adds (the sender's user,
# machine and host name).
entry() {
  local -a f
  local i
  n=$((n + 1))
  IFS=$'\x1f' read -r -a f <<< "${4//$'\t'/$'\x1f'}"
  printf '__REALTIME_TIMESTAMP=%d\n_MACHINE_ID=%s\n_HOSTNAME=%s\n_UID=%s\nMESSAGE_ID=%s\nMESSAGE=board %d\n' \
    $((1766394000000000 + n * 1000000)) "$1" "$2" "$3" "$id" "$n"
  for i in "${!fields[@]}"; do [ -z "${f[i]:-}" ] || printf 'VELLAMOR_%s=%s\n' "${fields[i]^^}" "${f[i]}"; done
  shift 4
  [ $# -eq 0 ] || printf '%s\n' "$@"
  echo
}
