#!/usr/bin/env bash
# Sets up, builds and runs every test: installs what is missing, builds, starts a
# PostgreSQL server on loopback for the database tests, runs ctest, stops the server.
#   scripts/test.sh               the whole suite; then, on a machine with at least 8 cores
#       (KRNA_TEST_SANITIZE=1 forces it, 0 leaves it out), the suite again built with
#       AddressSanitizer and UndefinedBehaviorSanitizer, less the long multi-process
#       scenarios (e2e), which the plain run covers
#   scripts/test.sh CTEST-ARGS... the plain suite only, with those ctest arguments
#   scripts/test.sh --sanitize [CTEST-ARGS...]   the sanitized suite only (build-sanitize/,
#       KRNA_SANITIZE_BUILD_DIR); any finding fails the test that caused it
# Every build is made with warnings as errors; the format check runs first when it is
# on (KRNA_FORMAT_CHECK, below).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
mode=plain
if [ "${1:-}" = "--sanitize" ]; then
  mode=sanitize
  shift
elif [ $# -eq 0 ]; then
  case "${KRNA_TEST_SANITIZE:-auto}" in
    1) mode=both ;;
    0) mode=plain ;;
    *) [ "$(nproc)" -ge 8 ] && mode=both ;;
  esac
fi
"$here/scripts/install-deps.sh"
# Every build of the test command treats a compiler warning as an error.
export KRNA_WARNINGS_AS_ERRORS=ON

# The format check comes first: a C++ file that differs from the house style
# (scripts/format.sh --check) fails the test command before anything is built.
# KRNA_FORMAT_CHECK=0 leaves it out (1, the default, runs it).
format_check_default=1
if [ "${KRNA_FORMAT_CHECK:-$format_check_default}" = "1" ]; then
  if ! "$here/scripts/format.sh" --check; then
    echo "error: the files above differ from the house style; scripts/format.sh rewrites them" >&2
    exit 1
  fi
fi

build_sanitized() {
  sanitized=${KRNA_SANITIZE_BUILD_DIR:-$here/build-sanitize}
  cmake -S "$here" -B "$sanitized" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRNA_SANITIZE=ON \
        -DKRNA_WARNINGS_AS_ERRORS=ON >/dev/null
  cmake --build "$sanitized" -j "$(nproc)"
}
case "$mode" in
  plain) "$here/scripts/build.sh" ;;
  sanitize) build_sanitized ;;
  both) "$here/scripts/build.sh"; build_sanitized ;;
esac
build=${KRNA_BUILD_DIR:-$here/build}

pgdir=$(mktemp -d /tmp/krna-pg.XXXXXX)
chmod 755 "$pgdir"
cleanup() { "$here/scripts/test-postgres.sh" stop "$pgdir/data" || true; rm -rf "$pgdir"; }
trap cleanup EXIT
KRNA_TEST_PG_URL=$("$here/scripts/test-postgres.sh" start "$pgdir/data")
export KRNA_TEST_PG_URL
export QT_QPA_PLATFORM=offscreen

run_plain() { (cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@"); }
run_sanitized() {
  # Leaks are not findings here (Qt keeps its singletons to the end); every other
  # report ends the process.
  (cd "$sanitized" &&
     ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:strict_string_checks=1} \
     UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
     ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@")
}
case "$mode" in
  plain) run_plain "$@" ;;
  sanitize) run_sanitized "$@" ;;
  both)
    run_plain
    echo "== The same suite with AddressSanitizer and UndefinedBehaviorSanitizer (less the e2e scenarios, the shares and the tray on a bus)"
    # The tray on a private bus is left out too: the X11 keymap library under the window
    # (libxkbcommon-x11, talking to Xvfb) reads past a buffer of its own now and then,
    # which AddressSanitizer rightly reports but this project cannot mend.
    run_sanitized -E '^(Lifecycle\.|Heartbeat\.RoamingAgent|e2e_crash_campaign|TrayOnABus\.|ShareFixtures\.|OverShare\.)'
    ;;
esac
