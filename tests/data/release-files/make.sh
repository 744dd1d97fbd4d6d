#!/usr/bin/env bash
# Makes the change files of tests/data/release-files with the programs of one build:
#   bash tests/data/release-files/make.sh BUILD_DIR OUT_DIR
# A main system and one laptop on SQLite go through their initial sync; then the laptop
# changes customer 1's Phone1 and Notes, adds a customer and edits it again, and the main
# system changes customer 1's Email. The laptop's change file (laptop-to-main.zip) and
# the main system's change file to the laptop after it applied that (main-to-laptop.zip)
# are copied out, each with its data.xml beside it.
#
# The committed files "today-*" were made by the release before changes named their
# fields (the build of the commit before docs/conflicts.md); "fields-*" by this one.
set -euo pipefail
build=$(realpath "$1")
out=$(realpath -m "$2")
prefix=${3:-}
agent=$build/src/ui/krna5rwsync
admin=$build/src/admin/krna5admin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/SYNC" "$out"

on() {
  local pc=$1; shift
  mkdir -p "$work/$pc/home" "$work/$pc/tmp" "$work/$pc/companies" "$work/$pc/data"
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_RUNTIME_DIR \
      HOME="$work/$pc/home" TMPDIR="$work/$pc/tmp" \
      KRNA_COMPUTER_NAME="$pc" KRNA_COMPUTER_ID="$pc-0001" KRNA_WAIT_SCALE=0.1 \
      QT_QPA_PLATFORM=offscreen "$@"
}
pass() { on "$1" "$agent" --once /Companies "$work/$1/companies" >/dev/null 2>&1 || true; }
psd() { echo "$work/$1/companies/acme.psd"; }
sql() { on "$1" "$admin" sql --psd "$(psd $1)" "$2" >/dev/null; }
value() { on "$1" "$admin" sql --psd "$(psd $1)" "$2" | sed -n 2p; }
# The newest sync file in SYNC whose name starts with the recipient's UniqueID.
newest_for() { ls -t "$work/SYNC" | grep -i "^{\?$1" | head -1; }
unpack() { python3 -c 'import sys, zipfile; open(sys.argv[2], "wb").write(zipfile.ZipFile(sys.argv[1]).read("data.xml"))' "$1" "$2"; }

on main "$admin" create-main --psd "$(psd main)" --database "sqlite:$work/main/data/acme.db" \
    --name "Acme Drapery" --sync-folder "$work/SYNC" >/dev/null
on main "$admin" seed --psd "$(psd main)" --rows 4 >/dev/null
on laptop "$admin" create-roaming --psd "$(psd laptop)" --database "sqlite:$work/laptop/data/acme.db" \
    --main "$(psd main)" --name "laptop" --sync-folder "$work/SYNC" >/dev/null
pass laptop; pass main; pass laptop; pass main; pass laptop

cust=$(value main "SELECT UniqueID FROM Customers WHERE ID = 1")
sql laptop "UPDATE Customers SET Phone1 = '555-0101', Notes = 'Notes from the laptop' WHERE UniqueID = '$cust'"
sql laptop "INSERT INTO Customers (CustomerNumber, FirstName, LastName, Notes) VALUES ('L-1', 'Nora', 'Field', 'new')"
sql laptop "UPDATE Customers SET Email = 'nora@example.com' WHERE CustomerNumber = 'L-1'"
sql main "UPDATE Customers SET Email = 'office@example.com' WHERE UniqueID = '$cust'"

main_id=$(value main "SELECT UniqueID FROM Company")
laptop_id=$(value laptop "SELECT UniqueID FROM Company")
pass laptop
file=$(newest_for "${main_id//[\{\}]/}")
cp "$work/SYNC/$file" "$out/${prefix}laptop-to-main.zip"
unpack "$work/SYNC/$file" "$out/${prefix}laptop-to-main.xml"
pass main
file=$(newest_for "${laptop_id//[\{\}]/}")
cp "$work/SYNC/$file" "$out/${prefix}main-to-laptop.zip"
unpack "$work/SYNC/$file" "$out/${prefix}main-to-laptop.xml"
echo "customer $cust; files in $out"
