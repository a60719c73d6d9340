#!/usr/bin/env bash
# The figures of a run of the remasters in a virtual machine
# (tests/gadget/run_vm.sh): each boot's time to its init and to a ready USB
# stack, each remaster's time in the guest beside the ten-second wait it
# holds, and the time of each kind of vendor transfer from the board
# gadget's timestamps.
#
#   bench/vm_transfers.sh [RESULTS_DIR]   (default build/tests/gadget/vm)
#
# Per transfer, "served" is from the setup stage reaching the gadget to the
# gadget having finished its data and status stages; "spacing" is from one
# setup stage to the next of a run of alike requests, so the host's whole
# round trip (libusb, usbfs, the USB core, dummy_hcd) with the gadget's part.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/tests/gadget/vm}
[ -d "$dir" ] || { echo "vm-transfers: no results in $dir (run ctest -L vm first)" >&2; exit 1; }

echo "Boots (guest uptime at init and at a ready USB stack; host wall time of the whole boot):"
for b in "$dir"/boot*; do
  [ -f "$b/results" ] || continue
  init=$(sed -n 's/^init //p' "$b/results" | head -1)
  ready=$(sed -n 's/^ready //p' "$b/results" | head -1)
  read -r started ended < "$b/wall"
  printf '  %-6s init %5s s  ready %5s s  whole boot %6.1f s\n' "${b##*/}" "$init" "$ready" \
    "$(awk -v a="$started" -v b="$ended" 'BEGIN { print b - a }')"
done

echo
echo "Remasters (from the command's start to its exit in the guest; those that load the firmware hold its 10 s wait):"
for c in "$dir"/boot*/vm/*; do
  # A case that runs no command has no status.
  [ -f "$c/status" ] || continue
  read -r begin end < "$c/seconds"
  printf '  %-16s %6.2f s  status %s\n' "${c##*/[0-9][0-9]_}" "$(awk -v a="$begin" -v b="$end" 'BEGIN { print b - a }')" \
    "$(cat "$c/status")"
done

echo
echo "Transfers by request (microseconds; median, with minimum and maximum):"
cat "$dir"/boot*/vm/*/times.log 2> /dev/null | awk '
  function hex(text,   n, i) {
    n = 0
    for (i = 1; i <= length(text); ++i) n = n * 16 + index("0123456789ABCDEF", substr(toupper(text), i, 1)) - 1
    return n
  }
  function kind(type, request, bytes) { return request " " (type == "C0" ? "IN " : "OUT") " " bytes }
  # Lines: arrived done bmRequestType bRequest wValue wIndex wLength moved
  {
    k = kind($3, $4, hex($7))
    served[k] = served[k] " " ($2 - $1)
    if (k == last && $8 >= 0 && last_ok) spacing[k] = spacing[k] " " ($1 - last_arrived)
    last = k; last_arrived = $1; last_ok = $8 >= 0
  }
  function stats(list,   n, v, i, j, t) {
    n = split(list, v, " ")
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return sprintf("%7d (%d to %d) over %d", v[int((n + 1) / 2)], v[1], v[n], n)
  }
  END {
    for (k in served) {
      printf "  0x%-20s served %s", k " bytes", stats(served[k])
      if (k in spacing) printf "   spacing %s", stats(spacing[k])
      printf "\n"
    }
  }' | sort
