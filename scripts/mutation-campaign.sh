#!/usr/bin/env bash
# Mutation campaign at process level: damaged and hostile sync files addressed to a
# main system, each taken by a real agent pass under a 4 GB address-space limit.
#   scripts/mutation-campaign.sh [FILES-PER-KIND]   (default 10)
# A main system and one roaming workstation (own HOME and TMPDIR each, one SYNC folder)
# make the initial sync; the workstation then sends one change file, which is taken
# out of the SYNC folder as the template. For every mutation kind (byte flips,
# truncation, swapped entries, header values replaced with huge, negative,
# non-numeric and injection strings, data.xml with wrong types, duplicated UniqueIDs,
# missing columns, unknown tables, a huge text), with the right and wrong Sequence
# numbers, the main system starts from the same state, finds the mutated file in the
# SYNC folder and runs one pass. Every pass must exit 0, and the main system's data
# may change only by a file that imports whole: data that changed while the file
# stays in the SYNC folder (it would be applied again) or went to the quarantine (it
# was refused) is a failure. Prints, per kind, how many passes exited 0, what became
# of the company data (unchanged; as the unmutated file makes it; other content, from
# a mutant that imported whole, e.g. with a value changed) and of the file (left in
# the SYNC folder; quarantined; taken).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
per=${1:-10}
"$here/scripts/build.sh" krna5rwsync krna5admin >/dev/null
build=${KRNA_BUILD_DIR:-$here/build}
agent=$build/src/ui/krna5rwsync
admin=$build/src/admin/krna5admin
work=$(mktemp -d /tmp/krna-mutation.XXXXXX)
trap 'rm -rf "$work"' EXIT
sync=$work/SYNC
mkdir -p "$sync"

on() {
  local pc=$1; shift
  mkdir -p "$work/$pc/home" "$work/$pc/tmp" "$work/$pc/companies" "$work/$pc/data"
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_RUNTIME_DIR \
      HOME="$work/$pc/home" TMPDIR="$work/$pc/tmp" \
      KRNA_COMPUTER_NAME="$pc" KRNA_COMPUTER_ID="$pc-0001" KRNA_WAIT_SCALE=0.01 \
      QT_QPA_PLATFORM=offscreen "$@"
}
psd() { echo "$work/$1/companies/acme.psd"; }
pass() { on "$1" "$agent" --once /Companies "$work/$1/companies" >/dev/null 2>&1; }
reference() {  # reference NAME: a pointer file to a copy of the main database as it is now
  cp "$work/main-pc/data/acme.db" "$work/$1.db"
  printf '[Company]\nName=%s\nDatabase=sqlite:%s\nUFL:Sync=%s\n' "$1" "$work/$1.db" "$work/none" > "$work/$1.psd"
}

on main-pc "$admin" create-main --psd "$(psd main-pc)" --database "sqlite:$work/main-pc/data/acme.db" \
    --name "Acme Drapery" --sync-folder "$sync" >/dev/null
on main-pc "$admin" seed --psd "$(psd main-pc)" --rows 20 >/dev/null
on laptop "$admin" create-roaming --psd "$(psd laptop)" --database "sqlite:$work/laptop/data/acme.db" \
    --main "$(psd main-pc)" --name "laptop" --sync-folder "$sync" >/dev/null
pass laptop; pass main-pc; pass laptop; pass main-pc; pass main-pc
on laptop "$admin" sql --psd "$(psd laptop)" \
    "UPDATE Customers SET Notes = 'changed on the laptop' WHERE ID IN (1, 2, 3)" >/dev/null
on laptop "$admin" sql --psd "$(psd laptop)" \
    "INSERT INTO Customers (FirstName, LastName, Notes) VALUES ('Mia', 'Mutant', 'new')" >/dev/null
pass laptop
template=$(ls "$sync"/*.zip | head -1)
[ -f "$template" ] || { echo "no change file was sent" >&2; exit 1; }
mv "$template" "$work/template.zip"
name=$(basename "$template")

# The state every run starts from, and the two states the data may end in.
snapshot=$work/snapshot
mkdir -p "$snapshot"
cp -a "$work/main-pc" "$snapshot/"
reference before
cp "$work/template.zip" "$sync/$name"; pass main-pc
reference after
rm -rf "$work/main-pc"; cp -a "$snapshot/main-pc" "$work/"; rm -f "$sync"/*

python3 "$here/scripts/mutate-sync-file.py" "$work/template.zip" "$work/mutants" "$per"
printf '%-22s %6s %7s %10s %8s %8s %5s %12s %6s %9s\n' kind files "exit 0" unchanged "as file" other left quarantined taken violations
total=0; bad=0
for kind_dir in "$work/mutants"/*/; do
  kind=$(basename "$kind_dir"); n=0; ok=0; same=0; whole=0; other=0; left=0; quarantined=0; taken=0; wrong=0
  for mutant in "$kind_dir"*; do
    rm -rf "$work/main-pc"; cp -a "$snapshot/main-pc" "$work/"; rm -f "$sync"/*
    cp "$mutant" "$sync/$name"
    n=$((n + 1))
    exited=1
    if on main-pc prlimit --as=4294967296 "$agent" --once /Companies "$work/main-pc/companies" >/dev/null 2>&1; then
      ok=$((ok + 1)); exited=0
    fi
    changed=1
    if on main-pc "$admin" compare --psd "$(psd main-pc)" --psd "$work/before.psd" >/dev/null 2>&1; then
      same=$((same + 1)); changed=0
    elif on main-pc "$admin" compare --psd "$(psd main-pc)" --psd "$work/after.psd" >/dev/null 2>&1; then
      whole=$((whole + 1))
    else
      other=$((other + 1))
    fi
    held=0
    if [ -e "$sync/$name" ]; then
      left=$((left + 1)); held=1
    elif [ -n "$(find "$work/main-pc/home" -path '*Quarantine*' -type f 2>/dev/null | head -1)" ]; then
      quarantined=$((quarantined + 1)); held=1
    else
      taken=$((taken + 1))
    fi
    if [ $exited -ne 0 ] || { [ $changed -eq 1 ] && [ $held -eq 1 ]; }; then wrong=$((wrong + 1)); fi
  done
  total=$((total + n)); bad=$((bad + wrong))
  printf '%-22s %6d %7d %10d %8d %8d %5d %12d %6d %9d\n' "$kind" "$n" "$ok" "$same" "$whole" "$other" "$left" \
         "$quarantined" "$taken" "$wrong"
done
echo "$total mutated files; $bad violations (a pass that did not exit 0, or data changed by a file that stayed or was quarantined)"
[ "$bad" -eq 0 ]
