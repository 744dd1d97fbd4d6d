#!/usr/bin/env bash
# The demo: installs what is missing, builds, and plays one company with a main system
# and two roaming workstations on this one machine, each "computer" a folder of its own
# (its own HOME, TMPDIR, companies folder and name), all sharing one SYNC folder:
#   1. creates the main company (seeded with sample data) and two roaming copies,
#   2. runs the agent passes of the initial sync on every computer,
#   3. makes an edit on each side and syncs again,
#   4. prints each copy's state and counters and compares the copies.
# Usage: scripts/demo.sh [FOLDER]   (default: ./demo; an existing demo folder is replaced)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
demo=$(realpath -m "${1:-$here/demo}")

"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" krna5rwsync krna5admin >/dev/null
build=${KRNA_BUILD_DIR:-$here/build}
agent=$build/src/ui/krna5rwsync
admin=$build/src/admin/krna5admin

rm -rf "$demo"
mkdir -p "$demo/SYNC"
sync=$demo/SYNC

# on COMPUTER COMMAND...: runs a command as that computer would.
on() {
  local pc=$1; shift
  mkdir -p "$demo/$pc/home" "$demo/$pc/tmp" "$demo/$pc/companies" "$demo/$pc/data"
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_RUNTIME_DIR \
      HOME="$demo/$pc/home" TMPDIR="$demo/$pc/tmp" \
      KRNA_COMPUTER_NAME="$pc" KRNA_COMPUTER_ID="$pc-0001" KRNA_WAIT_SCALE=0.1 \
      QT_QPA_PLATFORM=offscreen "$@"
}
pass() { echo "  pass on $1"; on "$1" "$agent" --once /Companies "$demo/$1/companies" >/dev/null; }
psd() { echo "$demo/$1/companies/acme.psd"; }

echo "== Creating the company on main-pc and two roaming laptops"
on main-pc "$admin" create-main --psd "$(psd main-pc)" --database "sqlite:$demo/main-pc/data/acme.db" \
    --name "Acme Drapery" --sync-folder "$sync"
on main-pc "$admin" seed --psd "$(psd main-pc)" --rows 200 >/dev/null
for pc in laptop-1 laptop-2; do
  on "$pc" "$admin" create-roaming --psd "$(psd $pc)" --database "sqlite:$demo/$pc/data/acme.db" \
      --main "$(psd main-pc)" --name "$pc" --sync-folder "$sync"
done

echo "== Initial sync"
pass laptop-1; pass laptop-2      # each laptop asks for its initial sync
pass main-pc                      # the main system answers with the full export
pass laptop-1; pass laptop-2      # the laptops take it and acknowledge
pass main-pc                      # the main system marks them ready

echo "== One edit on each computer"
value() { on "$1" "$admin" sql --psd "$(psd $1)" "$2" | sed -n 2p; }
cust=$(value main-pc "SELECT UniqueID FROM Customers WHERE ID = 1")
prod=$(value laptop-1 "SELECT UniqueID FROM Products WHERE ID = 2")
on main-pc  "$admin" sql --psd "$(psd main-pc)"  "UPDATE Customers SET Notes = 'Edited on the main system' WHERE UniqueID = '$cust'" >/dev/null
on laptop-1 "$admin" sql --psd "$(psd laptop-1)" "UPDATE Products SET Description = 'Edited on laptop-1' WHERE UniqueID = '$prod'" >/dev/null
on laptop-2 "$admin" sql --psd "$(psd laptop-2)" "INSERT INTO Customers (FirstName, LastName, Notes) VALUES ('Nora', 'Field', 'Added on laptop-2')" >/dev/null
echo "  main-pc:  customer $cust gets a note"
echo "  laptop-1: product $prod gets a new description"
echo "  laptop-2: a new customer, Nora Field"

echo "== Syncing the edits"
pass laptop-1; pass laptop-2      # the laptops send their changes
pass main-pc                      # the main system applies them and sends everything on
pass laptop-1; pass laptop-2      # the laptops take the main system's changes

echo
for pc in main-pc laptop-1 laptop-2; do
  echo "== Status of $pc"
  on "$pc" "$admin" status --psd "$(psd $pc)"
  echo
done

echo "== The three edits on every copy"
printf '  %-9s | %-26s | %-19s | %s\n' computer "customer note (main-pc)" "product (laptop-1)" "Nora (laptop-2)"
for pc in main-pc laptop-1 laptop-2; do
  printf '  %-9s | %-26s | %-19s | %s\n' "$pc" \
    "$(value $pc "SELECT Notes FROM Customers WHERE UniqueID = '$cust'")" \
    "$(value $pc "SELECT Description FROM Products WHERE UniqueID = '$prod'")" \
    "$(value $pc "SELECT COUNT(*) FROM Customers WHERE FirstName = 'Nora' AND LastName = 'Field'") row"
done
echo

echo "== Compare (krna5admin compare; the full lists are in $demo/compare-*.txt)"
status=0
for pair in "main-pc laptop-1" "main-pc laptop-2" "laptop-1 laptop-2"; do
  set -- $pair
  if on main-pc "$admin" compare --psd "$(psd $1)" --psd "$(psd $2)" > "$demo/compare-$1-$2.txt"; then
    echo "  $1 and $2: equal"
  else
    echo "  $1 and $2: DIFFERENT"; status=1
  fi
done
cat <<TXT
  (Orders, order items and measurements that the main system had before a laptop's
  initial sync stay on the main system: the initial sync carries the company's shared
  set-up and customer data, and orders travel once they change.)

TXT

cat <<TXT

The demo's computers live in $demo (main-pc, laptop-1, laptop-2; SYNC is the shared folder).
To watch the tray agent of one of them, start it with that computer's environment, e.g.:

  HOME=$demo/laptop-1/home TMPDIR=$demo/laptop-1/tmp KRNA_COMPUTER_NAME=laptop-1 \\
    KRNA_COMPUTER_ID=laptop-1-0001 $agent /Companies $demo/laptop-1/companies

(On a desktop without a system tray the window opens directly.)
TXT
exit $status
