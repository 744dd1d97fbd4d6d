#!/usr/bin/env bash
# The peak memory of importing one row at the row limit of data.xml (52 Mi characters:
# DataXml::kMaxRowChars), as text and as a 36 MiB binary value, against importing a
# tiny row in the same run (the process's own memory), with platform_import_helper
# (Release build in build-bench/ or $KRNA_BENCH_BUILD_DIR). Target: under 300 MB.
#   bench/rowmemory.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${KRNA_BENCH_BUILD_DIR:-$here/build-bench}
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target platform_import_helper -j "$(( $(nproc) < 4 ? $(nproc) : 4 ))" >/dev/null
helper=$(find "$build" -name platform_import_helper -type f -perm -u+x | head -1)

work=$(mktemp -d /tmp/krna-rowbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
export KRNA_SETTINGS_FILE="$work/settings.ini" KRNA_COMMON_APPDATA="$work/appdata" KRNA_ROOT_FOLDER="$work/root" TMPDIR="$work"
python3 - "$work" <<'PY'
import base64, os, sys
work, M = sys.argv[1], 1024 * 1024
head = (b'<?xml version="1.0" encoding="UTF-8"?>\n<KrnaData formatVersion="1">\n<Table name="%s" deletions="0">'
        b'<Columns><Column name="UniqueID"/>%s</Columns>\n<Row><s>6F9619FF-8B86-D011-B42D-00C04FC964FF</s>')
tail = b'</Row>\n</Table>\n</KrnaData>\n'
def write(name, table, columns, values):
    with open(os.path.join(work, name), 'wb') as f:
        f.write(head % (table, columns)); f.write(values); f.write(tail)
write('tiny.xml', b'Customers', b'<Column name="Notes"/>', b'<s>x</s>')
write('text.xml', b'Customers', b'<Column name="Notes"/><Column name="LastName"/>',
      b'<s>' + b'x' * (48 * M - 64) + b'</s><s>' + b'y' * (4 * M - 128) + b'</s>')
write('binary.xml', b'Attachments', b'<Column name="Content"/>',
      b'<b>' + base64.b64encode(os.urandom(36 * M - 1024)) + b'</b>')
PY
peak() {  # KB of the helper's peak resident memory importing $1
  rm -f "$work/copy.db"
  /usr/bin/time -f '%M' -o "$work/peak" "$helper" "$work/copy.db" "$work/$1" >/dev/null
  cat "$work/peak"
}
base=$(peak tiny.xml)
echo "baseline (a tiny row): peak $((base / 1024)) MiB"
for kind in text binary; do
  kb=$(peak $kind.xml)
  echo "one row at the limit ($kind): peak $((kb / 1024)) MiB, $(( (kb - base) / 1024 )) MiB above the baseline, ratio $(awk -v a="$kb" -v b="$base" 'BEGIN { printf "%.1f", a / b }') (target: under 300 MB)"
  [ "$kb" -lt 292968 ] || { echo "above the target" >&2; exit 1; }
done
