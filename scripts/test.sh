#!/usr/bin/env bash
# Sets up, builds and runs every test: installs what is missing, builds, starts a
# PostgreSQL server on loopback for the database tests, runs ctest, stops the server.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
build=${KRNA_BUILD_DIR:-$here/build}

pgdir=$(mktemp -d /tmp/krna-pg.XXXXXX)
chmod 755 "$pgdir"
cleanup() { "$here/scripts/test-postgres.sh" stop "$pgdir/data" || true; rm -rf "$pgdir"; }
trap cleanup EXIT
KRNA_TEST_PG_URL=$("$here/scripts/test-postgres.sh" start "$pgdir/data")
export KRNA_TEST_PG_URL
export QT_QPA_PLATFORM=offscreen

cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@"
