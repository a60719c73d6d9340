#!/usr/bin/env bash
# What the station trusts: a configuration, images and station.txt that
# someone other than root and the user running the station could change are
# refused before anything runs, as sshd refuses its files; and the names a
# run's temporary files could have are no door into another file.
#   tests/station/trust_test.sh BUILD_DIR EXAMPLES_FOLDER
# Exit status 77 (skipped) where this user's temporary folder is itself in
# a folder that others may change, so that no configuration in it can be
# trusted.
set -uo pipefail
station=$(realpath "$1")/vellamor-station examples=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export TMPDIR=$work
umask 022
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# station ARGS...: sets `out`, `err` and `status`; a run that hangs is a fault.
station() {
  out=$(timeout -k 5 60 "$station" "$@" 2> err.txt)
  status=$?
  err=$(cat err.txt)
}

# A station in `place`: its configuration, images, station.txt and record.
make_station() {
  rm -rf place
  mkdir -p place/etc place/lib place/log
  cp "$examples/morvane.bix" "$examples/morvane.iic" place/lib/
  echo 7 > place/lib/station.txt
  printf '%s\n' "ram_image=$work/place/lib/morvane.bix" "eeprom_image=$work/place/lib/morvane.iic" \
    "station_folder=$work/place/lib" "record=$work/place/log/record.tsv" VELLAMOR_BOARD=sim \
    VELLAMOR_SIM=wait=0 > place/etc/station.conf
}
conf=$work/place/etc/station.conf

make_station
station --config="$conf" check
if [ "$status" -ne 0 ] && [[ $err == *"which others may change"* || $err == *"which is owned by"* ]]; then
  echo "trust: skipped: the temporary folder $work is in a folder that others may change: $err" >&2
  exit 77
fi
[ "$status" -eq 0 ] || fail "a station of this user's own: check: $status $err"

