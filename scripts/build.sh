#!/usr/bin/env bash
# Configures and builds the project into build/ (or $KRNA_BUILD_DIR).
# Usage: build.sh [TARGET...]   (default: everything, tests included)
# Warnings are errors when KRNA_WARNINGS_AS_ERRORS=ON (the test command sets it) or CI=true.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${KRNA_BUILD_DIR:-$here/build}
werror=${KRNA_WARNINGS_AS_ERRORS:-OFF}
[ "${CI:-}" = "true" ] && werror=ON
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRNA_WARNINGS_AS_ERRORS=$werror >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$build" -j "$(nproc)" --target "$@"
else
  cmake --build "$build" -j "$(nproc)"
fi
