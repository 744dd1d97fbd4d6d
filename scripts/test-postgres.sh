#!/usr/bin/env bash
# Starts or stops a throw-away PostgreSQL server on loopback for the tests.
#   test-postgres.sh start DIR   initialises a cluster in DIR and starts it; prints the URL
#   test-postgres.sh stop DIR [fast|immediate]   fast (the default) ends the sessions and
#       shuts down cleanly; immediate stops at once, as a crash would, and the next start
#       recovers from the write-ahead log
# The server listens on 127.0.0.1 only, on $KRNA_TEST_PG_PORT, or else on the first free
# port from 55432 on.
set -euo pipefail
cmd=${1:?start|stop}
dir=${2:?data folder}
port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
if [ -n "${KRNA_TEST_PG_PORT:-}" ]; then
  port=$KRNA_TEST_PG_PORT
else
  port=55432
  while port_in_use "$port" && [ "$port" -lt 55532 ]; do port=$((port + 1)); done
fi
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -n "$bin" ] || { echo "error: PostgreSQL server binaries not found" >&2; exit 1; }

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "$cmd" in
  start)
    mkdir -p "$dir"
    [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$dir"
    if [ ! -f "$dir/PG_VERSION" ]; then
      as_owner "$bin/initdb" -D "$dir" -U krna --auth=trust -E UTF8 --locale=C.UTF-8 >/dev/null
    fi
    as_owner "$bin/pg_ctl" -D "$dir" -l "$dir/server.log" -w -t 60 \
      -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=off -c max_connections=200" start >/dev/null
    echo "postgresql://krna@127.0.0.1:$port/postgres"
    ;;
  stop)
    mode=${3:-fast}
    case "$mode" in fast|immediate) ;; *) echo "error: stop mode fast or immediate, not $mode" >&2; exit 2 ;; esac
    [ -f "$dir/postmaster.pid" ] && as_owner "$bin/pg_ctl" -D "$dir" -m "$mode" -w stop >/dev/null || true
    ;;
  *) echo "usage: $0 start DIR | stop DIR [fast|immediate]" >&2; exit 2 ;;
esac