## Each way a file or one of its folders could be changed by another user:
## the configuration, and the files it names, are refused, with the reason;
## check says so and a run runs nothing. So are the record's file and
## folder and the backup folder, which root writes, and the record is never
## written through a link, such as one another user put at its name in a
## folder open to a group.
other=65534
while IFS='|' read -r name needs_root expected; do
  [ -n "$name" ] || continue
  if [ "$needs_root" = root ] && [ "$EUID" -ne 0 ]; then
    echo "trust: $name: skipped: only root can give a file to another user" >&2
    continue
  fi
  make_station
  echo kept > victim
  mkdir -p place/kept
  echo "backup=$work/place/kept" >> "$conf"
  # Not a dry run, which keeps its EEPROMs apart: a run is refused before
  # it would reach a board.
  [[ $name != backup_* ]] || sed -i 's/^VELLAMOR_BOARD=sim$/VELLAMOR_BOARD=usb/' "$conf"
  case $name in
    conf_writable) chmod 0666 "$conf" ;;
    conf_group_writable) chmod 0664 "$conf" ;;
    conf_link) mv "$conf" place/etc/real.conf && ln -s real.conf "$conf" ;;
    conf_owner) chown "$other" "$conf" ;;
    conf_folder_writable) chmod 0777 place/etc ;;
    conf_folder_sticky) chmod 1777 place/etc ;;
    conf_folder_owner) chown "$other" place/etc ;;
    conf_upper_folder) chmod 0777 place ;;
    conf_upper_owner) chown "$other" place ;;
    image_writable) chmod 0666 place/lib/morvane.bix ;;
    image_link) mv place/lib/morvane.iic place/lib/real.iic && ln -s real.iic place/lib/morvane.iic ;;
    image_owner) chown "$other" place/lib/morvane.iic ;;
    image_fifo) rm place/lib/morvane.bix && mkfifo place/lib/morvane.bix ;;
    station_txt_writable) chmod 0646 place/lib/station.txt ;;
    station_txt_link) mv place/lib/station.txt place/lib/number && ln -s number place/lib/station.txt ;;
    lib_folder_writable) chmod 0775 place/lib ;;
    record_folder_group) chmod 2775 place/log ;;
    record_folder_owner) chown "$other" place/log ;;
    record_link) ln -s "$work/victim" place/log/record.tsv ;;
    record_writable) : > place/log/record.tsv && chmod 0666 place/log/record.tsv ;;
    backup_open) chmod 1777 place/kept ;;
    backup_owner) chown "$other" place/kept ;;
    backup_link) rmdir place/kept && mkdir place/real-kept && ln -s real-kept place/kept ;;
  esac
  expected=${expected//WORK/$work}
  station --config="$conf" check
  [ "$status" -eq 1 ] || fail "$name: check: status $status"
  [[ $err == *"$expected"* ]] || fail "$name: check says: $err (expected $expected)"
  station --config="$conf" run 1-1
  [ "$status" -eq 1 ] || fail "$name: run: status $status"
  [[ $(head -n 1 <<< "$err") == *"$expected"* ]] || fail "$name: run says: $err"
  [ -z "$out" ] || fail "$name: run: $out"
  [ ! -e place/lib/vellamor-sim ] || fail "$name: the board was run"
  [ "$(cat victim)" = kept ] || fail "$name: written through a link: $(cat victim)"
done << 'EOF'
conf_writable||vellamor-station: WORK/place/etc/station.conf may be changed by others than its owner (mode 666): it is not used
conf_group_writable||vellamor-station: WORK/place/etc/station.conf may be changed by others than its owner (mode 664): it is not used
conf_link||vellamor-station: WORK/place/etc/station.conf is a symbolic link: name the file itself: it is not used
conf_owner|root|vellamor-station: WORK/place/etc/station.conf is owned by nobody (uid 65534), neither root nor the user running vellamor-station: it is not used
conf_folder_writable||vellamor-station: WORK/place/etc/station.conf is in WORK/place/etc, which others may change (mode 777): it is not used
conf_folder_sticky||vellamor-station: WORK/place/etc/station.conf is in WORK/place/etc, which others may change (mode 1777): it is not used
conf_folder_owner|root|vellamor-station: WORK/place/etc/station.conf is in WORK/place/etc, which is owned by nobody (uid 65534): it is not used
conf_upper_folder||vellamor-station: WORK/place/etc/station.conf is in WORK/place, which others may change (mode 777): it is not used
conf_upper_owner|root|vellamor-station: WORK/place/etc/station.conf is in WORK/place, which is owned by nobody (uid 65534): it is not used
image_writable||vellamor-station: ram_image WORK/place/lib/morvane.bix may be changed by others than its owner (mode 666)
image_link||vellamor-station: eeprom_image WORK/place/lib/morvane.iic is a symbolic link: name the file itself
image_owner|root|vellamor-station: eeprom_image WORK/place/lib/morvane.iic is owned by nobody (uid 65534), neither root nor the user running vellamor-station
image_fifo||vellamor-station: ram_image WORK/place/lib/morvane.bix is a fifo, not a regular file
station_txt_writable||vellamor-station: station_folder: WORK/place/lib/station.txt may be changed by others than its owner (mode 646)
station_txt_link||vellamor-station: station_folder: WORK/place/lib/station.txt is a symbolic link: name the file itself
lib_folder_writable||vellamor-station: ram_image WORK/place/lib/morvane.bix is in WORK/place/lib, which others may change (mode 775)
record_folder_group||vellamor-station: record: WORK/place/log, the record's folder, may be changed by others than its owner (mode 2775)
record_folder_owner|root|vellamor-station: record: WORK/place/log, the record's folder, is owned by nobody (uid 65534), neither root nor the user running vellamor-station
record_link||vellamor-station: record: WORK/place/log/record.tsv is a symbolic link: name the file itself
record_writable||vellamor-station: record: WORK/place/log/record.tsv may be changed by others than its owner (mode 666)
backup_open||vellamor-station: backup: WORK/place/kept may be changed by others than its owner (mode 1777)
backup_owner|root|vellamor-station: backup: WORK/place/kept is owned by nobody (uid 65534), neither root nor the user running vellamor-station
backup_link||vellamor-station: backup: WORK/place/kept is a symbolic link: name the folder itself
EOF

# A folder further up that anybody may write, but where nobody can take
# away what is not theirs (sticky, as /tmp), does not count against it.
make_station
mkdir -p sticky/etc
chmod 1777 sticky
cp "$conf" sticky/etc/station.conf
station --config="$work/sticky/etc/station.conf" check
[ "$status" -eq 0 ] || fail "below a sticky folder: $status $err"

## The run's own files are in a folder made for it alone in the temporary
## folder, which another user could fill with links and FIFOs: nothing is
## written through a link, no run waits on a FIFO, the runs go on as
## without them, and what the station made is gone with it.
for plant in link fifo; do
  make_station
  echo kept > victim
  rm -rf tmp && mkdir tmp
  for name in record report out err tsv vellamor-station vellamor-station.XXXXXX; do
    if [ "$plant" = link ]; then ln -s "$work/victim" "tmp/$name"; else mkfifo "tmp/$name"; fi
  done
  before=$(ls -A tmp)
  TMPDIR=$work/tmp station --config="$conf" run 1-1
  [ "$status" -eq 0 ] || fail "planted $plant: status $status: $err"
  [[ $(tail -n 1 <<< "$out") == "board at 1-1, serial "*": success on the simulated board" ]] ||
    fail "planted $plant: $(tail -n 1 <<< "$out")"
  [ "$(cat victim)" = kept ] || fail "planted $plant: written through a link: $(head -c 200 victim)"
  [ "$(wc -l < place/log/record.tsv)" -eq 1 ] || fail "planted $plant: the record"
  [ "$(ls -A tmp)" = "$before" ] || fail "planted $plant: left behind: $(ls -A tmp)"
done


[ "$failures" -eq 0 ] && echo "trust: all cases pass"
[ "$failures" -eq 0 ]
