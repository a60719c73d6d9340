#!/bin/bash
# Runs in the station guest as vellamor@probe.service: the station's unit,
# its sandbox and all, with only its command replaced by this one. Prints
# "writable PATH" for every folder in which it could make a file and every
# file it could open for writing (device nodes aside: DevicePolicy= keeps
# those), and leaves a mark in /tmp and /var/tmp, so that the host can tell
# whether they are the unit's own.
set -u
mark=vellamor-probe-mark
for folder in /tmp /var/tmp; do : > "$folder/$mark" 2> /dev/null && echo "marked $folder"; done
# Never over a file that is there.
set -C
made=()
# Every path first, so that the probe's own files are not among them.
mapfile -t -d '' paths < <(find / \( -path /proc -o -path /sys \) -prune -o \( -type d -o -type f \) -print0 2> /dev/null)
for path in "${paths[@]}"; do
  if [ -d "$path" ]; then
    { : > "$path/.vellamor-probe"; } 2> /dev/null || continue
    made+=("$path/.vellamor-probe")
  else
    # Opened for appending and closed at once: nothing in it changes.
    { : >> "$path"; } 2> /dev/null || continue
  fi
  echo "writable $path"
done
[ ${#made[@]} -eq 0 ] || rm -f -- "${made[@]}"
echo "probe done"
