#!/usr/bin/env bash
# Sets up, builds and runs every test: installs what is missing, builds, starts a
# PostgreSQL server on loopback for the database tests, runs ctest, stops the server.
#   scripts/test.sh [CTEST-ARGS...]
#   scripts/test.sh --sanitize [CTEST-ARGS...]   the same with AddressSanitizer and
#       UndefinedBehaviorSanitizer in every program (build-sanitize/, KRNA_SANITIZE_BUILD_DIR);
#       any finding fails the test that caused it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
sanitize=0
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=1
  shift
fi
"$here/scripts/install-deps.sh"
if [ $sanitize -eq 1 ]; then
  build=${KRNA_SANITIZE_BUILD_DIR:-$here/build-sanitize}
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRNA_SANITIZE=ON >/dev/null
  cmake --build "$build" -j "$(nproc)"
  # Leaks are not findings here (Qt keeps its singletons to the end); every other
  # report ends the process.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:strict_string_checks=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
else
  "$here/scripts/build.sh"
  build=${KRNA_BUILD_DIR:-$here/build}
fi

pgdir=$(mktemp -d /tmp/krna-pg.XXXXXX)
chmod 755 "$pgdir"
cleanup() { "$here/scripts/test-postgres.sh" stop "$pgdir/data" || true; rm -rf "$pgdir"; }
trap cleanup EXIT
KRNA_TEST_PG_URL=$("$here/scripts/test-postgres.sh" start "$pgdir/data")
export KRNA_TEST_PG_URL
export QT_QPA_PLATFORM=offscreen

cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@"
