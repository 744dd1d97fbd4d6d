#!/usr/bin/env bash
# The release's installers under Wine: each is installed silently, then a newer one
# over it, then removed silently, and every step is checked (program files, Start-menu
# entry, start at logon, "Apps & features" entry, the version installed); then the
# signing of scripts/windows/sign.sh with a throwaway certificate, and a signed file
# changed afterwards must fail its check.
#
#   bash scripts/windows/installer-test.sh        (after build.sh; test.sh runs it too)
#
# The older release is the same folder packed as the version before this one (patch
# number one lower), so the upgrade path is the real one: same UpgradeCode and install
# folder, a lower version. Runs in its own fresh Wine prefix unless WINEPREFIX is given.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
: "${KRNA_WIN_BUILD_DIR:=$root/build-windows}"
version=$(sed -n 's/^project(krna5rwsync VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
dist="$KRNA_WIN_BUILD_DIR/dist/krna5rwsync-$version-windows-x64"
described=$(cat "$KRNA_WIN_BUILD_DIR/git-describe.txt" 2>/dev/null || echo "$version")
new_setup="$KRNA_WIN_BUILD_DIR/dist/krna5rwsync-$described-windows-x64-setup.exe"
new_msi="$KRNA_WIN_BUILD_DIR/dist/krna5rwsync-$described-windows-x64.msi"
for f in "$dist/krna5rwsync.exe" "$new_setup" "$new_msi"; do
  [ -f "$f" ] || {
    echo "error: $f is missing; run scripts/windows/build.sh first" >&2
    exit 1
  }
done

work=$(mktemp -d /tmp/krna-wine-installers.XXXXXX)
own_prefix=0
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX="$work/prefix"
  own_prefix=1
fi
cleanup() {
  [ "$own_prefix" = 1 ] && wineserver -k >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ "$own_prefix" = 1 ]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi

failures=0
check() { # check "what" command...: one line per check, counted
  local what=$1
  shift
  if "$@" >/dev/null 2>&1; then
    echo "  ok    $what"
  else
    echo "  FAIL  $what"
    failures=$((failures + 1))
  fi
}
unix_of() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }
reg_value() { # reg_value KEY NAME: the data of a value, or nothing
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z]* *//p"
}
same_file() { cmp -s "$1" "$2"; }
gone() { [ ! -e "$1" ]; }
equals() { [ "$1" = "$2" ]; }
wait_gone() { # wait_gone PATH: up to 60 s for a file to go (the NSIS uninstaller runs on in a copy of itself)
  for _ in $(seq 1 120); do
    [ -e "$1" ] || return 0
    sleep 0.5
  done
  return 1
}

IFS=. read -r major minor patch <<<"$version"
old_version="$major.$minor.$((patch - 1))"
echo "[installers] the older release $old_version (the same folder packed as that version)"
made=$(bash "$here/package.sh" "$dist" "$old_version" "$old_version" "$work/old")
mapfile -t old <<<"$made"
old_setup=${old[0]}
old_msi=${old[1]}

uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\krna5rwsync'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
local_appdata=$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
instdir=$(unix_of "$local_appdata\\Programs\\krna5rwsync")
menu=$(unix_of "$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')\\Microsoft\\Windows\\Start Menu\\Programs\\Drapewise")

echo "[installers] setup program (per user): install $old_version, then $version over it, then remove"
wine "$old_setup" /S
check "$old_version installs into %LOCALAPPDATA%\\Programs\\krna5rwsync" test -f "$instdir/krna5rwsync.exe"
check "its Apps & features entry says $old_version" equals "$(reg_value "$uninstall_key" DisplayVersion)" "$old_version"
check "it starts at logon" equals "$(reg_value "$run_key" krna5rwsync)" "\"$local_appdata\\Programs\\krna5rwsync\\krna5rwsync.exe\""
check "its Start-menu entry is there" test -f "$menu/Drapewise sync agent.lnk"
echo 'left by the user' >"$instdir/plugins/stale.dll"
wine "$new_setup" /S
check "$version installs over it: the entry says $version" equals "$(reg_value "$uninstall_key" DisplayVersion)" "$version"
check "the program is the new one" same_file "$instdir/krna5rwsync.exe" "$dist/krna5rwsync.exe"
check "a file the old release had in plugins\\ is gone" gone "$instdir/plugins/stale.dll"
check "the installed agent runs (--version)" sh -c "wine '$instdir/krna5rwsync.exe' --version | grep -q '$version'"
wine "$instdir/uninstall.exe" /S
check "uninstall.exe /S removes the program folder" wait_gone "$instdir"
check "and the Apps & features entry" equals "$(reg_value "$uninstall_key" DisplayVersion)" ""
check "and the start at logon" equals "$(reg_value "$run_key" krna5rwsync)" ""
check "and the Start-menu entry" gone "$menu/Drapewise sync agent.lnk"

echo "[installers] MSI (per computer): install $old_version, then $version over it, then remove"
programs=$(unix_of 'C:\Program Files\Drapewise\krna5rwsync')
install_key='HKLM\Software\Vellacor\Drapewise\Install'
count_products() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
    grep -c 'DisplayName *REG_SZ *Drapewise sync agent$' || true
}
wine msiexec /i "$(winepath -w "$old_msi")" /qn
check "$old_version installs into Program Files\\Drapewise\\krna5rwsync" test -f "$programs/krna5rwsync.exe"
check "its version is recorded" equals "$(reg_value "$install_key" Version)" "$old_version"
wine msiexec /i "$(winepath -w "$new_msi")" /qn
check "$version replaces it" equals "$(reg_value "$install_key" Version)" "$version"
check "one product is installed, not two" equals "$(count_products)" 1
check "the program is the new one" same_file "$programs/krna5rwsync.exe" "$dist/krna5rwsync.exe"
check "it starts at every logon" sh -c "wine reg query 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run' /v krna5rwsync"
wine msiexec /x "$(winepath -w "$new_msi")" /qn
check "msiexec /x removes the program" gone "$programs/krna5rwsync.exe"
check "and its record" equals "$(reg_value "$install_key" Version)" ""
check "and its Apps & features entry" equals "$(count_products)" 0

echo "[installers] signing (a throwaway self-signed certificate)"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/sign.key" -out "$work/sign.pem" -days 2 \
  -subj "/CN=Drapewise test signing" -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1
openssl pkcs12 -export -in "$work/sign.pem" -inkey "$work/sign.key" -out "$work/sign.pfx" -passout pass:test
mkdir -p "$work/signed"
cp "$dist/krna5rwsync.exe" "$new_setup" "$new_msi" "$work/signed/"
check "sign.sh signs and verifies a program, the setup program and the MSI" \
  env KRNA_WIN_SIGN_CERT="$work/sign.pfx" KRNA_WIN_SIGN_PASSWORD=test bash "$here/sign.sh" "$work/signed/"*
check "the signed program has its signature" osslsigncode verify -CAfile "$work/sign.pem" -in "$work/signed/krna5rwsync.exe"
printf 'X' | dd of="$work/signed/krna5rwsync.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
check "a signed program changed afterwards fails its check" sh -c "! osslsigncode verify -CAfile '$work/sign.pem' -in '$work/signed/krna5rwsync.exe'"
check "the signed setup program still installs" sh -c "wine '$work/signed/$(basename "$new_setup")' /S && test -f '$instdir/krna5rwsync.exe'"
wine "$instdir/uninstall.exe" /S
wait_gone "$instdir" || true

echo "[installers] $failures failed"
[ "$failures" = 0 ]
