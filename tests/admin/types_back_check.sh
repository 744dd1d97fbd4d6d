#!/usr/bin/env bash
# scripts/company-types-back.sh on a company database made with type rules (STRICT
# tables and date checks): afterwards no table holds rules, every row, the ID counter
# and the journal are kept, the application's writes that the rules refused are taken,
# and the original is kept beside it.
#   types_back_check.sh KRNA5ADMIN SCRIPT
set -euo pipefail
admin=$1 script=$2
work=$(mktemp -d /tmp/krna-typesback.XXXXXX)
trap 'rm -rf "$work"' EXIT
export KRNA_SETTINGS_FILE="$work/settings.ini" KRNA_COMMON_APPDATA="$work/appdata" KRNA_ROOT_FOLDER="$work/root" HOME="$work"
mkdir -p "$work/SYNC"
db="$work/c/acme.db"
"$admin" create-main --psd "$work/c/acme.psd" --database "sqlite:$db" --name Acme --sync-folder "$work/SYNC" >/dev/null
"$admin" sql --psd "$work/c/acme.psd" "INSERT INTO Customers (UniqueID, LastName, Balance) VALUES ('K-1', 'Ng', 2.5)" >/dev/null
fail() { echo "types_back_check: $*" >&2; exit 1; }
q() { sqlite3 "$db" "$1"; }
[[ $(q "SELECT COUNT(*) FROM pragma_table_list WHERE strict = 1") -gt 0 ]] || fail "the company was made without type rules"
! q "UPDATE Customers SET Balance = 'n/a'" 2>/dev/null || fail "the rules took a text as a balance"
journal=$(q "SELECT MAX(ID) FROM AuditLog")
before=$(q "SELECT group_concat(name, ',') FROM sqlite_schema ORDER BY name")

"$script" "$db" >/dev/null

[[ $(q "SELECT COUNT(*) FROM pragma_table_list WHERE strict = 1") == 0 ]] || fail "a STRICT table is left"
[[ $(q "SELECT COUNT(*) FROM sqlite_schema WHERE sql LIKE '%_is_a_date%'") == 0 ]] || fail "a date check is left"
[[ $(q "SELECT group_concat(name, ',') FROM sqlite_schema ORDER BY name") == "$before" ]] || fail "an object went missing"
[[ $(q "SELECT LastName || '|' || Balance FROM Customers") == "Ng|2.5" ]] || fail "the row changed"
[[ -f "$db.strict-backup" ]] || fail "no backup of the original"
"$admin" sql --psd "$work/c/acme.psd" "UPDATE Customers SET Balance = 'n/a', DateAdded = '12/18/2026 10:00:00 PM'" >/dev/null ||
    fail "the application's write was refused"
[[ $(q "SELECT MAX(ID) FROM AuditLog") -gt "$journal" ]] || fail "the journal did not go on from its last ID"
out=$("$admin" upgrade --psd "$work/c/acme.psd")
[[ "$out" == "The company database is up to date." ]] || fail "the upgrader changed something: $out"
echo "types_back_check: passed"
