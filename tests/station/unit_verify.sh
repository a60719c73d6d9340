#!/usr/bin/env bash
# systemd's own check of the station's unit, as `cmake --install` makes it
# for the prefix /usr: installed into a scratch root beside this machine's
# units (the targets every service is ordered against), verified there as
# the template and as an instance. Any word from the check is a fault.
#   tests/station/unit_verify.sh BUILD_DIR
set -euo pipefail
build=$1
command -v systemd-analyze > /dev/null ||
  { echo "unit-verify: no systemd-analyze (scripts/install_deps.sh installs systemd)" >&2; exit 1; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" --prefix /usr > /dev/null
mkdir -p "$root/lib/systemd"
cp -a "$(realpath /lib/systemd/system)" "$root/lib/systemd/system"
failed=0
for unit in vellamor@.service vellamor@1-4.2.service; do
  said=$(systemd-analyze verify --root="$root" --man=no "$unit" 2>&1) || failed=1
  if [ -n "$said" ]; then
    printf 'unit-verify: %s:\n%s\n' "$unit" "$said" >&2
    failed=1
  fi
done
# What systemd makes of the sandbox, for the reader (not a pass mark).
systemd-analyze security --offline=yes --root="$root" vellamor@1-4.2.service 2> /dev/null | tail -n 1 || true
[ "$failed" -eq 0 ] && echo "unit-verify: vellamor@.service passes systemd-analyze verify"
