#!/usr/bin/env bash
# Installs vellamor from a build folder of its own into a scratch prefix,
# deletes that build folder, checks the files installed, that the installed
# example script makes the installed images, and the links of the installed
# README and its pages, and remasters the installed example images
# on the simulated board with the installed command, then two boards with
# the installed batch command. With the usbfs test program as second
# argument, the installed command is also run as nobody against a board it
# may not open, and must name the installed rule.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "installed_remaster: $*" >&2; exit 1; }

cmake -S "$source_dir" -B "$scratch/build" -DBUILD_TESTING=OFF > /dev/null
cmake --build "$scratch/build" --target vellamor vellamor-board vellamor-station vellamor-all -j 4 > /dev/null
cmake --install "$scratch/build" --prefix "$scratch/prefix" > /dev/null
# Nothing the installed command could reach is left of its build.
rm -rf "$scratch/build"

# The README's pages: every page under doc/ of the sources.
expected=$( (
  echo "bin/vellamor
bin/vellamor-all
bin/vellamor-board
bin/vellamor-station
lib/systemd/system/vellamor@.service
lib/tmpfiles.d/vellamor.conf
lib/udev/rules.d/60-vellamor.rules
lib/udev/rules.d/61-vellamor-station.rules
share/bash-completion/completions/vellamor
share/bash-completion/completions/vellamor-all
share/bash-completion/completions/vellamor-board
share/bash-completion/completions/vellamor-station
share/doc/vellamor/README.md
share/doc/vellamor/examples/journal-remote.conf
share/doc/vellamor/examples/journal-upload.conf
share/doc/vellamor/examples/make_images.sh
share/doc/vellamor/examples/morvane.bix
share/doc/vellamor/examples/morvane.iic
share/doc/vellamor/examples/station.conf
share/doc/vellamor/examples/vellamor-line-page.service
share/doc/vellamor/examples/vellamor-line-page.timer
share/man/man1/vellamor-all.1
share/man/man1/vellamor-board.1
share/man/man1/vellamor-station.1
share/man/man1/vellamor.1
share/metainfo/vellamor.metainfo.xml"
  cd "$source_dir" && printf '%s
' doc/*.md | sed 's|^doc/|share/doc/vellamor/|'
) | LC_ALL=C sort)
installed=$(cd "$scratch/prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
[ "$installed" = "$expected" ] || fail "installed files: $installed"
# The installed README's links lead to the installed pages.
"$source_dir/tests/doc/links.sh" "$scratch/prefix/share/doc/vellamor/"*.md ||
  fail "links of the installed pages"
# The unit runs the station command of this install, chosen when installing.
grep -qxF "ExecStart=$scratch/prefix/bin/vellamor-station --config=/etc/vellamor/station.conf run %i" \
  "$scratch/prefix/lib/systemd/system/vellamor@.service" || fail "the unit does not run this install's station command"

# The installed tmpfiles.d lines, applied by systemd-tmpfiles to a scratch
# root (whose /etc/group it reads): the lock folder, root's and plugdev's,
# sticky, and the station's folders; on a machine without plugdev, the lock
# folder skipped with a word.
if [ "$(id -u)" -eq 0 ]; then
  line=$scratch/prefix/lib/tmpfiles.d/vellamor.conf
  for group in 'plugdev:x:46:' ''; do
    rm -rf "$scratch/root" && mkdir -p "$scratch/root/etc" "$scratch/root/run"
    printf 'root:x:0:\n%s\n' "$group" > "$scratch/root/etc/group"
    said=$(systemd-tmpfiles --root="$scratch/root" --create "$line" 2>&1) && status=0 || status=$?
    made=$(stat -c '%a %u %g %F' "$scratch/root/run/vellamor" 2>&1) || made=none
    if [ -n "$group" ]; then
      [ "$status $made" = "0 1770 0 46 directory" ] && [ -z "$said" ] || fail "tmpfiles.d: $status $made $said"
      # And the station's folders, as its example configuration names them.
      folders=$(cd "$scratch/root" && stat -c '%a %u %g %n' var/lib/vellamor var/lib/vellamor/eeproms var/log/vellamor 2>&1)
      [ "$folders" = "755 0 0 var/lib/vellamor
755 0 0 var/lib/vellamor/eeproms
755 0 0 var/log/vellamor" ] || fail "tmpfiles.d: the station's folders: $folders"
    else
      [ "$made" = none ] && [ "$status" -ne 0 ] && grep -q "Failed to resolve group 'plugdev'" <<< "$said" ||
        fail "tmpfiles.d without plugdev: $status $made $said"
    fi
  done
fi

# The installed script makes the installed example images, byte for byte.
examples=$scratch/prefix/share/doc/vellamor/examples
mkdir "$scratch/made"
bash "$examples/make_images.sh" "$scratch/made" "$scratch/prefix/bin/vellamor-board" > /dev/null
for image in morvane.bix morvane.iic; do
  cmp -s "$scratch/made/$image" "$examples/$image" || fail "the installed make_images.sh does not make $image"
done

# The installed completion: one file, under each command's name.
for command in vellamor-all vellamor-board vellamor-station; do
  [ "$(readlink "$scratch/prefix/share/bash-completion/completions/$command")" = vellamor ] ||
    fail "the completion of $command is no link to vellamor's"
done
# The installed vellamor-board: the version the package carries, and the
# installed example EEPROM image, which boots.
version=$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$source_dir/debian/changelog")
[ "$("$scratch/prefix/bin/vellamor-board" --version)" = "vellamor-board $version" ] || fail "vellamor-board --version"
"$scratch/prefix/bin/vellamor-board" inspect "$examples/morvane.iic" > /dev/null || fail "vellamor-board inspect"

"$source_dir/scripts/remaster_examples.sh" "$scratch/prefix/bin/vellamor" "$scratch/prefix/share/doc/vellamor/examples" "$scratch/station"

if [ -n "${2:-}" ]; then
  # The user the command runs as must reach it.
  chmod 755 "$scratch"
  VELLAMOR_INSTALLED_COMMAND="$scratch/prefix/bin/vellamor" \
    VELLAMOR_INSTALLED_RULE="$scratch/prefix/lib/udev/rules.d/60-vellamor.rules" "$2"
fi
