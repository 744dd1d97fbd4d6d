#!/usr/bin/env bash
# The long form of the crash campaign (tests/e2e/crash): many campaigns of a main system
# and two roaming workstations, each with its own seed, passes killed with SIGKILL at
# random instants, then the checks. Prints the figures summed over all campaigns.
#
# Usage: crash-campaign.sh [--kills N] [--pg] [--share KIND] [--per N] [--jobs J] [--seed S] [-- EXTRA...]
#   --kills N   kills in all (default 1000; with --pg default 200)
#   --pg        the main company on PostgreSQL (a throw-away server is started unless
#               KRNA_TEST_PG_URL is set), with a second writer committing out of order
#   --share KIND  the SYNC folder: local (default), smb (a Samba share on loopback, each
#               computer its own smbnetfs mount; needs root and FUSE) or syncthing (each
#               computer its own copy, replicated by Syncthing instances on loopback)
#   --per N     kills per campaign (default 50); each campaign starts from nothing, so
#               initial syncs are killed too
#   --jobs J    campaigns at a time (default 4)
#   --seed S    seed of the first campaign; campaign i has seed S+i (default: from the clock)
#   EXTRA       passed to every campaign (e.g. --reset-percent 0 --no-overlap)
# A failing campaign keeps its folder (printed) and is replayed by
#   build/tests/e2e/e2e_crash_campaign --seed <its seed> --kills <per> [--pg] [--share KIND]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${KRNA_BUILD_DIR:-$here/build}
kills= pg=0 share=local per=50 jobs=4 seed=$(( $(date +%s) % 1000000 )) extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --kills) kills=$2; shift 2 ;;
    --pg) pg=1; shift ;;
    --share) share=$2; shift 2 ;;
    --per) per=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --help|-h) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "crash-campaign.sh: unknown option '$1' (see --help)" >&2; exit 2 ;;
  esac
done
[ -n "$kills" ] || { [ $pg = 1 ] && kills=200 || kills=1000; }

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j 4 --target e2e_crash_campaign krna5rwsync krna5admin >/dev/null
program="$build/tests/e2e/e2e_crash_campaign"

out=$(mktemp -d /tmp/krna-crash.XXXXXX)
pgdir=
cleanup() {
  if [ -n "$pgdir" ]; then "$here/scripts/test-postgres.sh" stop "$pgdir/data" >/dev/null 2>&1 || true; rm -rf "$pgdir"; fi
}
trap cleanup EXIT
case "$share" in local|smb|syncthing) ;; *) echo "crash-campaign.sh: --share takes local, smb or syncthing" >&2; exit 2 ;; esac
args=(--share "$share")
if [ $pg = 1 ]; then
  args+=(--pg)
  if [ -z "${KRNA_TEST_PG_URL:-}" ]; then
    pgdir=$(mktemp -d /tmp/krna-crash-pg.XXXXXX)
    chmod 755 "$pgdir"
    KRNA_TEST_PG_URL=$("$here/scripts/test-postgres.sh" start "$pgdir/data")
    export KRNA_TEST_PG_URL
  fi
fi
export QT_QPA_PLATFORM=offscreen

campaigns=$(( (kills + per - 1) / per ))
echo "crash campaign: $kills kills in $campaigns campaigns of $per, $jobs at a time, seeds $seed..$((seed + campaigns - 1)), main on $([ $pg = 1 ] && echo PostgreSQL || echo SQLite), SYNC folder $share"
echo "output of each campaign: $out"
start=$(date +%s)
running=0
for ((i = 0; i < campaigns; i++)); do
  s=$((seed + i))
  ( "$program" --seed "$s" --kills "$per" "${args[@]}" "${extra[@]}" >"$out/campaign-$s.txt" 2>&1 || true
    grep '^FIGURES' "$out/campaign-$s.txt" | sed 's/^FIGURES /  /' || echo "  seed=$s: no figures (see $out/campaign-$s.txt)" ) &
  running=$((running + 1))
  if [ $running -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
done
wait
elapsed=$(( $(date +%s) - start ))

echo
echo "kills by step (all campaigns):"
cat "$out"/campaign-*.txt | awk '/^KILLSTEP /{n=$2; $1=""; $2=""; sub(/^  /,""); steps[$0]+=n} END {for (s in steps) printf "  %5d  %s\n", steps[s], s}' | sort -k1,1nr
cat "$out"/campaign-*.txt | awk -v elapsed="$elapsed" '
  /^FIGURES / {
    for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
    c++; kills += v["kills"]; passes += v["passes"]; edits += v["edits"]; lost += v["lost"]; stale += v["stale"];
    diverged += v["diverged"]; unequal += v["unequal"]; waiting += v["waiting"]; debris += v["debris"]; stuck += v["stuck"];
    failed += v["failed"]; conflicts += v["conflicts"]; unsettled += v["unsettled"]; deferred += v["deferred"]; resets += v["resets"]; held += v["held"]; numbers += v["numbers"];
    if (v["converge"] < 0) never++; else { conv += v["converge"]; if (v["converge"] > maxconv) maxconv = v["converge"] }
    if (v["result"] != "PASS") { bad++; badseeds = badseeds " " v["seed"] }
  }
  END {
    printf "\ncampaigns %d (%d failed%s)\n", c, bad, bad ? ":" badseeds : ""
    printf "kills %d, passes %d, edits %d, resets asked %d, transactions held across a main pass %d\n", kills, passes, edits, resets, held
    printf "edits lost %d, stale values taken back %d, rows diverged %d, unequal pairs %d\n", lost, stale, diverged, unequal
    printf "files left waiting %d, companies stuck %d, failed passes %d (hidden files of killed deliveries left: %d)\n", waiting, stuck, failed, debris
    if (held) printf "main passes that met the held transaction and said \"not synced\" (expected) %d\n", deferred
    printf "order numbers queued more than once %d\n", numbers
    printf "conflict copies left by the sync service %d, times the share did not settle %d\n", conflicts, unsettled
    printf "rounds to converge: mean %.1f, max %d, never quiet %d\n", (c - never) ? conv / (c - never) : 0, maxconv, never
    printf "wall time %d s\n", elapsed
    exit bad ? 1 : 0
  }'
