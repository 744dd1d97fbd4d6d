#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and the demo
# need. Does nothing when all of them are there. Works as root or through sudo.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  qt6-base-dev libqt6sql6-sqlite libqt6sql6-psql libpq-dev
  libzip-dev libpugixml-dev libsqlite3-dev
  libgtest-dev googletest
  postgresql postgresql-client
  sqlite3 zip unzip procps util-linux time fonts-dejavu-core
  bindfs
  # The SYNC folder as offices have it (tests/support/SambaShare, SyncthingPair): a
  # Windows file share served by smbd on loopback and mounted through FUSE by smbnetfs,
  # and a folder that Syncthing instances on loopback replicate between the computers.
  samba smbclient smbnetfs syncthing
  # The tray test: a private D-Bus session bus and a virtual X display, on which the
  # agent's tray registers as a StatusNotifierItem with a stand-in host.
  dbus-daemon xvfb
  # The clock tests run real agents under a clock set ahead or behind.
  faketime
  # The format check of the test command (scripts/format.sh).
  clang-format
)

# The fuzz targets and the sanitizer build need clang and its runtime libraries
# (libFuzzer, the sanitizers): only scripts/fuzz.sh and scripts/test.sh --sanitize ask
# for them (--fuzz), so the plain build stays lean.
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo_cmd=()
elif command -v sudo >/dev/null 2>&1; then
  sudo_cmd=(sudo)
else
  echo "error: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
