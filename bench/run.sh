#!/usr/bin/env bash
# Every benchmark in one command, then every ratio and peak with its target:
#   engine    bench/engine.sh   the import/export engine against sqlite3 .dump, packing
#   changes   bench/changes.sh  the change export's time and peak memory against applying it
#   rowmemory bench/rowmemory.sh the peak memory of one data.xml row at the row limit
#   tool      bench/tool.sh     the company tool's seed and compare at size
#   passes    bench/passes.sh   real agent passes: initial sync, changes both ways, the fleet
#             (with and without stale files), order backups, an idle pass with a long journal
#   (once, by hand: bench/fleet-sim.sh, a simulated main pass of 10,000 workstations)
#   pg        bench/passes.sh initial --pg URL: the initial sync with the main company on
#             PostgreSQL against pg_dump | psql (with --pg URL, or when KRNA_TEST_PG_URL is set)
# Usage: bench/run.sh [--quick] [--pg URL] [--only NAME[,NAME...]]
#   --quick  smaller sizes (a few minutes in all); the default sizes are the targets' sizes
# Each benchmark script also runs alone with its own options. The full output of each is
# printed as it runs; the summary at the end repeats the lines with a ratio, a peak or a target.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quick=0 only="" pg=${KRNA_TEST_PG_URL:-}
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1; shift ;;
    --pg) pg=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    *) sed -n '2,12p' "$0" >&2; exit 2 ;;
  esac
done
wanted() { [ -z "$only" ] || [[ ",$only," == *",$1,"* ]]; }

log=$(mktemp /tmp/krna-benchrun.XXXXXX)
trap 'rm -f "$log"' EXIT
failed=()
run() {
  local name=$1; shift
  wanted "$name" || return 0
  echo "=== $name: $*" | tee -a "$log"
  if ! bash "$@" 2>&1 | tee -a "$log"; then failed+=("$name"); fi
}

if [ "$quick" = 1 ]; then
  run engine  "$here/engine.sh" --rows 20000
  run changes "$here/changes.sh" --changes 10000
  run changes "$here/changes.sh" --changes 100000
  run tool    "$here/tool.sh" --rows 20000
  run rowmemory "$here/rowmemory.sh"
  run passes  "$here/passes.sh" all --rows 20000 --changes 10000 --fleet 20
  run passes  "$here/passes.sh" orders --orders "200 800"
  run passes  "$here/passes.sh" history --history 200000
  if [ -n "$pg" ]; then run pg "$here/passes.sh" initial --rows 20000 --pg "$pg"; fi
else
  run engine  "$here/engine.sh"
  run changes "$here/changes.sh"
  run tool    "$here/tool.sh"
  run rowmemory "$here/rowmemory.sh"
  run passes  "$here/passes.sh" all
  run passes  "$here/passes.sh" changes --changes 100000
  run passes  "$here/passes.sh" fleet --fleet 100 --stale 10000
  run passes  "$here/passes.sh" fleet --fleet 1000 --stale 10000
  run passes  "$here/passes.sh" orders --orders "1000 4000"
  run passes  "$here/passes.sh" history --history 2000000
  if [ -n "$pg" ]; then run pg "$here/passes.sh" initial --pg "$pg"; fi
fi

echo
echo "=== summary (every line with a ratio, a peak or a target)"
grep -E '^===|target|peak|ratio|->|per second' "$log" | grep -v -E '^\[ *[0-9]+%\]' || true
if [ ${#failed[@]} -gt 0 ]; then echo "benchmarks that failed to run: ${failed[*]}"; exit 1; fi
