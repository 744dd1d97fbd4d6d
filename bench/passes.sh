#!/usr/bin/env bash
# Real agent passes (krna5rwsync --once, one process per computer, own HOME and TMPDIR,
# one shared SYNC folder) against what the same work costs done directly, in one run:
#   initial   initial sync of a seeded company: the main system's export pass plus the
#             laptop's import pass, against `VACUUM INTO` and `sqlite3 .dump | sqlite3`
#   changes   N changes laptop -> main and main -> laptop (two passes each way), against
#             the same statement applied by sqlite3 to a copy in one transaction
#   fleet     one main pass over W workstations that each have one file waiting for the
#             main system and one change to receive
# Usage: bench/passes.sh [initial|changes|fleet|all] [--rows N] [--changes N] [--fleet W]
#                        [--wait-scale S] [--build DIR]
# Waits (KRNA_WAIT_SCALE) are 0 unless --wait-scale is given; the fleet also runs once
# with the real waits (scale 1). Targets: changes within 3x of sqlite3; initial sync within
# 3x of VACUUM INTO; the fleet pass with real waits within 60 s at W = 100 and 300 s at
# W = 1000.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
what=all rows=100000 changes=10000 fleet=100 scale=0
build=${KRNA_BENCH_BUILD_DIR:-$here/build-bench}
while [ $# -gt 0 ]; do
  case "$1" in
    initial|changes|fleet|all) what=$1; shift ;;
    --rows) rows=$2; shift 2 ;;
    --changes) changes=$2; shift 2 ;;
    --fleet) fleet=$2; shift 2 ;;
    --wait-scale) scale=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) sed -n '2,16p' "$0" >&2; exit 2 ;;
  esac
done
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target krna5admin krna5rwsync -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" >/dev/null
agent=$(find "$build/src" -name krna5rwsync -type f -perm -u+x | head -n 1)
admin=$(find "$build/src" -name krna5admin -type f -perm -u+x | head -n 1)

work=$(mktemp -d /tmp/krna-passbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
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
pass() { on "$1" "$agent" --once /Companies "$work/$1/companies" >/dev/null 2>&1 || true; }
# seconds COMMAND...: wall time of a command, in seconds with two decimals.
seconds() { local s e; s=$(date +%s.%N); "$@"; e=$(date +%s.%N); awk -v s="$s" -v e="$e" 'BEGIN { printf "%.2f", e - s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", (b > 0 ? a / b : 0) }'; }
sum() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a + b }'; }

make_main() {
  on main-pc "$admin" create-main --psd "$(psd main-pc)" --database "sqlite:$(db main-pc)" \
      --name "Bench Co" --sync-folder "$sync" >/dev/null
  on main-pc "$admin" seed --psd "$(psd main-pc)" --rows "$1" >/dev/null
}
make_laptop() {
  on "$1" "$admin" create-roaming --psd "$(psd $1)" --database "sqlite:$(db $1)" \
      --main "$(psd main-pc)" --name "$1" --sync-folder "$sync" >/dev/null
}

bench_initial() {
  make_main "$rows"; make_laptop laptop-1
  pass laptop-1                                   # the request
  local export_s import_s vacuum_s dump_s
  export_s=$(seconds pass main-pc)                # the full export, packed and delivered
  import_s=$(seconds pass laptop-1)               # found, extracted, imported, acknowledged
  pass main-pc
  vacuum_s=$(seconds sqlite3 "$(db main-pc)" "VACUUM INTO '$work/vacuum.db'")
  dump_s=$(seconds sh -c "sqlite3 '$(db main-pc)' .dump | sqlite3 '$work/dump.db'")
  local ours; ours=$(sum "$export_s" "$import_s")
  echo "initial sync, $rows rows per large table:"
  echo "  ours: main pass $export_s s + laptop pass $import_s s = $ours s"
  echo "  VACUUM INTO $vacuum_s s -> $(ratio "$ours" "$vacuum_s") (target 3x); .dump | sqlite3 $dump_s s -> $(ratio "$ours" "$dump_s")"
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
}

bench_fleet() {
  make_main 20
  local i
  for i in $(seq 1 "$fleet"); do make_laptop "w$i"; done
  for i in $(seq 1 "$fleet"); do pass "w$i"; done
  pass main-pc
  for i in $(seq 1 "$fleet"); do pass "w$i"; done
  pass main-pc
  # Each workstation edits one customer and sends it; the main system edits one product.
  for i in $(seq 1 "$fleet"); do
    on "w$i" "$admin" sql --psd "$(psd w$i)" "UPDATE Customers SET Notes = 'from w$i' WHERE ID = $(( i % 20 + 1 ))" >/dev/null
    pass "w$i"
  done
  on main-pc "$admin" sql --psd "$(psd main-pc)" "UPDATE Products SET Description = 'fleet' WHERE ID = 1" >/dev/null
  cp -a "$work/main-pc" "$work/main-pc.saved"; cp -a "$sync" "$work/SYNC.saved"
  local quick real
  quick=$(WAIT=0 seconds pass main-pc)
  rm -rf "$work/main-pc" "$sync"; cp -a "$work/main-pc.saved" "$work/main-pc"; cp -a "$work/SYNC.saved" "$sync"
  real=$(WAIT=1 seconds pass main-pc)
  local target=60; [ "$fleet" -ge 1000 ] && target=300
  echo "fleet pass, $fleet workstations, one file waiting from each and one change for each:"
  echo "  waits at 0: $quick s; real waits: $real s (target $target s at this size)"
}

case "$what" in
  initial) bench_initial ;;
  changes) bench_changes ;;
  fleet) bench_fleet ;;
  all) (bench_initial); rm -rf "${work:?}"/*; mkdir -p "$sync"; (bench_changes); rm -rf "${work:?}"/*; mkdir -p "$sync"; (bench_fleet) ;;
esac
