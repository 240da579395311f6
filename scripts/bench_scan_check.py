#!/usr/bin/env python3
"""Checks scan's findings over the benchmark corpus against its truth.

scan's report names each file ("Scanning C:\\DIR\\NAME") before the lines
about it ("  Found the NAME [ID] Virus").  Every planted file whose
signature scan holds and whose search regions reach the signature must be
found; the others are listed with the reason; nothing else may be found.

Usage: bench_scan_check.py REPORT CORPUS TRUTH.tsv SIGS.json REFUSED.tsv
"""
import json
import os
import sys

HEAD, TAIL, SMALL, TAIL_READ, ALIGN, TAIL_REGION = 6144, 6144, 12288, 7168, 512, 6000


def findings(report):
    found, current = set(), None
    for line in open(report, encoding="latin-1"):
        line = line.rstrip("\r\n")
        if line.startswith("Scanning "):
            current = line[len("Scanning "):].upper()
        elif line.startswith("  Found the ") and line.endswith(" Virus") and current:
            name = line[len("  Found the "):-len(" Virus")]
            found.add((current, name.split(" [")[0]))
    return found


def word(b, at):
    return b[at] | b[at + 1] << 8


def entry_of(head, size):
    """scan's entry point of a file, and whether the file is skipped."""
    if len(head) < 3:
        return None, False
    if head[:2] in (b"MZ", b"ZM"):
        if len(head) < 32:
            return None, False
        entry = ((word(head, 0x16) + word(head, 8)) * 16 + word(head, 0x14)) & 0xFFFFF
        image = word(head, 4) * 512 + word(head, 2)
        skip = abs(size - image) < 1024 and abs(size - entry) >= 8000 and entry > 20480
        return entry, skip
    for i in range(min(len(head) - 2, 20)):
        if head[i] in (0xE8, 0xE9):
            return i + 3 + word(head, i + 1), False
    return None, False


def regions(size, entry, exe):
    """(start, end) ranges, each searched as one piece, that may hold the
    signature of a host of this kind."""
    def clip(a, b, lo, hi):
        return (max(a, lo), min(b, hi))
    buffers = [(0, min(size, SMALL))] if size <= SMALL else [(0, HEAD)]
    n = buffers[0][1]
    out = [(0, min(n, 512)), (412, min(n, 1024)), (924, min(n, TAIL_REGION)),
           (max(0, size - TAIL_REGION), size)]
    if size > SMALL:
        if entry is not None and HEAD - ALIGN < entry < size - TAIL:
            start = entry & ~(ALIGN - 1)
            buffers.append((start, start + (ALIGN if start == entry else 2 * ALIGN)))
        tail = (size - TAIL) & ~(ALIGN - 1)
        buffers.append((tail, min(size, tail + TAIL_READ)))
    if entry is not None:
        for lo, hi in buffers:
            out.append(clip(entry, entry + ALIGN, lo, hi))
            if exe:
                out.append(clip(entry, entry + 2 * ALIGN, lo, hi))
    return out


def reason_missed(path, kind, offset, length, size):
    with open(path, "rb") as f:
        head = f.read(HEAD)
    entry, skip = entry_of(head, size)
    if skip:
        return "EXE entry deep inside an image that fills the file (not searched)"
    for lo, hi in regions(size, entry, kind == "exe"):
        if lo <= offset and offset + length <= hi:
            return None
    return "no search region reaches offset %d (entry %s, size %d)" % (offset, entry, size)


def main():
    report, corpus, truth_path, sigs_path, refused_path = sys.argv[1:6]
    found = findings(report) if os.path.exists(report) else set()
    lengths = {s["id"]: s["length"] for s in json.load(open(sigs_path))["signatures"]}
    refused = {}
    for row in open(refused_path):
        f = row.rstrip("\n").split("\t")
        refused[int(f[0])] = f[2]
    truth, planted, outside, faults = set(), 0, [], []
    for row in open(truth_path):
        f = row.rstrip("\n").split("\t")
        if f[0] == "relpath" or int(f[2]) not in lengths:
            continue
        rel, kind, ident, name, offset, size = f[0], f[1], int(f[2]), f[3], int(f[5]), int(f[6])
        key = (("C:\\" + rel.replace("/", "\\")).upper(), name)
        truth.add(key)
        planted += 1
        if key in found:
            continue
        if ident in refused:
            outside.append((rel, name, "signature refused: " + refused[ident]))
            continue
        why = reason_missed(os.path.join(corpus, rel), kind, offset, lengths[ident], size)
        (outside if why else faults).append((rel, name, why or "reachable but not found"))
    extra = found - truth
    print("  found %d of %d planted; %d out of reach, %d reachable but missed, %d not planted"
          % (len(truth & found), planted, len(outside), len(faults), len(extra)))
    for item in outside:
        print("  out of reach:", *item)
    for item in faults[:10]:
        print("  MISSED:", *item)
    for item in sorted(extra)[:10]:
        print("  not planted:", *item)


if __name__ == "__main__":
    main()
