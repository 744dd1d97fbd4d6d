#!/usr/bin/env bash
# Configures and builds the project into build/ (or $KRNA_BUILD_DIR).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${KRNA_BUILD_DIR:-$here/build}
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRNA_WARNINGS_AS_ERRORS=$werror >/dev/null
cmake --build "$build" -j "$(nproc)"
