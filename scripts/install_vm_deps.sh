#!/usr/bin/env bash
# Installs what the remasters in a virtual machine (tests/gadget/run_vm.sh)
# need: QEMU, udev, the journal's forwarding (the station guest's line of
# stations copies it from this machine) and the archive tools as packages, and Debian's kernel and
# a static busybox unpacked into a cache outside the source tree,
# ${XDG_CACHE_HOME:-~/.cache}/vellamor-vm. A second run costs nothing.
# Status 1, with the reason on standard error, when they cannot be had.
set -euo pipefail

packages=(qemu-system-x86 udev systemd-journal-remote cpio xz-utils)
# Fetched and unpacked, not installed: the guest's kernel, and a busybox that
# must not replace the machine's own.
unpacked=(linux-image-6.12-amd64 busybox-static)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/vellamor-vm

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-vm-deps: missing packages: ${missing[*]} (run as root, or install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" > /dev/null
fi

# The package a name stands for: linux-image-6.12-amd64 is a meta package
# whose one dependency, the versioned image, holds the kernel.
real_package() {
  local dep
  dep=$(apt-cache depends "$1" 2> /dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -1)
  echo "${dep:-$1}"
}

mkdir -p "$cache"
exec 9> "$cache/lock"
flock 9
updated=0
for name in "${unpacked[@]}"; do
  [ -f "$cache/$name.ok" ] && [ -d "$cache/$(cat "$cache/$name.ok")" ] && continue
  package=$(real_package "$name")
  if ! apt-cache show "$package" > /dev/null 2>&1 && [ $updated -eq 0 ] && [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    updated=1
    package=$(real_package "$name")
  fi
  rm -rf "$cache/download" && mkdir -p "$cache/download"
  if ! (cd "$cache/download" && apt-get download -q "$package" > download.log 2>&1); then
    echo "install-vm-deps: cannot fetch Debian's $package:" >&2
    grep -v '^W: Download is performed unsandboxed' "$cache/download/download.log" >&2 || true
    exit 1
  fi
  rm -rf "${cache:?}/${package:?}"
  dpkg -x "$cache/download/"*.deb "$cache/$package"
  rm -rf "$cache/download"
  echo "$package" > "$cache/$name.ok"
done
