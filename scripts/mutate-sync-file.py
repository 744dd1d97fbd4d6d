#!/usr/bin/env python3
"""Writes mutated copies of a sync file for scripts/mutation-campaign.sh.

    mutate-sync-file.py TEMPLATE.zip OUTPUT-FOLDER PER-KIND

One folder per kind below OUTPUT-FOLDER, PER-KIND files in each (a fixed seed, so a
campaign can be repeated). Kinds ending in -right keep the template's Sequence, those
ending in -wrong change it."""
import io, os, random, re, sys, zipfile

template_path, out, per = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(17)
raw = open(template_path, 'rb').read()
with zipfile.ZipFile(template_path) as z:
    header = z.read('id.dat').decode('utf-8')
    data = z.read('data.xml').decode('utf-8')
    names = z.namelist()
sequence = int(re.search(r'Sequence=(-?\d+)', header).group(1))

def pack(entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, content in entries:
            z.writestr(name, content)
    return buf.getvalue()

def with_header(h, d=None):
    return pack([('id.dat', h), ('sequence.dat', 'data.xml'), ('data.xml', data if d is None else d)])

def set_key(h, key, value):
    return re.sub(r'(?m)^%s=.*$' % key, '%s=%s' % (key, value.replace('\\', r'\\')), h)

def seq(h, right):
    return h if right else set_key(h, 'Sequence', str(sequence + rng.choice([1, 2, 5, 1000]) * rng.choice([1, -1]) if sequence > 0 else sequence + rng.choice([1, 2, 5, 1000])))

def flips(_):
    b = bytearray(raw)
    for _ in range(rng.randint(1, 64)):
        b[rng.randrange(len(b))] ^= 1 << rng.randrange(8)
    return bytes(b)

hostile = ['99999999999999999999', '-2147483649', '-7', 'abc', "1'; DROP TABLE Customers; --",
           "' OR 1=1 --", '%s%s%n', '1' * 5000, '0x10', ' 1 2 ']

def header_values(right):
    key = rng.choice(['Sequence', 'From', 'SyncState', 'ReferenceCode', 'IsSyncReset', 'FromCompanyVersion'])
    if key == 'Sequence' and right:
        key = 'From'
    return with_header(set_key(seq(header, right), key, rng.choice(hostile)))

def data_mutation(right):
    d = data
    kind = rng.choice(['types', 'duplicate', 'missing-column', 'unknown-table'])
    if kind == 'types':
        d = re.sub(r'<i>(-?\d+)</i>', lambda m: rng.choice(['<i>abc</i>', '<s>text</s>', '<r>1e999</r>',
                                                            '<i>99999999999999999999</i>', m.group(0)]), d)
    elif kind == 'duplicate':
        rows = re.findall(r'<Row>.*?</Row>', d, re.S)
        if rows:
            row = rng.choice(rows)
            d = d.replace(row, row + '\n' + row, 1)
    elif kind == 'missing-column':
        d = re.sub(r'<Column name="[^"]*"/>', '', d, count=1)
    else:
        d = re.sub(r'<Table name="[^"]*"', '<Table name="NoSuchTable%d"' % rng.randrange(1000), d, count=1)
    return with_header(seq(header, right), d)

def huge_text(right):
    size = rng.choice([140, 200]) * 1024 * 1024  # characters: past the 128 Mi limit of a value
    d = re.sub(r'<s>changed on the laptop</s>', '<s>' + 'x' * size + '</s>', data, count=1)
    return with_header(seq(header, right), d)

kinds = {
    'byte-flips': flips,
    'truncated': lambda _: raw[:rng.randrange(len(raw))],
    'swapped-entries': lambda _: pack([('id.dat', data), ('sequence.dat', 'data.xml'), ('data.xml', header)]),
    'header-values-right': lambda _: header_values(True),
    'header-values-wrong': lambda _: header_values(False),
    'data-structure-right': lambda _: data_mutation(True),
    'data-structure-wrong': lambda _: data_mutation(False),
    'huge-text-right': lambda _: huge_text(True),
    'sequence-wrong': lambda _: with_header(seq(header, False)),
}
for kind, make in kinds.items():
    folder = os.path.join(out, kind)
    os.makedirs(folder, exist_ok=True)
    count = per if not kind.startswith('huge') else max(1, per // 5)
    for i in range(count):
        open(os.path.join(folder, '%03d.zip' % i), 'wb').write(make(i))
