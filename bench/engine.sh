#!/usr/bin/env bash
# The import/export engine benchmark: builds and runs it (Release build in build-bench/ or
# $KRNA_BENCH_BUILD_DIR). Arguments go to the benchmark, e.g. --rows 100000 (default).
# Settings and program data of the run stay in a temporary folder.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${KRNA_BENCH_BUILD_DIR:-$here/build-bench}
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target krna_engine_bench -j "$(( $(nproc) < 4 ? $(nproc) : 4 ))" >/dev/null

work=$(mktemp -d /tmp/krna-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
export KRNA_SETTINGS_FILE="$work/settings.ini"
export KRNA_COMMON_APPDATA="$work/appdata"
export KRNA_ROOT_FOLDER="$work/root"
export TMPDIR="$work"
"$build/bench/krna_engine_bench" --dir "$work/company" "$@"
