#!/usr/bin/env python3
"""Converts a benchmark signature set (the JSON of ../shared/bench/gen_sigs.py)
into a source of scan's built-in signatures for tools/scandata.

Signatures are taken in order while they fit scan's built-in pool; those it
cannot take are listed (id, name, reason) on standard output and in the
optional TSV, so the benchmark can tell a missed file from a refused
signature.  Each '??' of the set is one unknown byte ('?').  Flags: COM
hosts 0x01, EXE hosts 0x02 with the 1024-byte entry class (0x1000); no
class bits otherwise, so the program completes them (entry windows and
classes 1 to 4).

Usage: sigs_to_ssrc.py SIGS.json OUT.ssrc [--refused REFUSED.tsv]
"""
import argparse
import json

POOL = 64000          # built-in pool: compiled patterns and names
MAX_LENGTH = 80       # length byte d of a compiled pattern
MAX_PIECES = 21
MAX_LITERAL = 100
MAX_SKIP = 50


def tokens(hexs):
    """The signature as literal hex runs and single unknown bytes."""
    out, run = [], ""
    for j in range(0, len(hexs), 2):
        t = hexs[j:j + 2]
        if t == "??":
            if run:
                out.append(run)
                run = ""
            out.append("?")
        else:
            run += t.upper()
    if run:
        out.append(run)
    return out


def pieces(toks):
    """Compiled piece sizes: a literal is its code and bytes, a run of
    unknown bytes one skip code."""
    sizes, skip = [], 0
    for t in toks:
        if t == "?":
            skip += 1
            continue
        if skip:
            sizes.append(1)
            skip = 0
        for k in range(0, len(t) // 2, MAX_LITERAL):
            sizes.append(1 + min(MAX_LITERAL, len(t) // 2 - k))
    if skip:
        sizes.append(1)
    return sizes


def flags_of(hosts):
    f = 0
    if "com" in hosts:
        f |= 0x01
    if "exe" in hosts:
        f |= 0x02 | 0x1000
    return f


def convert(sigs):
    lines, refused, pool = [], [], 0
    for s in sigs:
        toks = tokens(s["hex"])
        ident = "S%05d" % s["id"]
        name = "%s [%s]" % (s["name"], ident)
        sizes = pieces(toks)
        d = 2 + sum(sizes)  # length byte, piece count, pieces
        reason = None
        if toks[0] == "?" or toks[0].startswith("00"):
            reason = "starts with 00 or an unknown byte (the language needs a first byte)"
        elif d > MAX_LENGTH or len(sizes) > MAX_PIECES:
            reason = "compiled pattern too long"
        elif pool + d + len(name) + 1 > POOL:
            reason = "built-in pool full"
        if reason:
            refused.append((s["id"], s["name"], reason))
            continue
        pool += d + len(name) + 1
        lines.append('0x%08X "%s" %s' % (flags_of(s["hosts"]), " ".join(toks), name))
    return lines, refused, pool


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("sigs")
    ap.add_argument("out")
    ap.add_argument("--refused", default=None)
    a = ap.parse_args()
    sigs = json.load(open(a.sigs))["signatures"]
    lines, refused, pool = convert(sigs)
    with open(a.out, "w") as f:
        f.write("# Benchmark signatures converted from %s\n" % a.sigs)
        f.write("\n".join(lines) + "\n")
    if a.refused:
        with open(a.refused, "w") as f:
            for r in refused:
                f.write("%d\t%s\t%s\n" % r)
    print("sigs_to_ssrc: %d of %d signatures taken (%d pool bytes), %d refused"
          % (len(lines), len(sigs), pool, len(refused)))
    for r in refused:
        print("  refused: %d %s: %s" % r)


if __name__ == "__main__":
    main()
