#!/usr/bin/env bash
# Runs every fuzz target (tests/fuzz/) with libFuzzer for SECONDS each (default 60),
# starting from the seed corpora and keeping what it finds, then replays the corpora
# and the kept fault inputs. Builds with clang, AddressSanitizer and UBSan into
# build-fuzz/ (KRNA_FUZZ_BUILD_DIR). At most FUZZ_JOBS targets run at once (default 4).
#   scripts/fuzz.sh [SECONDS]
# Per target it prints the executions, the coverage (libFuzzer's cov and ft counts)
# and the number of crash inputs; a crash input lands in build-fuzz/findings/<target>/
# (copy it to tests/fuzz/regressions/<target>/ once mended, so the test command keeps
# replaying it). The new corpus entries stay in build-fuzz/corpus/<target>/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
jobs=${FUZZ_JOBS:-4}
build=${KRNA_FUZZ_BUILD_DIR:-$here/build-fuzz}
targets=(header zip data_xml names psd settings)

"$here/scripts/install-deps.sh" --fuzz
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DKRNA_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs" --target $(printf 'fuzz_%s ' "${targets[@]}") $(printf 'fuzz_replay_%s ' "${targets[@]}") >/dev/null

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen

run_one() {
  local t=$1 corpus=$build/corpus/$1 findings=$build/findings/$1 log=$build/fuzz-$1.log
  mkdir -p "$corpus" "$findings"
  cp -n "$here/tests/fuzz/corpus/$t/"* "$corpus/" 2>/dev/null || true
  "$build/tests/fuzz/fuzz_$t" "$corpus" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
      -max_len=262144 -artifact_prefix="$findings/" -print_final_stats=1 >"$log" 2>&1 || true
  local done_line execs cov ft crashes
  done_line=$(grep -E '^#[0-9]+.*(DONE|cov:)' "$log" | tail -1 || true)
  execs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' || true)
  cov=$(echo "$done_line" | sed -n 's/.*cov: \([0-9]*\).*/\1/p')
  ft=$(echo "$done_line" | sed -n 's/.*ft: \([0-9]*\).*/\1/p')
  crashes=$(find "$findings" -type f | wc -l)
  printf '%-9s executions %-10s cov %-6s ft %-6s corpus %-5s findings %s\n' "$t" "${execs:-?}" "${cov:-?}" \
      "${ft:-?}" "$(ls "$corpus" | wc -l)" "$crashes"
}

echo "Fuzzing ${#targets[@]} targets for ${seconds}s each, $jobs at a time"
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait

echo "Replaying the seed corpora and the kept fault inputs"
status=0
for t in "${targets[@]}"; do
  if ! "$build/tests/fuzz/fuzz_replay_$t" "$here/tests/fuzz/corpus/$t" "$here/tests/fuzz/regressions/$t" \
       "$build/corpus/$t" >"$build/replay-$t.log" 2>&1; then
    echo "  $t: FAILED (see $build/replay-$t.log)"; status=1
  else
    echo "  $t: $(tail -1 "$build/replay-$t.log")"
  fi
done
found=$(find "$build/findings" -type f | wc -l)
[ "$found" -eq 0 ] || { echo "$found finding(s) in $build/findings"; status=1; }
exit $status
