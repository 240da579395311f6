#!/usr/bin/env bash
# Seeds for scan_list_file_fuzz, written into the directory $1: small valid
# validation lists (directory lines, file records and a boot sector entry,
# each with its check) and an empty one.
set -euo pipefail
python3 - "$1" <<'PY'
import os, struct, sys

def check(data, r=0xF9F9):
    for b in data:
        r ^= b
        for _ in range(8):
            r = (r >> 1) ^ 0xA001 if r & 1 else r >> 1
    return r

def record(size, seed):
    body = struct.pack('<I', size) + bytes((seed * 7 + i) & 0xFF for i in range(42))
    return body + struct.pack('<H', check(body))

def area(name, data):
    return name + b'\n' + struct.pack('<I', len(data)) + data + struct.pack('<H', check(data))

header = b'2\r\n\x1a\x00'
lists = {
    'empty': b'',
    'one': header + b'C:\\\nA.COM\n' + record(100, 1),
    'two': header + b'* comment\n\nC:\\GAMES\\\nPLAY.EXE\n' + record(5000, 2)
           + b'README.TXT \n' + record(40, 3) + b'C:\\\n' + area(b':Boot Sector', bytes(range(256)) * 2)
           + b'TOOL.COM\n' + record(900, 4) + b'C:\\GAMES\n' + b'LATE.COM\n' + record(20, 5),
}
for name, content in lists.items():
    with open(os.path.join(sys.argv[1], 'list_' + name), 'wb') as f:
        f.write(content)
PY
