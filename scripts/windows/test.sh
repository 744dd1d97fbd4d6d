#!/usr/bin/env bash
# Runs the Windows build's unit tests under Wine, in a fresh Wine prefix (one new
# "Windows computer" with an empty registry), and prints ctest's pass/fail summary.
#
#   bash scripts/windows/build.sh && bash scripts/windows/test.sh [ctest arguments]
#
# The tests run with Qt's offscreen platform. Tests that need a PostgreSQL server run
# against SQLite only (the Windows build has no PostgreSQL driver). Left out, with why:
#   Lifecycle.*, Heartbeat.*   (tests/e2e) the multi-process harness makes its
#                    "computers" from HOME folders, which Windows programs do not read
#                    (one Wine prefix is one computer with one registry); the exchange
#                    between two Windows computers is shown by scripts/windows/exchange.sh.
# The drive M: of the prefix is made a network drive pointing at a folder, so the
# mapped-drive tests see a real drive letter with a remote name.
#
# KRNA_WIN_BUILD_DIR and KRNA_WIN_PREFIX as for build.sh; KRNA_WIN_TEST_JOBS (default 4).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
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

echo "[windows test] ctest in $KRNA_WIN_BUILD_DIR"
status=0
ctest --test-dir "$KRNA_WIN_BUILD_DIR" -j "$KRNA_WIN_TEST_JOBS" --timeout 900 --output-on-failure \
  -E '^(Lifecycle|Heartbeat)\.' "$@" || status=$?
exit $status
