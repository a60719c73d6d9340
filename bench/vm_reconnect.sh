#!/usr/bin/env bash
# The reconnection of each remaster of a virtual machine run
# (tests/gadget/run_vm.sh), from the board gadget's timestamps: how long the
# whole remaster took in the guest, and for its stage 5 the time from the
# reset's release to the first re-enumerate request, how many requests
# went out, and the time from the last one to the first EEPROM request on
# the board's new enumeration (the kernel's enumeration of it, udev, libusb
# and the command's reconnection). Cases of one boot ran in one guest, so
# the fixed wait and polling there compare in one run.
#
#   bench/vm_reconnect.sh [RESULTS_DIR]   (default build/tests/gadget/vm)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/tests/gadget/vm}
[ -d "$dir" ] || { echo "vm-reconnect: no results in $dir (run ctest -L vm first)" >&2; exit 1; }

printf '  %-6s %-16s %9s %7s %13s %9s %14s\n' boot case remaster status release-0xD3 requests 0xD3-EEPROM
for c in "$dir"/boot*/vm/*; do
  # A case that runs no command has no status.
  [ -f "$c/status" ] && [ -f "$c/times.log" ] || continue
  read -r begin end < "$c/seconds"
  boot=${c%/vm/*}
  # Lines: arrived done bmRequestType bRequest wValue wIndex wLength moved (microseconds)
  awk -v boot="${boot##*/}" -v name="${c##*/[0-9][0-9]_}" -v took="$(awk -v a="$begin" -v b="$end" 'BEGIN { print b - a }')" \
    -v status="$(cat "$c/status")" '
    $4 == "A0" && $5 == "E600" && !asked { released = $1 }
    $4 == "D3" { if (!asked) first = $1; asked = $1; ++requests }
    $4 == "D9" && asked && !back { back = $1 }
    END {
      gap = asked ? sprintf("%.0f ms", (first - released) / 1000) : "-"
      ret = back ? sprintf("%.0f ms", (back - asked) / 1000) : "-"
      printf "  %-6s %-16s %7.2f s %7s %13s %9d %14s\n", boot, name, took, status, gap, requests, ret
    }' "$c/times.log"
done
