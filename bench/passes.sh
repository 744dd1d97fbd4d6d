#!/usr/bin/env bash
# Real agent passes (krna5rwsync --once, one process per computer, own HOME and TMPDIR,
# one shared SYNC folder) against what the same work costs done directly, in one run:
#   initial   initial sync of a seeded company: the main system's export pass plus the
#             laptop's import pass, against `VACUUM INTO` and `sqlite3 .dump | sqlite3`
#   changes   N changes laptop -> main and main -> laptop (two passes each way), against
#             the same statement applied by sqlite3 to a copy in one transaction
#   orders    N orders changed on the main system, sent to a laptop once with their backups (BackupOrderData 1)
#             and once without, for each N of --orders "N1 N2 ..." (default "1000 4000"): the
#             backups' rate (orders per second) and cost per order at each size
#   history   an idle laptop pass with --history N journal entries (already sent: customer
#             edits, one order insert in a thousand) against the same pass with an empty
#             journal, medians of three passes each
#   fleet     one main pass over W workstations that each have one file waiting for the
#             main system and one change to receive; --stale N adds N files addressed to
#             workstations the main system does not serve (a copy of a real sync file each)
# Usage: bench/passes.sh [initial|changes|orders|history|fleet|all] [--orders "N1 N2"] [--history N] [--rows N] [--changes N] [--fleet W]
#                        [--stale N] [--wait-scale S] [--build DIR] [--jobs J] [--pg URL]
# --pg URL (a PostgreSQL server, e.g. the test server's postgresql://krna@127.0.0.1:PORT/postgres):
# the initial sync's main company database is a new database there (dropped at the end), and the initial
# sync is measured against `pg_dump | psql` of that database into another new one.
# The workstations of the fleet are set up J at a time (default 4; each is a computer of
# its own); the measured main pass is one process.
# Waits (KRNA_WAIT_SCALE) are 0 unless --wait-scale is given; the fleet also runs once
# with the real waits (scale 1). Targets: changes within 3x of sqlite3; initial sync within
# 3x of VACUUM INTO; the fleet pass within 1 s at W = 100 and 30 s at W = 1000 with
# 10,000 stale files; order backups at 2,000 orders per second, linear; an idle pass as
# fast with a long journal as with none.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
what=all rows=100000 changes=10000 fleet=100 scale=0 stale=0 jobs=4 pg="" orders="1000 4000" history=2000000
build=${KRNA_BENCH_BUILD_DIR:-$here/build-bench}
while [ $# -gt 0 ]; do
  case "$1" in
    initial|changes|orders|history|fleet|all) what=$1; shift ;;
    --orders) orders=$2; shift 2 ;;
    --history) history=$2; shift 2 ;;
    --rows) rows=$2; shift 2 ;;
    --changes) changes=$2; shift 2 ;;
    --fleet) fleet=$2; shift 2 ;;
    --stale) stale=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --pg) pg=$2; shift 2 ;;
    --wait-scale) scale=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) sed -n '2,30p' "$0" >&2; exit 2 ;;
  esac
done
# KRNA_BENCH_NO_BUILD=1 takes the programs found in the build folder as they are (e.g. a
# copy of an earlier build, to measure before and after a change on one machine).
if [ -z "${KRNA_BENCH_NO_BUILD:-}" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE="${KRNA_BENCH_BUILD_TYPE:-Release}" >/dev/null
  cmake --build "$build" --target krna5admin krna5rwsync -j "$(( $(nproc) < 4 ? $(nproc) : 4 ))" >/dev/null
fi
agent=$(find "$build/src" -name krna5rwsync -type f -perm -u+x -print -quit)
admin=$(find "$build/src" -name krna5admin -type f -perm -u+x -print -quit)

work=$(mktemp -d /tmp/krna-passbench.XXXXXX)
pgdbs=()
# pg_url NAME: the server's URL naming database NAME instead.
pg_url() { echo "${pg%/*}/$1"; }
cleanup() {
  local d
  for d in "${pgdbs[@]}"; do psql -q -d "$pg" -c "DROP DATABASE IF EXISTS \"$d\"" >/dev/null 2>&1 || true; done
  if [ -n "${KRNA_BENCH_KEEP:-}" ]; then echo "work folder kept: $work" >&2; else rm -rf "$work"; fi
}
# KRNA_BENCH_KEEP=1 keeps the work folder (to look at a pass again by hand).
trap cleanup EXIT
pg_main=""
if [ -n "$pg" ]; then
  pg_main=krna_bench_$$_main; pgdbs+=("$pg_main" "krna_bench_$$_copy")
fi
mkdir -p "$work/SYNC"
sync=$work/SYNC

# on COMPUTER COMMAND...: runs a command as that computer would.
on() {
  local pc=$1; shift
  mkdir -p "$work/$pc/home" "$work/$pc/tmp" "$work/$pc/companies" "$work/$pc/data"
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_RUNTIME_DIR \
      HOME="$work/$pc/home" TMPDIR="$work/$pc/tmp" \
      KRNA_COMPUTER_NAME="$pc" KRNA_COMPUTER_ID="$pc-0001" KRNA_WAIT_SCALE="${WAIT:-$scale}" \
      QT_QPA_PLATFORM=offscreen "$@"
}
psd() { echo "$work/$1/companies/acme.psd"; }
db() { echo "$work/$1/data/acme.db"; }
# KRNA_BENCH_PERF=FOLDER: every pass is recorded by `perf record` into that folder (build
# with KRNA_BENCH_BUILD_TYPE=RelWithDebInfo for readable call graphs).
pass() { on "$1" ${KRNA_BENCH_PERF:+perf record -q --call-graph dwarf,16384 -F 2000 -o "$KRNA_BENCH_PERF/$1.$(date +%s%N).data" --} "$agent" --once /Companies "$work/$1/companies" >/dev/null 2>&1 || true; }
# seconds COMMAND...: wall time of a command, in seconds with two decimals.
seconds() { local s e; s=$(date +%s.%N); "$@"; e=$(date +%s.%N); awk -v s="$s" -v e="$e" 'BEGIN { printf "%.2f", e - s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", (b > 0 ? a / b : 0) }'; }
sum() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a + b }'; }

