#!/usr/bin/env bash
# The line's view at a line's scale: N board entries (default 1,900,000, a
# year of a line of 8 stations that each remaster a board a minute over two
# shifts of 8 hours) from 8 stations whose entries interleave minute by
# minute, with a failure in every twentieth run, written into journal files
# by systemd-journal-remote from the export format as a collector writes
# them. Then, side by side on the same files, the wall time and peak memory
# of `journalctl --directory=DIR MESSAGE_ID=... -o export > /dev/null` and of
# `vellamor-station results --journal-dir=DIR > /dev/null`, and their ratio;
# then the TSV view against the page (`--html`), and the page's size.
#
#   bench/line_view.sh [N] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-1900000}
build=${2:-build}
remote=/lib/systemd/systemd-journal-remote
[ -x "$remote" ] || { echo "line-view: no $remote: scripts/install_deps.sh test installs it" >&2; exit 1; }
[ -x "$build/vellamor-station" ] || { echo "line-view: no $build/vellamor-station: build first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "line-view: no GNU time: scripts/install_deps.sh installs it" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
id=e59cb79a237d41869d2659becb44a09b

# The entries in the export format, as the stations' journals hold them.
awk -v n="$n" -v id="$id" 'BEGIN {
  base = 1766394000  # 2025-12-22T09:00:00Z
  for (i = 0; i < n; i++) {
    s = i % 8; minute = int(i / 8)
    t = base + minute * 60 + s
    ok = i % 20 != 19
    time = strftime("%Y-%m-%dT%H:%M:%S.000Z", t, 1)
    serial = sprintf("%.6f", (s + 1) * (61000 + minute / 1440))
    printf "__REALTIME_TIMESTAMP=%d\n_MACHINE_ID=%032x\n_HOSTNAME=station-%d\n_UID=0\n", t * 1000000, s + 1, s + 1
    printf "MESSAGE_ID=%s\nPRIORITY=%d\nSYSLOG_IDENTIFIER=vellamor@1-%d\n", id, ok ? 5 : 3, i % 4 + 1
    printf "MESSAGE=board at 1-%d, serial %s: %s\n", i % 4 + 1, serial, ok ? "success" : "failed (status 1): EEPROM write failure"
    printf "VELLAMOR_TIME=%s\nVELLAMOR_PORT=1-%d\nVELLAMOR_FIRST_SERIAL=SIM%05d\n", time, i % 4 + 1, i % 100000
    if (ok) printf "VELLAMOR_SERIAL=%s\n", serial
    printf "VELLAMOR_RAM_STAMP=0x144\nVELLAMOR_EEPROM_STAMP=0x150\n"
    printf "VELLAMOR_RAM_FILE=/var/lib/vellamor/firmware.bix\nVELLAMOR_RAM_SIZE=2048\n"
    printf "VELLAMOR_RAM_SHA256=6c1d5b0bbf4c5c0a1c3f1a8e2b9d7e4f0a1b2c3d4e5f60718293a4b5c6d7e8f9\n"
    printf "VELLAMOR_EEPROM_FILE=/var/lib/vellamor/firmware.iic\nVELLAMOR_EEPROM_SIZE=2065\n"
    printf "VELLAMOR_EEPROM_SHA256=9f8e7d6c5b4a39281706f5e4d3c2b1a0f9e8d7c6b5a4938271605f4e3d2c1b0a\n"
    printf "VELLAMOR_OUTCOME=%s\nVELLAMOR_STATUS=%d\nVELLAMOR_BOARD=usb\n", ok ? "success" : "EEPROM write failure", ok ? 0 : 1
    printf "VELLAMOR_BACKUP=SIM%05d_1-%d_%s.iic\n", i % 100000, i % 4 + 1, strftime("%Y%m%dT%H%M%SZ", t, 1)
    if (!ok) printf "VELLAMOR_STAGE=6\n"
    printf "VELLAMOR_STATION=%d\nVELLAMOR_OPERATION=remaster\nVELLAMOR_VERSION=0.1.0\n\n", s + 1
  }
}' > "$work/entries.export"
mkdir "$work/collector"
"$remote" --output="$work/collector/collector.journal" "$work/entries.export" > "$work/remote.log" 2>&1
rm "$work/entries.export"
printf 'line-view: %d board entries, journal files of %s\n' "$n" "$(du -sh "$work/collector" | cut -f 1)"

# measure NAME COMMAND...: wall time and peak memory, the output dropped.
measure() {
  local name=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" > /dev/null 2> "$work/$name.err"
  read -r seconds kilobytes < "$work/time"
  printf -v "${name}_s" '%s' "$seconds"
  printf 'line-view: %-8s %7.2f s, peak memory %6.1f MB\n' "$name" "$seconds" "$(awk "BEGIN { print $kilobytes / 1024 }")"
}
# Once each first, so that both find the files in the page cache alike.
journalctl --directory="$work/collector" MESSAGE_ID=$id -o export > /dev/null
journal_s='' view_s=''
measure journal journalctl --directory="$work/collector" MESSAGE_ID=$id -o export
measure view "$build/vellamor-station" results --journal-dir="$work/collector"
printf 'line-view: the view takes %.2f times journalctl'"'"'s time\n' "$(awk "BEGIN { print $view_s / $journal_s }")"

# The line's page of the same files: within twice the TSV view's time, and
# its size.
tsv_s='' page_s=''
measure tsv "$build/vellamor-station" results --tsv --journal-dir="$work/collector"
# Every entry counted as a run, or the entries above are no longer the
# board entries the stations send, and the times measure nothing.
runs=$("$build/vellamor-station" results --tsv --journal-dir="$work/collector" |
  awk -F '\t' '$1 == "station" { n += $5 } END { print n + 0 }')
[ "$runs" -eq "$n" ] || { echo "line-view: the view counted $runs runs of $n entries" >&2; exit 1; }
measure page "$build/vellamor-station" results --journal-dir="$work/collector" --html="$work/line.html"
printf 'line-view: the page takes %.2f times the TSV view'"'"'s time, and is %s bytes\n' \
  "$(awk "BEGIN { print $page_s / $tsv_s }")" "$(stat -c %s "$work/line.html")"
