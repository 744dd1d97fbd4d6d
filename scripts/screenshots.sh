#!/usr/bin/env bash
# Renders the three tabs of the agent window ("Status", "Settings", "Advanced") on Qt's
# offscreen platform into docs/images/status.png, settings.png and advanced.png, the
# Status tab during a pass (progress.png), with something to mend (attention.png) and
# with a stalled sequence (stall.png),
# and the four tray icons (icons.png).
# Builds the window test into build/ (or $KRNA_BUILD_DIR) and runs its rendering case,
# which fills the window as a roaming workstation some runs in would show it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${KRNA_BUILD_DIR:-$here/build}
out=${1:-$here/docs/images}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target agent_ui_tests -j "$(nproc)"

mkdir -p "$out"
QT_QPA_PLATFORM=offscreen KRNA_SCREENSHOT_DIR="$out" \
  "$build/tests/ui/agent_ui_tests" \
  --gtest_filter='Window.EveryControlWithItsTextAndTheTabsRendered:Window.TheWindowAnswersDuringARunAndRefusesToClose:Window.NoCompaniesFolderIsShownAsNeedingAttention:Window.AStallAndAFileSetAsideAreToldOnceAndTheStallShownWhileItLasts' >/dev/null
for tab in status settings advanced progress attention stall icons; do
  [ -s "$out/$tab.png" ] || { echo "error: $out/$tab.png was not written" >&2; exit 1; }
  echo "$out/$tab.png"
done