make_main() {
  local database="sqlite:$(db main-pc)"
  [ -n "${use_pg:-}" ] && database=$(pg_url "$pg_main")
  on main-pc "$admin" create-main --psd "$(psd main-pc)" --database "$database" \
      --name "Bench Co" --sync-folder "$sync" >/dev/null
  on main-pc "$admin" seed --psd "$(psd main-pc)" --rows "$1" >/dev/null
}
make_laptop() {
  on "$1" "$admin" create-roaming --psd "$(psd $1)" --database "sqlite:$(db $1)" \
      --main "$(psd main-pc)" --name "$1" --sync-folder "$sync" >/dev/null
}

bench_initial() {
  local use_pg=$pg
  make_main "$rows"; make_laptop laptop-1
  pass laptop-1                                   # the request
  local export_s import_s vacuum_s dump_s
  export_s=$(seconds pass main-pc)                # the full export, packed and delivered
  import_s=$(seconds pass laptop-1)               # found, extracted, imported, acknowledged
  pass main-pc
  local ours; ours=$(sum "$export_s" "$import_s")
  echo "initial sync, $rows rows per large table${pg:+, main company on PostgreSQL}:"
  echo "  ours: main pass $export_s s + laptop pass $import_s s = $ours s"
  if [ -n "$pg" ]; then
    local copy=krna_bench_$$_copy
    psql -q -d "$pg" -c "CREATE DATABASE \"$copy\"" >/dev/null
    dump_s=$(seconds sh -c "pg_dump -d '$(pg_url "$pg_main")' | psql -q -d '$(pg_url "$copy")' >/dev/null")
    echo "  pg_dump | psql $dump_s s -> $(ratio "$ours" "$dump_s") (target 3x)"
  else
    vacuum_s=$(seconds sqlite3 "$(db main-pc)" "VACUUM INTO '$work/vacuum.db'")
    dump_s=$(seconds sh -c "sqlite3 '$(db main-pc)' .dump | sqlite3 '$work/dump.db'")
    echo "  VACUUM INTO $vacuum_s s -> $(ratio "$ours" "$vacuum_s") (target 3x); .dump | sqlite3 $dump_s s -> $(ratio "$ours" "$dump_s")"
  fi
}

# The statement of N changes: N customers get a new note (N journal entries).
change_sql() { echo "UPDATE Customers SET Notes = 'bench $2 ' || ID WHERE ID <= $1"; }

