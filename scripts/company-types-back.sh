#!/usr/bin/env bash
# Converts a SQLite company database whose tables an older agent rebuilt STRICT (with
# date checks) back to tables that take any value, as the business application made
# them. Every row, ID, AUTOINCREMENT counter, index, view and trigger is kept; only the
# words STRICT and the <Column>_is_a_date checks go.
#
#   scripts/company-types-back.sh /path/to/acme.db
#
# Stop every agent and the business application first. The database is rewritten into
# a new file beside it, checked, and then put in its place; the original is kept as
# <name>.strict-backup. Nothing is changed when any step fails.
set -euo pipefail

if [[ $# -ne 1 || "$1" == -h || "$1" == --help ]]; then
    sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
    [[ $# -eq 1 ]] && exit 0 || exit 2
fi
db=$1
[[ -f "$db" ]] || { echo "company-types-back: '$db' is not a file" >&2; exit 2; }
command -v sqlite3 >/dev/null || { echo "company-types-back: sqlite3 is not installed" >&2; exit 2; }

strict=$(sqlite3 "$db" "SELECT COUNT(*) FROM pragma_table_list WHERE schema = 'main' AND strict = 1")
if [[ "$strict" == 0 ]]; then
    echo "company-types-back: '$db' has no STRICT table; nothing to do"
    exit 0
fi

new="$db.loose.$$"
backup="$db.strict-backup"
[[ -e "$backup" ]] && { echo "company-types-back: '$backup' exists already; move it away first" >&2; exit 2; }
trap 'rm -f "$new" "$new-journal"' EXIT

# The dump writes each CREATE TABLE on one line; only those lines are changed.
sqlite3 "$db" .dump |
    sed -E '/^CREATE TABLE /{
        s/ CONSTRAINT [A-Za-z0-9_]+_is_a_date CHECK \([A-Za-z0-9_]+ IS NULL OR strftime\('"'"'%Y-%m-%d'"'"', [A-Za-z0-9_]+, '"'"'\+0 days'"'"'\) IS substr\([A-Za-z0-9_]+, 1, 10\)\)//g
        s/\) STRICT;$/);/
    }' |
    sqlite3 -bail "$new"

left=$(sqlite3 "$new" "SELECT COUNT(*) FROM pragma_table_list WHERE schema = 'main' AND strict = 1")
checks=$(sqlite3 "$new" "SELECT COUNT(*) FROM sqlite_schema WHERE sql LIKE '%_is_a_date CHECK%'")
[[ "$left" == 0 && "$checks" == 0 ]] ||
    { echo "company-types-back: $left STRICT table(s) and $checks check(s) remain; '$db' is unchanged" >&2; exit 1; }
for table in $(sqlite3 "$db" "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"); do
    [[ "$(sqlite3 "$db" "SELECT COUNT(*) FROM \"$table\"")" == "$(sqlite3 "$new" "SELECT COUNT(*) FROM \"$table\"")" ]] ||
        { echo "company-types-back: the rows of '$table' differ; '$db' is unchanged" >&2; exit 1; }
done
[[ "$(sqlite3 "$new" 'PRAGMA integrity_check')" == ok ]] ||
    { echo "company-types-back: the new file fails its integrity check; '$db' is unchanged" >&2; exit 1; }

sqlite3 "$db" "PRAGMA wal_checkpoint(TRUNCATE)" >/dev/null
mv "$db" "$backup"
rm -f "$db-wal" "$db-shm"
mv "$new" "$db"
trap - EXIT
echo "company-types-back: '$db' takes any value again ($strict table(s)); the original is '$backup'"
