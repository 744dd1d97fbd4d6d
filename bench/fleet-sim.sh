#!/usr/bin/env bash
# A main pass of a very large company, simulated once: W registered workstations (default
# 10,000; one real one, the others copies of its RoamingWorkstations row with their own
# UniqueID) and F files in one SYNC folder (default 100,000): one file from each
# workstation to the main system (built before its last initial sync, so the pass retires
# it) and the rest addressed to a workstation nobody serves. Prints the main pass's time
# and its cost per workstation, against the same pass with no files but the workstations'.
# Usage: bench/fleet-sim.sh [--workstations W] [--files F] [--build DIR]
# Results: docs/scale.md ("What 10,000 workstations cost").
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
W=10000 F=100000
build=${KRNA_BENCH_BUILD_DIR:-$here/build-bench}
while [ $# -gt 0 ]; do
  case "$1" in
    --workstations) W=$2; shift 2 ;;
    --files) F=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) sed -n '2,9p' "$0" >&2; exit 2 ;;
  esac
done
if [ -z "${KRNA_BENCH_NO_BUILD:-}" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target krna5admin krna5rwsync -j "$(( $(nproc) < 4 ? $(nproc) : 4 ))" >/dev/null
fi
agent=$(find "$build/src" -name krna5rwsync -type f -perm -u+x -print -quit)
admin=$(find "$build/src" -name krna5admin -type f -perm -u+x -print -quit)
work=$(mktemp -d /tmp/krna-fleetsim.XXXXXX)
trap 'rm -rf "$work"' EXIT
sync=$work/SYNC; mkdir -p "$sync"

on() {
  local pc=$1; shift
  mkdir -p "$work/$pc/home" "$work/$pc/tmp" "$work/$pc/companies" "$work/$pc/data"
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_RUNTIME_DIR HOME="$work/$pc/home" TMPDIR="$work/$pc/tmp" \
      KRNA_COMPUTER_NAME="$pc" KRNA_COMPUTER_ID="$pc-0001" KRNA_WAIT_SCALE=1 QT_QPA_PLATFORM=offscreen "$@"
}
pass() { on "$1" "$agent" --once /Companies "$work/$1/companies" >/dev/null 2>&1 || true; }
seconds() { local s e; s=$(date +%s.%N); "$@"; e=$(date +%s.%N); awk -v s="$s" -v e="$e" 'BEGIN { printf "%.2f", e - s }'; }
maindb=$work/main-pc/data/acme.db

on main-pc "$admin" create-main --psd "$work/main-pc/companies/acme.psd" --database "sqlite:$maindb" \
    --name "Sim Co" --sync-folder "$sync" >/dev/null
on main-pc "$admin" seed --psd "$work/main-pc/companies/acme.psd" --rows 20 >/dev/null
on w1 "$admin" create-roaming --psd "$work/w1/companies/acme.psd" --database "sqlite:$work/w1/data/acme.db" \
    --main "$work/main-pc/companies/acme.psd" --name w1 --sync-folder "$sync" >/dev/null
pass w1; pass main-pc; pass w1; pass main-pc; pass w1; pass main-pc

# The copies of w1's row: Ready, nothing to receive (their range starts after the journal
# entries their own registration wrote), a generation later than their files'.
cols=$(sqlite3 "$maindb" "SELECT group_concat(name, ', ') FROM pragma_table_info('RoamingWorkstations') WHERE name NOT IN ('ID', 'UniqueID', 'Name', 'ReferenceCode', 'SyncGeneration')")
sqlite3 "$maindb" "UPDATE RoamingWorkstations SET SyncGeneration = 1;
  WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < $W)
  INSERT INTO RoamingWorkstations (UniqueID, Name, ReferenceCode, SyncGeneration, $cols)
  SELECT printf('{%08X-5157-0000-0000-%012X}', i, i), 'sim-' || i, 0, 1, $cols
  FROM n, (SELECT $cols FROM RoamingWorkstations WHERE Name = 'w1');
  UPDATE RoamingWorkstations SET LastAuditID = (SELECT MAX(ID) FROM AuditLog);"
main_id=$(sqlite3 "$maindb" "SELECT UniqueID FROM Company")
ids=$(sqlite3 "$maindb" "SELECT UniqueID FROM RoamingWorkstations")
python3 - "$sync" "$main_id" "$F" <<PY
import io, os, sys, zipfile
folder, main, total = sys.argv[1], sys.argv[2].strip('{}'), int(sys.argv[3])
ids = """$ids""".split()
def stamp(i): return "2026%02d%02dT%02d%02d%02d" % (1 + i % 12, 1 + i % 28, i % 24, (i // 24) % 60, (i // 1440) % 60)
def zipped(header):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("id.dat", header); z.writestr("data.xml", "<Data/>")
    return b.getvalue()
for i, uid in enumerate(ids):
    head = "[GENERAL]\r\nFrom=%s\r\nSyncState=0\r\nSequence=0\r\nGeneration=0\r\n" % uid
    open(os.path.join(folder, "%s~SIM%05d~%s.zip" % (main, i, stamp(i))), "wb").write(zipped(head))
stale = zipped("[GENERAL]\r\nFrom={00000000-0000-0000-0000-000000000000}\r\nSequence=0\r\n")
for i in range(max(0, total - len(ids))):
    open(os.path.join(folder, "{STALE%07d-0000-0000-0000-000000000000}~OLD%06d~%s.zip" % (i, i, stamp(i))), "wb").write(stale)
PY
files=$(find "$sync" -maxdepth 1 -name '*.zip' | wc -l)
cp -a "$work/main-pc" "$work/main-pc.saved"; cp -a "$sync" "$work/SYNC.saved"
full=$(seconds pass main-pc)
retired=$(( files - $(find "$sync" -maxdepth 1 -name '*.zip' | wc -l) ))
rm -rf "$work/main-pc" "$sync"; cp -a "$work/main-pc.saved" "$work/main-pc"; cp -a "$work/SYNC.saved" "$sync"
find "$sync" -maxdepth 1 -name '{STALE*' -delete
bare=$(seconds pass main-pc)
awk -v w="$W" -v f="$files" -v a="$full" -v b="$bare" -v r="$retired" 'BEGIN {
  printf "simulated main pass, %d workstations, %d files in the SYNC folder: %.1f s (%.2f ms per workstation), %d files retired\n", w, f, a, 1000 * a / w, r
  printf "  the same without the %d files addressed to others: %.1f s -> with them %.2fx (target 1x)\n", f - w, b, (b > 0 ? a / b : 0) }'