bench_changes() {
  make_main "$(( changes > 1000 ? changes : 1000 ))"; make_laptop laptop-1
  pass laptop-1; pass main-pc; pass laptop-1; pass main-pc   # initial sync done, both Ready
  pass laptop-1; pass main-pc
  # laptop -> main
  on laptop-1 "$admin" sql --psd "$(psd laptop-1)" "$(change_sql "$changes" up)" >/dev/null
  local up_send up_apply down_send down_apply base_up base_down
  up_send=$(seconds pass laptop-1)
  up_apply=$(seconds pass main-pc)
  cp "$(db laptop-1)" "$work/base.db"
  base_up=$(seconds sqlite3 "$work/base.db" "BEGIN; $(change_sql "$changes" again); COMMIT;")
  # main -> laptop (the main pass above already sent the laptop's changes back; take them)
  pass laptop-1
  on main-pc "$admin" sql --psd "$(psd main-pc)" "$(change_sql "$changes" down)" >/dev/null
  down_send=$(seconds pass main-pc)
  down_apply=$(seconds pass laptop-1)
  cp "$(db main-pc)" "$work/base.db"
  base_down=$(seconds sqlite3 "$work/base.db" "BEGIN; $(change_sql "$changes" again); COMMIT;")
  local up down; up=$(sum "$up_send" "$up_apply"); down=$(sum "$down_send" "$down_apply")
  echo "$changes changes:"
  echo "  laptop -> main: $up_send s + $up_apply s = $up s; sqlite3 $base_up s -> $(ratio "$up" "$base_up") (target 3x)"
  echo "  main -> laptop: $down_send s + $down_apply s = $down s; sqlite3 $base_down s -> $(ratio "$down" "$base_down") (target 3x)"
  on main-pc "$admin" compare --psd "$(psd main-pc)" --psd "$(psd laptop-1)" >/dev/null \
    && echo "  copies compare equal" || echo "  copies DIFFER"
  pass main-pc; pass laptop-1; pass main-pc
  local idle_main idle_laptop; idle_main=$(seconds pass main-pc); idle_laptop=$(seconds pass laptop-1)
  echo "  a pass with nothing to do (start-up, settings, schema, folder): main $idle_main s, laptop $idle_laptop s"
}

bench_orders() {
  local n max=0 with without per
  for n in $orders; do [ "$n" -gt "$max" ] && max=$n; done
  make_main "$max"; make_laptop laptop-1
  pass laptop-1; pass main-pc; pass laptop-1; pass main-pc; pass laptop-1; pass main-pc
  echo "order backups (a company of $max orders; each size changes its first N orders on the main system, whose pass to the laptop backs them up):"
  for n in $orders; do
    on main-pc "$admin" settings BackupOrderData 0 >/dev/null
    on main-pc "$admin" sql --psd "$(psd main-pc)" "UPDATE Orders SET Notes = 'plain $n ' || ID WHERE ID <= $n" >/dev/null
    without=$(seconds pass main-pc); pass laptop-1
    on main-pc "$admin" settings BackupOrderData 1 >/dev/null
    local before; before=$(find "$work/main-pc" -name 'ODR*.zip' | wc -l)
    on main-pc "$admin" sql --psd "$(psd main-pc)" "UPDATE Orders SET Notes = 'kept $n ' || ID WHERE ID <= $n" >/dev/null
    with=$(seconds pass main-pc); pass laptop-1
    local made; made=$(( $(find "$work/main-pc" -name 'ODR*.zip' | wc -l) - before ))
    awk -v n="$n" -v w="$with" -v o="$without" -v m="$made" 'BEGIN {
      b = w - o; if (b < 0.001) b = 0.001
      printf "  %d orders: pass %.2f s with backups, %.2f s without; %d backup files; %.0f orders per second, %.2f ms per order (target 2000 per second, linear)\n", n, w, o, m, n / b, 1000 * b / n }'
  done
}

# median3 COMMAND...: the middle of three wall times of a command.
median3() { local a b c; a=$(seconds "$@"); b=$(seconds "$@"); c=$(seconds "$@"); printf '%s\n' "$a" "$b" "$c" | sort -n | sed -n 2p; }

bench_history() {
  make_main 1000; make_laptop laptop-1
  pass laptop-1; pass main-pc; pass laptop-1; pass main-pc; pass laptop-1; pass main-pc; pass laptop-1
  local empty full
  empty=$(median3 pass laptop-1)
  # The history: entries written and sent long ago (the journal's own columns, no trigger).
  sqlite3 "$(db laptop-1)" "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $history)
    INSERT INTO AuditLog (AddedOn, AuditUniqueID, TableName, RecordID, AuditType, AuditData)
    SELECT '2026-01-01 00:00:00', lower(hex(randomblob(16))), CASE WHEN i % 1000 = 0 THEN 'Orders' ELSE 'Customers' END,
           i % 1000 + 1, CASE WHEN i % 1000 = 0 THEN 1 ELSE 2 END, NULL FROM n;
    UPDATE Company SET LastAuditID = (SELECT MAX(ID) FROM AuditLog);"
  pass laptop-1
  full=$(median3 pass laptop-1)
  echo "idle laptop pass: $empty s with an empty journal, $full s with $history entries -> $(ratio "$full" "$empty") (target 1x: history does not slow a pass)"
}

