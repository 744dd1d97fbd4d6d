#!/usr/bin/env bash
# Makes the two installers of a packed Windows folder (build.sh's dist folder):
#   <name>-setup.exe  per-user setup program (NSIS, packaging/windows/krna5rwsync.nsi):
#                     %LOCALAPPDATA%\Programs\krna5rwsync, Start menu, start at logon,
#                     "Apps & features" entry; silent with /S
#   <name>.msi        MSI for deployment (wixl, packaging/windows/krna5rwsync.wxs):
#                     Program Files\Drapewise\krna5rwsync; msiexec /i ... /qn
#
#   bash scripts/windows/package.sh DIST VERSION DESCRIBED OUT_DIR
#
# VERSION is the numeric a.b.c version (what Windows Installer compares for an upgrade),
# DESCRIBED the git-described one in the file names. Prints the two files made.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
dist=$(cd "$1" && pwd)
version=$2
described=$3
out=$(mkdir -p "$4" && cd "$4" && pwd)
name="krna5rwsync-$described-windows-x64"
packaging="$root/packaging/windows"

makensis -V2 -DVERSION="$version" -DDESCRIBED="$described" -DDIST="$dist" -DICON="$packaging/krna5rwsync.ico" \
  -DOUT="$out/$name-setup.exe" "$packaging/krna5rwsync.nsi" >"$out/$name-nsis.log" 2>&1 || {
  cat "$out/$name-nsis.log" >&2
  exit 1
}

# wixl reads its sources by relative names: the folder, the icon and the descriptors are
# put side by side in a work folder.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$dist" "$work/dist"
cp "$packaging/krna5rwsync.wxs" "$packaging/krna5rwsync.ico" "$work/"
(cd "$dist" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) |
  wixl-heat --var var.SourceDir -p '' --component-group CG.Files --directory-ref INSTALLDIR --win64 >"$work/files.wxs"
(cd "$work" && wixl -a x64 -D Version="$version" -D SourceDir=dist -D Icon=krna5rwsync.ico -D Win64=yes \
  -o "$out/$name.msi" krna5rwsync.wxs files.wxs) >"$out/$name-wixl.log" 2>&1 || {
  cat "$out/$name-wixl.log" >&2
  exit 1
}
rm -f "$out/$name-nsis.log" "$out/$name-wixl.log"
echo "$out/$name-setup.exe"
echo "$out/$name.msi"
