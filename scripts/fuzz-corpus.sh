#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets (tests/fuzz/corpus/<target>/) from real
# files the agent writes: a main system and a roaming workstation on this machine
# (each with its own HOME and TMPDIR, one shared SYNC folder) run the initial sync,
# a few edits in both directions and a sync reset, and every file that appears in the
# SYNC folder between passes is kept. From those: whole sync files (zip), their id.dat
# (header) and data.xml (data_xml, those up to 256 KiB), the file names of the SYNC folder
# (names), the company pointer files (psd) and the settings files (settings).
# Each seed is named by the SHA-1 of its content, so running the script again adds
# only what is new. Usage: scripts/fuzz-corpus.sh [CORPUS-FOLDER]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
corpus=$(realpath -m "${1:-$here/tests/fuzz/corpus}")
"$here/scripts/build.sh" krna5rwsync krna5admin >/dev/null
build=${KRNA_BUILD_DIR:-$here/build}
agent=$build/src/ui/krna5rwsync
admin=$build/src/admin/krna5admin

work=$(mktemp -d /tmp/krna-corpus.XXXXXX)
trap 'rm -rf "$work"' EXIT
sync=$work/SYNC
seen=$work/seen
mkdir -p "$sync" "$seen"
for t in header zip data_xml names psd settings; do mkdir -p "$corpus/$t"; done

on() {
  local pc=$1; shift
  mkdir -p "$work/$pc/home" "$work/$pc/tmp" "$work/$pc/companies" "$work/$pc/data"
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_RUNTIME_DIR \
      HOME="$work/$pc/home" TMPDIR="$work/$pc/tmp" \
      KRNA_COMPUTER_NAME="$pc" KRNA_COMPUTER_ID="$pc-0001" KRNA_WAIT_SCALE=0.01 \
      QT_QPA_PLATFORM=offscreen "$@"
}
psd() { echo "$work/$1/companies/acme.psd"; }
keep() {  # keep TARGET FILE: a seed named by its content
  local sum; sum=$(sha1sum "$2" | cut -c1-40)
  cp "$2" "$corpus/$1/$sum"
}
snapshot() {  # every file now in the SYNC folder that was not seen before
  local f name
  for f in "$sync"/*; do
    [ -f "$f" ] || continue
    name=$(basename "$f")
    [ -e "$seen/$name" ] && continue
    cp "$f" "$seen/$name"
    printf '%s' "$name" > "$work/name"; keep names "$work/name"
    case "$name" in
      *.zip)
        keep zip "$f"
        if unzip -p "$f" id.dat > "$work/id.dat" 2>/dev/null; then keep header "$work/id.dat"; fi
        if unzip -p "$f" data.xml > "$work/data.xml" 2>/dev/null && [ -s "$work/data.xml" ] &&
           [ "$(stat -c %s "$work/data.xml")" -le 262144 ]; then keep data_xml "$work/data.xml"; fi
        ;;
    esac
  done
}
pass() { on "$1" "$agent" --once /Companies "$work/$1/companies" >/dev/null 2>&1 || true; snapshot; }
sql() { on "$1" "$admin" sql --psd "$(psd $1)" "$2" >/dev/null; }

on main-pc "$admin" create-main --psd "$(psd main-pc)" --database "sqlite:$work/main-pc/data/acme.db" \
    --name "Acme Drapery" --sync-folder "$sync" >/dev/null
on main-pc "$admin" seed --psd "$(psd main-pc)" --rows 3 >/dev/null
on laptop "$admin" create-roaming --psd "$(psd laptop)" --database "sqlite:$work/laptop/data/acme.db" \
    --main "$(psd main-pc)" --name "laptop" --sync-folder "$sync" >/dev/null

pass laptop; pass main-pc; pass laptop; pass main-pc                       # initial sync
sql main-pc "UPDATE Customers SET Notes = 'line 1'||char(13)||char(10)||'line 2 & <3>' WHERE ID = 1"
sql laptop "INSERT INTO Customers (FirstName, LastName, Notes) VALUES ('Zoë', 'O''Brien', '')"
sql laptop "DELETE FROM Customers WHERE ID = 2"
pass laptop; pass main-pc; pass laptop; pass main-pc                       # changes both ways
on laptop "$admin" reset --psd "$(psd laptop)" >/dev/null || true
pass laptop; pass main-pc; pass laptop; pass main-pc; pass laptop           # a sync reset

for pc in main-pc laptop; do
  keep psd "$(psd $pc)"
  for f in "$work/$pc"/home/.config/Vellacor/Registry.conf; do [ -f "$f" ] && keep settings "$f"; done
done
for t in header zip data_xml names psd settings; do
  echo "$t: $(ls "$corpus/$t" | wc -l) seeds"
done
