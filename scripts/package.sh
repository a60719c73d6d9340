#!/usr/bin/env bash
# Builds the Debian package from a copy of the sources (its tests run
# during the build), checks it with lintian, unpacks it into a scratch root,
# checks that it suggests the journal's forwarding and holds the drop-ins the
# station guide names, that the unpacked README's links lead to its pages, and remasters
# the example images with the unpacked command on the simulated board. The
# package is left in build-package/, with the .changes file and every file
# it names, so that `lintian` on the .changes sees them all.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install_deps.sh

out=$PWD/build-package
rm -rf "$out"
mkdir -p "$out/src/vellamor"
# The sources as they are, committed or not, without what git ignores.
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ ! -e "$f" ] || printf '%s\0' "$f"; done |
  xargs -0 cp --parents -t "$out/src/vellamor"
(cd "$out/src/vellamor" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -b -us -uc) > "$out/build.log" 2>&1 ||
  { tail -n 60 "$out/build.log" >&2; echo "package: dpkg-buildpackage failed; see $out/build.log" >&2; exit 1; }
debs=("$out"/src/vellamor_*.deb)
changes=("$out"/src/vellamor_*.changes)
[ ${#debs[@]} -eq 1 ] || { echo "package: expected one .deb, found: ${debs[*]}" >&2; exit 1; }
[ ${#changes[@]} -eq 1 ] || { echo "package: expected one .changes, found: ${changes[*]}" >&2; exit 1; }
# Every file the .changes names (the debug symbols' package too) beside it.
mv "$out"/src/vellamor*.deb "$out"/src/vellamor_*.buildinfo "${changes[0]}" "$out/"
deb=$out/$(basename "${debs[0]}")
changes_file=$out/$(basename "${changes[0]}")

echo "lintian --pedantic $(basename "$changes_file"):"
lintian --pedantic --fail-on error,warning,pedantic "$changes_file"
echo "(lintian: no error, no warning, nothing pedantic)"
echo
dpkg-deb -c "$deb"
echo "Installed-Size: $(dpkg-deb -f "$deb" Installed-Size) KiB"
echo

dpkg -x "$deb" "$out/root"
# A line of stations: the package suggests the journal's forwarding, and
# ships the two drop-ins the station guide tells the administrator to copy.
dpkg-deb -f "$deb" Suggests | grep -qw systemd-journal-remote ||
  { echo "package: it does not suggest systemd-journal-remote: $(dpkg-deb -f "$deb" Suggests)" >&2; exit 1; }
for conf in journal-upload.conf journal-remote.conf vellamor-line-page.service vellamor-line-page.timer; do
  [ -f "$out/root/usr/share/doc/vellamor/examples/$conf" ] ||
    { echo "package: no examples/$conf" >&2; exit 1; }
  grep -q "examples/$conf" "$out/root/usr/share/doc/vellamor/station-guide.md" ||
    { echo "package: the station guide does not name examples/$conf" >&2; exit 1; }
done
# The README's links lead to its pages as the package installs them.
./tests/doc/links.sh "$out/root/usr/share/doc/vellamor/"*.md
./scripts/remaster_examples.sh "$out/root/usr/bin/vellamor" "$out/root/usr/share/doc/vellamor/examples" "$out/station"
# The unpacked vellamor-board says the example EEPROM image boots.
"$out/root/usr/bin/vellamor-board" inspect "$out/root/usr/share/doc/vellamor/examples/morvane.iic" > /dev/null &&
  echo "$out/root/usr/bin/vellamor-board: the example EEPROM image boots"