# each_workstation FUNCTION [FIRST LAST]: runs FUNCTION w<FIRST> .. w<LAST> (default all W),
# $jobs at a time.
each_workstation() {
  export -f on psd db pass make_laptop "$1"; export work sync agent admin scale KRNA_BENCH_PERF
  seq "${2:-1}" "${3:-$fleet}" | sed 's/^/w/' | xargs -P "$jobs" -I{} bash -c "$1 {}"
}
# The workstations are registered 250 at a time. A reference code is one byte (1 to 255, one
# per workstation, for its order numbers), so past 250 workstations the codes given so far
# are cleared (0, none) to let the company tool register more.
register_fleet() {
  local first
  for (( first = 1; first <= fleet; first += 250 )); do
    each_workstation make_laptop "$first" "$(( first + 249 < fleet ? first + 249 : fleet ))"
    [ "$fleet" -gt 250 ] && on main-pc "$admin" sql --psd "$(psd main-pc)" "UPDATE RoamingWorkstations SET ReferenceCode = 0" >/dev/null
  done
  return 0
}
fleet_edit() {
  on "$1" "$admin" sql --psd "$(psd $1)" "UPDATE Customers SET Notes = 'from $1' WHERE ID = $(( ${1#w} % 20 + 1 ))" >/dev/null
  pass "$1"
}
# add_stale N: N copies of a delivered sync file, addressed to workstations nobody serves.
add_stale() {
  local sample; sample=$(find "$sync" -maxdepth 1 -name '*.zip' -print -quit)
  [ -n "$sample" ] || { echo "no sync file to copy for the stale files" >&2; return 1; }
  python3 - "$sync" "$sample" "$1" <<'PY'
import os, shutil, sys, uuid
folder, sample, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
for i in range(n):
    name = "{%s}~STALE0001~2026%02d%02dT%02d%02d%02d.zip" % (str(uuid.uuid4()).upper(), 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i // 60) % 60)
    shutil.copyfile(sample, os.path.join(folder, name))
PY
}

bench_fleet() {
  make_main 20
  register_fleet
  each_workstation pass
  pass main-pc
  each_workstation pass
  pass main-pc
  # Each workstation edits one customer and sends it; the main system edits one product.
  each_workstation fleet_edit
  on main-pc "$admin" sql --psd "$(psd main-pc)" "UPDATE Products SET Description = 'fleet' WHERE ID = 1" >/dev/null
  [ "$stale" -gt 0 ] && add_stale "$stale"
  cp -a "$work/main-pc" "$work/main-pc.saved"; cp -a "$sync" "$work/SYNC.saved"
  local quick real files restore='rm -rf "$work/main-pc" "$sync"; cp -a "$work/main-pc.saved" "$work/main-pc"; cp -a "$work/SYNC.saved" "$sync"'
  files=$(find "$sync" -maxdepth 1 -name '*.zip' | wc -l)
  quick=$(WAIT=0 seconds pass main-pc)
  eval "$restore"
  real=$(WAIT=1 seconds pass main-pc)
  local target=1; [ "$fleet" -ge 1000 ] && target=30
  echo "fleet pass, $fleet workstations, one file waiting from each and one change for each, $stale stale files ($files sync files in the folder):"
  echo "  waits at 0: $quick s; real waits: $real s (target $target s at this size)"
  # The same pass without the stale files: what the files addressed to others cost.
  if [ "$stale" -gt 0 ]; then
    local bare
    eval "$restore"
    find "$sync" -maxdepth 1 -name '*~STALE0001~*.zip' -delete
    bare=$(WAIT=1 seconds pass main-pc)
    echo "  the same pass without the stale files: $bare s -> with them $(ratio "$real" "$bare") (target 1x: the pass does not grow with files addressed to others)"
  fi
  # KRNA_BENCH_BASELINE_BUILD=DIR: the same pass, from the same state, by the agent of
  # another build (an earlier commit's), for a before and after of one run.
  if [ -n "${KRNA_BENCH_BASELINE_BUILD:-}" ]; then
    local mine=$agent base
    agent=$(find "$KRNA_BENCH_BASELINE_BUILD/src" -name krna5rwsync -type f -perm -u+x -print -quit)
    eval "$restore"
    base=$(WAIT=1 seconds pass main-pc)
    agent=$mine
    echo "  the baseline build's agent, real waits: $base s -> this build $(ratio "$real" "$base") of it"
  fi
}

case "$what" in
  initial) bench_initial ;;
  changes) bench_changes ;;
  fleet) bench_fleet ;;
  orders) bench_orders ;;
  history) bench_history ;;
  all) (bench_initial); rm -rf "${work:?}"/*; mkdir -p "$sync"; (bench_changes); rm -rf "${work:?}"/*; mkdir -p "$sync"; (bench_fleet) ;;
esac
