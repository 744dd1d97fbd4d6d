#!/usr/bin/env bash
# The company tool at size: `krna5admin seed` and `compare` on two SQLite copies of a
# company of about 10 x ROWS rows, with their wall time and peak memory, against reading
# both databases once with sqlite3 (every shared table, every column) in the same run.
#   bench/tool.sh [--rows N] [--build DIR]      (default 100000 rows per large table, ~1 M rows)
# Targets: peak memory of seed and compare under 150 MB; compare within 2x of the baseline.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
rows=100000
build=${KRNA_BENCH_BUILD_DIR:-$here/build-bench}
while [ $# -gt 0 ]; do
  case "$1" in
    --rows) rows=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: $0 [--rows N] [--build DIR]" >&2; exit 2 ;;
  esac
done
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target krna5admin -j "$(( $(nproc) < 4 ? $(nproc) : 4 ))" >/dev/null
admin=$(find "$build" -name krna5admin -type f -perm -u+x | head -n 1)

work=$(mktemp -d /tmp/krna-toolbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
export KRNA_SETTINGS_FILE="$work/settings.ini" KRNA_COMMON_APPDATA="$work/appdata" KRNA_ROOT_FOLDER="$work/root"
export TMPDIR="$work"
mkdir -p "$work/sync"

# Runs a command and prints "SECONDS PEAK_KB" of it.
measure() { /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null; cat "$work/time.txt"; }

"$admin" create-main --psd "$work/a.psd" --database "sqlite:$work/a.db" --name A --sync-folder "$work/sync" >/dev/null
read -r seed_s seed_kb < <(measure "$admin" seed --psd "$work/a.psd" --rows "$rows")
cp "$work/a.db" "$work/b.db"
sed "s#a.db#b.db#" "$work/a.psd" > "$work/b.psd"
total=$(sqlite3 "$work/a.db" "SELECT (SELECT COUNT(*) FROM Customers)")

read -r cmp_s cmp_kb < <(measure "$admin" compare --psd "$work/a.psd" --psd "$work/b.psd")
tables=$(sqlite3 "$work/a.db" "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'")
read_both() { for t in $tables; do sqlite3 "$1" "SELECT * FROM \"$t\""; sqlite3 "$2" "SELECT * FROM \"$t\""; done >/dev/null; }
read -r base_s base_kb < <(measure bash -c "$(declare -f read_both); tables='$tables'; read_both '$work/a.db' '$work/b.db'")

awk -v rows="$rows" -v customers="$total" -v ss="$seed_s" -v sk="$seed_kb" -v cs="$cmp_s" -v ck="$cmp_kb" \
    -v bs="$base_s" -v bk="$base_kb" 'BEGIN {
  printf "company tool, %d rows per large table (%d customers)\n", rows, customers
  printf "  seed:     %6.2f s, peak %6.1f MB   (target: peak under 150 MB)\n", ss, sk / 1024
  printf "  compare:  %6.2f s, peak %6.1f MB   (target: peak under 150 MB)\n", cs, ck / 1024
  printf "  baseline: %6.2f s, peak %6.1f MB   reading both databases once with sqlite3\n", bs, bk / 1024
  printf "  compare / baseline: %.2fx   (target: at most 2x)\n", cs / (bs > 0 ? bs : 0.01)
}'
