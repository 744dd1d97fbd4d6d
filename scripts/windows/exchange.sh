#!/usr/bin/env bash
# Two Windows computers under Wine exchange an initial sync through one SYNC folder:
# a main system and a roaming laptop, each its own fresh Wine prefix (own registry,
# own C: drive, own ProgramData), both with the share mapped as drive S:.
#
#   bash scripts/windows/build.sh && bash scripts/windows/exchange.sh [--unicode]
#
# Uses the packed folder of build.sh (the programs as a user gets them). Ends with
# krna5admin.exe compare of the two copies; exit status 0 when they are equal.
#
# --unicode: every path the exchange goes through holds letters beyond ASCII, Latin ones
# the ANSI code page has and CJK ones it has not, as users' names and folders do: each
# computer's temporary folder (%TEMP%, set in the user's environment in the registry),
# the companies folders, the SYNC folder and both database files.
set -euo pipefail
# Wine reads the command line and the file names of this machine as UTF-8.
export LC_ALL=C.UTF-8
unicode=0
[ "${1:-}" = --unicode ] && unicode=1

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
: "${KRNA_WIN_BUILD_DIR:=$root/build-windows}"
version=$(sed -n 's/^project(krna5rwsync VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
dist="$KRNA_WIN_BUILD_DIR/dist/krna5rwsync-$version-windows-x64"
if [ ! -f "$dist/krna5rwsync.exe" ]; then
  echo "error: $dist is missing; run scripts/windows/build.sh first" >&2
  exit 1
fi

work=$(mktemp -d /tmp/krna-wine-exchange.XXXXXX)
keep=${KRNA_KEEP_EXCHANGE:-0}
cleanup() {
  for pc in main-pc laptop-1; do WINEPREFIX="$work/$pc" wineserver -k >/dev/null 2>&1 || true; done
  if [ "$keep" = 1 ]; then echo "(kept: $work)"; else rm -rf "$work"; fi
}
trap cleanup EXIT

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" QT_QPA_PLATFORM=offscreen KRNA_WAIT_SCALE=0.1
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr '/' '\\')"; }
if [ "$unicode" = 1 ]; then
  user_temp='Temp\Jürgen 山田'
  companies='C:\Drapewise\Sociétés 会社'
  sync_name='SYNC Zoë 同期'
  main_data="$work/main-data/Données 数据"
  laptop_db='C:\Drapewise\José 資料\acme.db'
else
  user_temp=''
  companies='C:\Drapewise\Companies'
  sync_name='SYNC'
  main_data="$work/main-data"
  laptop_db='C:\Drapewise\acme.db'
fi
mkdir -p "$work/share/$sync_name" "$main_data"

# on COMPUTER PROGRAM ARGS...: runs a program of the packed folder on that computer.
on() {
  local pc=$1 program=$2
  shift 2
  WINEPREFIX="$work/$pc" KRNA_COMPUTER_NAME="$pc" wine "$(winpath "$dist/$program")" "$@"
}

for pc in main-pc laptop-1; do
  echo "== $pc: a fresh Windows computer (Wine prefix $work/$pc), share on S:"
  WINEPREFIX="$work/$pc" wineboot -i >/dev/null 2>&1
  ln -s "$work/share" "$work/$pc/dosdevices/s:"
  # The agent's debug log on, so its decisions can be read in ProgramData afterwards.
  WINEPREFIX="$work/$pc" wine reg add 'HKCU\Software\Vellacor\Drapewise\5.0' /v DebugSyncAgent /t REG_DWORD /d 1 /f >/dev/null 2>&1
  if [ -n "$user_temp" ]; then
    # The user's temporary folder, as Windows keeps it: in the user's environment.
    profile=$(WINEPREFIX="$work/$pc" wine cmd /c echo %USERPROFILE% 2>/dev/null | tr -d '\r')
    temp="$profile\\AppData\\Local\\$user_temp"
    mkdir -p "$(WINEPREFIX="$work/$pc" winepath -u "$temp" 2>/dev/null)"
    for v in TEMP TMP; do
      WINEPREFIX="$work/$pc" wine reg add 'HKCU\Environment' /v $v /t REG_SZ /d "$temp" /f >/dev/null 2>&1
    done
  fi
  WINEPREFIX="$work/$pc" wineserver -w
  if [ -n "$user_temp" ]; then
    echo "   %TEMP% is $(WINEPREFIX="$work/$pc" wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')"
  fi
done

echo "== krna5rwsync.exe --version, krna5admin.exe --help"
on main-pc krna5rwsync.exe --version
on main-pc krna5admin.exe --help | head -n 3

main_psd="$companies\\acme.psd"
companies_unix=$(printf '%s' "${companies#C:\\}" | tr '\\' '/')
main_psd_seen_from_laptop="$(winpath "$work/main-pc/drive_c/$companies_unix/acme.psd")"
laptop_psd="$companies\\acme.psd"

echo "== main-pc: create-main (database on a folder both computers reach), seed"
on main-pc krna5admin.exe create-main --psd "$main_psd" --database "sqlite:$(winpath "$main_data/acme.db")" \
  --name "Acme Drapery" --sync-folder "S:\\$sync_name"
on main-pc krna5admin.exe seed --psd "$main_psd" --rows 50 >/dev/null
echo "== laptop-1: create-roaming (its copy on its own C: drive)"
laptop_db_folder=$(printf '%s' "${laptop_db#C:\\}" | tr '\\' '/')
mkdir -p "$work/laptop-1/drive_c/$(dirname "$laptop_db_folder")"
on laptop-1 krna5admin.exe create-roaming --psd "$laptop_psd" --database "sqlite:$laptop_db" \
  --main "$main_psd_seen_from_laptop" --name laptop-1 --sync-folder "S:\\$sync_name"

pass() {
  echo "  krna5rwsync.exe --once on $1"
  on "$1" krna5rwsync.exe --once /Companies "$companies" >/dev/null
}
echo "== Initial sync"
pass laptop-1 # asks for its initial sync
pass main-pc  # answers with the full export
pass laptop-1 # takes it and acknowledges
pass main-pc  # marks the laptop ready
echo "  SYNC folder now: $(ls "$work/share/$sync_name" | wc -l) file(s)"

echo "== Status on the laptop"
on laptop-1 krna5admin.exe status --psd "$laptop_psd" || true

echo "== Where the agent keeps its things on Windows"
log=$(ls "$work/laptop-1/drive_c/ProgramData/Vellacor/Logs/" 2>/dev/null | head -n 1 || true)
echo "  debug log: C:\\ProgramData\\Vellacor\\Logs\\$log ($(wc -l <"$work/laptop-1/drive_c/ProgramData/Vellacor/Logs/$log" 2>/dev/null || echo 0) lines)"
echo "  settings:  HKEY_CURRENT_USER\\Software\\Vellacor\\Drapewise\\5.0:"
WINEPREFIX="$work/laptop-1" wine reg query 'HKCU\Software\Vellacor\Drapewise\5.0' 2>/dev/null | tr -d '\r' |
  grep -E 'REG_' | sed 's/^/    /' | head -n 12

if [ -n "$user_temp" ]; then
  # The sync files were made in the temporary folder of the non-ASCII name: the debug
  # log's lines name them there.
  for pc in main-pc laptop-1; do
    made=$(cat "$work/$pc/drive_c/ProgramData/Vellacor/Logs/"*.log 2>/dev/null | tr -d '\r' |
      grep -c "sync file '.*${user_temp#Temp\\}.*' was created" || true)
    echo "  $pc: $made sync file(s) made in %TEMP% (...\\$user_temp)"
    if [ "$made" = 0 ]; then
      echo "error: $pc made no sync file in its temporary folder; its log:" >&2
      grep -h "sync file\|Error" "$work/$pc/drive_c/ProgramData/Vellacor/Logs/"*.log | head -n 20 >&2
      exit 1
    fi
  done
fi

echo "== compare"
on laptop-1 krna5admin.exe compare --psd "$laptop_psd" --psd "$main_psd_seen_from_laptop"
