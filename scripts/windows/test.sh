#!/usr/bin/env bash
# Runs the Windows build's unit tests under Wine, in a fresh Wine prefix (one new
# "Windows computer" with an empty registry), and prints ctest's pass/fail summary.
#
#   bash scripts/windows/build.sh && bash scripts/windows/test.sh [ctest arguments]
#
# The tests run with Qt's offscreen platform. Tests that need a PostgreSQL server run
# against SQLite only (the Windows build has no PostgreSQL driver) and skip their
# PostgreSQL rows. Left out, with why (the same list is printed before ctest runs):
#   Lifecycle.*, Heartbeat.*, e2e_crash_campaign_short*   (tests/e2e) the multi-process
#                    harness and the crash campaign make their "computers" from HOME
#                    folders, which Windows programs do not read: under Wine every
#                    "computer" shares one registry and one instance slot (one Wine
#                    prefix is one Windows computer and user). The exchange between two
#                    Windows computers is shown by scripts/windows/exchange.sh instead.
# Before ctest, the tray agent is started once in the new prefix and stopped (warm-up):
# the first window program in a fresh prefix may wait while Wine sets up its desktop and
# font cache (once over 20 s here, on a loaded machine), which would count against the
# first tray test's waits.
# The drive M: of the prefix is made a network drive pointing at a folder, so the
# mapped-drive tests see a real drive letter with a remote name.
#
# After ctest, scripts/windows/exchange.sh --unicode (two computers, every path beyond
# ASCII; KRNA_WIN_TEST_EXCHANGE=0 leaves it out), then scripts/windows/installer-test.sh installs, upgrades and removes the setup
# program and the MSI in the same prefix, and checks the signing (KRNA_WIN_TEST_INSTALLERS=0
# leaves that out, for a run of a few tests).
#
# KRNA_WIN_BUILD_DIR and KRNA_WIN_PREFIX as for build.sh; KRNA_WIN_TEST_JOBS (default 4).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
if [ -z "${KRNA_WIN_CACHE:-}" ] && [ -n "${KRNA_WIN_PREFIX:-}" ]; then
  KRNA_WIN_CACHE=$(dirname "$KRNA_WIN_PREFIX")
fi
: "${KRNA_WIN_CACHE:=/work/.cache/krna-win}"
: "${KRNA_WIN_PREFIX:=$KRNA_WIN_CACHE/prefix}"
: "${KRNA_WIN_BUILD_DIR:=$root/build-windows}"
: "${KRNA_WIN_TEST_JOBS:=4}"

if [ ! -f "$KRNA_WIN_BUILD_DIR/CTestTestfile.cmake" ]; then
  echo "error: no Windows build in $KRNA_WIN_BUILD_DIR; run scripts/windows/build.sh first" >&2
  exit 1
fi

work=$(mktemp -d /tmp/krna-wine-test.XXXXXX)
cleanup() {
  WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# Windows path of a folder of this machine (Wine's Z: drive is the root).
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr '/' '\\')"; }

export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
WINEPATH="$(winpath "$KRNA_WIN_PREFIX/bin");$(winpath "$gcc_dir");$(winpath /usr/x86_64-w64-mingw32/lib)"
export WINEPATH
QT_PLUGIN_PATH="$(winpath "$KRNA_WIN_PREFIX/plugins")"
export QT_PLUGIN_PATH
export QT_QPA_PLATFORM=offscreen
unset KRNA_TEST_PG_URL

echo "[windows test] fresh Wine prefix $WINEPREFIX"
wineboot -i >/dev/null 2>&1
wineserver -w

# A network drive M: (Wine reports a drive of type "network" as remote), pointing at a
# folder that stands for the share.
share="$work/share"
mkdir -p "$share"
ln -s "$share" "$WINEPREFIX/dosdevices/m:"
wine reg add 'HKLM\Software\Wine\Drives' /v 'm:' /t REG_SZ /d network /f >/dev/null 2>&1
wineserver -w
# One server for the whole run, so that test programs started in parallel never race
# to start their own; and Wine's own services started now, with no terminal: a service
# started by the first test would keep that test's output pipe open and ctest would
# wait for it to close.
wineserver -p
wine cmd /c exit </dev/null >/dev/null 2>&1
export KRNA_TEST_MAPPED_DRIVE='M:'
export KRNA_TEST_MAPPED_FOLDER="$share"

# Warm-up: one start of the tray agent as a throwaway computer of its own (settings
# file and folders in the work folder, the new prefix's temporary folder), stopped once
# its load has reset StopSync in its settings file, or after two minutes.
warm="$work/warm-up"
mkdir -p "$warm/companies" "$warm/common" "$warm/root"
warm_started=$(date +%s)
KRNA_SETTINGS_FILE="$(winpath "$warm/settings.conf")" KRNA_COMMON_APPDATA="$(winpath "$warm/common")" \
  KRNA_ROOT_FOLDER="$(winpath "$warm/root")" KRNA_COMPUTER_NAME=WARMUP \
  wine "$KRNA_WIN_BUILD_DIR/src/ui/krna5rwsync.exe" /Companies "$(winpath "$warm/companies")" \
  </dev/null >"$warm/agent.log" 2>&1 &
warm_pid=$!
for _ in $(seq 1 240); do
  grep -qs 'StopSync' "$warm/settings.conf" && break
  kill -0 "$warm_pid" 2>/dev/null || break
  sleep 0.5
done
if grep -qs 'StopSync' "$warm/settings.conf"; then
  warm_result="loaded"
else
  warm_result="not loaded (see below)"
fi
kill "$warm_pid" 2>/dev/null || true
wait "$warm_pid" 2>/dev/null || true
echo "[windows test] warm-up: tray agent $warm_result after $(($(date +%s) - warm_started)) s"
[ "$warm_result" = loaded ] || sed 's/^/    /' "$warm/agent.log"

left_out='^(Lifecycle|Heartbeat)\.|^e2e_crash_campaign_short'
echo "[windows test] left out: Lifecycle.*, Heartbeat.*, e2e_crash_campaign_short* (the e2e harness's"
echo "    computers are HOME folders; under Wine they share one registry and instance slot)"
echo "[windows test] ctest in $KRNA_WIN_BUILD_DIR"
status=0
ctest --test-dir "$KRNA_WIN_BUILD_DIR" -j "$KRNA_WIN_TEST_JOBS" --timeout 900 --output-on-failure \
  -E "$left_out" "$@" || status=$?
if [ "${KRNA_WIN_TEST_EXCHANGE:-1}" = 1 ]; then
  # Two Windows computers exchange an initial sync with every path beyond ASCII.
  echo "[windows test] exchange with non-ASCII paths (exchange.sh --unicode)"
  KRNA_WIN_BUILD_DIR="$KRNA_WIN_BUILD_DIR" bash "$here/exchange.sh" --unicode >"$work/exchange.log" 2>&1 || {
    sed 's/^/    /' "$work/exchange.log"
    status=1
  }
  tail -n 3 "$work/exchange.log" | sed 's/^/    /'
fi
if [ "${KRNA_WIN_TEST_INSTALLERS:-1}" = 1 ]; then
  echo "[windows test] installers"
  KRNA_WIN_BUILD_DIR="$KRNA_WIN_BUILD_DIR" bash "$here/installer-test.sh" || status=1
fi
exit $status
