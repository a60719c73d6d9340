#!/usr/bin/env bash
# systemd's own check of the station's unit, as `cmake --install` makes it
# for the prefix /usr: installed into a scratch root beside this machine's
# units (the targets every service is ordered against), verified there as
# the template and as an instance; and for the prefix /opt/vellamor, whose
# manual pages man does not find, with the check of the pages on. Any word
# from the check is a fault.
#   tests/station/unit_verify.sh BUILD_DIR
set -euo pipefail
build=$1
command -v systemd-analyze > /dev/null ||
  { echo "unit-verify: no systemd-analyze (scripts/install_deps.sh installs systemd)" >&2; exit 1; }
root=$(mktemp -d) opt=$(mktemp -d)
trap 'rm -rf "$root" "$opt"' EXIT
DESTDIR=$root cmake --install "$build" --prefix /usr > /dev/null
DESTDIR=$opt cmake --install "$build" --prefix /opt/vellamor > /dev/null
for r in "$root" "$opt"; do
  mkdir -p "$r/lib/systemd"
  cp -a "$(realpath /lib/systemd/system)" "$r/lib/systemd/system"
done
cp "$opt/opt/vellamor/lib/systemd/system/vellamor@.service" "$opt/lib/systemd/system/"
failed=0
# verify ROOT UNIT [OPTION]: fails on any word from the check.
verify() {
  local said
  said=$(systemd-analyze verify --root="$1" "${@:3}" "$2" 2>&1) || failed=1
  if [ -n "$said" ]; then
    printf 'unit-verify: %s:\n%s\n' "$2" "$said" >&2
    failed=1
  fi
}
for unit in vellamor@.service vellamor@1-4.2.service; do verify "$root" "$unit" --man=no; done
verify "$opt" vellamor@1-4.2.service
# What systemd makes of the sandbox: no worse than the 2.2 it was rated
# before the unit was tightened.
rating=$(systemd-analyze security --offline=yes --root="$root" vellamor@1-4.2.service 2> /dev/null | tail -n 1) || true
echo "$rating"
exposure=$(sed -n 's/.*: \([0-9.]*\) .*/\1/p' <<< "$rating")
if [ -z "$exposure" ] || ! awk -v e="$exposure" 'BEGIN { exit !(e <= 2.2) }'; then
  echo "unit-verify: systemd-analyze security rates the unit ${exposure:-unknown}, worse than 2.2" >&2
  failed=1
fi
[ "$failed" -eq 0 ] && echo "unit-verify: vellamor@.service passes systemd-analyze verify, exposure $exposure"
