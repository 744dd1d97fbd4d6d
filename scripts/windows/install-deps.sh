#!/usr/bin/env bash
# Installs the Debian packages the Windows cross-build and the Wine tests need, and
# the source-package entries that `apt-get source` needs to fetch Qt, SQLite, libzip,
# pugixml, zlib and GoogleTest, and the release tools (NSIS, wixl, osslsigncode).
# Does nothing when all is there. Root or sudo.
#
# The source entries are made from this machine's own binary entries for Debian's
# main archive (same mirror, same suites), so no other archive is ever used.
set -euo pipefail

packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64 mingw-w64-tools
  binutils-mingw-w64-x86-64 wine64 wine
  cmake ninja-build pkg-config perl python3 tcl dpkg-dev xz-utils zip unzip
  qt6-base-dev qt6-base-dev-tools
  nsis wixl msitools osslsigncode
)

if [ "$(id -u)" -eq 0 ]; then
  sudo_cmd=()
elif command -v sudo >/dev/null 2>&1; then
  sudo_cmd=(sudo)
else
  echo "error: need root or sudo" >&2
  exit 1
fi

src_list=/etc/apt/sources.list.d/krna-windows-src.sources
need_update=0
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  tmp=$(mktemp)
  # deb822 files: copy each stanza whose Types names deb, as deb-src.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    case "$f" in *krna-windows-src*) continue ;; esac
    grep -q 'debian-archive-keyring' "$f" || continue
    awk 'BEGIN{RS=""; ORS="\n\n"} /Types:[^\n]*deb/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$tmp"
  done
  # One-line format.
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$tmp.list" || true
  fi
  if [ -s "$tmp" ]; then
    "${sudo_cmd[@]}" install -m 0644 "$tmp" "$src_list"
    need_update=1
  fi
  if [ -s "$tmp.list" ]; then
    "${sudo_cmd[@]}" install -m 0644 "$tmp.list" /etc/apt/sources.list.d/krna-windows-src.list
    need_update=1
  fi
  rm -f "$tmp" "$tmp.list"
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ] || [ "$need_update" = 1 ]; then
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi
