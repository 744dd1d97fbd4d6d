#!/usr/bin/env bash
# The change export's peak memory and time against applying the file it writes, for a
# number of journal entries (Release build in build-bench/ or $KRNA_BENCH_BUILD_DIR).
#   bench/changes.sh                     10,000, 100,000 and 1,000,000 changes
#   bench/changes.sh --changes 3000000   the long form (a few minutes)
#   --runs L                             entries per run of one table (default 1: every
#                                        entry another table than the one before; 0: bulk)
# Settings and program data of the run stay in a temporary folder.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${KRNA_BENCH_BUILD_DIR:-$here/build-bench}
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target krna_change_bench -j "$(( $(nproc) < 4 ? $(nproc) : 4 ))" >/dev/null

work=$(mktemp -d /tmp/krna-changebench.XXXXXX)
trap 'rm -rf "$work"' EXIT
export KRNA_SETTINGS_FILE="$work/settings.ini"
export KRNA_COMMON_APPDATA="$work/appdata"
export KRNA_ROOT_FOLDER="$work/root"
export TMPDIR="$work"
"$build/bench/krna_change_bench" --dir "$work/company" "$@"
