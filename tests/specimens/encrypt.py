#!/usr/bin/env python3
"""Encrypts the body of an assembled specimen (see crypt.inc) in place of
the plain bytes and drops the trailer: encrypt.py PLAIN OUT.

Methods 1 and 2 work byte by byte.  Methods 3 and 4 XOR words, so the
last word may reach one byte past the body's end (the specimen leaves a
byte there):
  3: the word at each byte from the start, in turn, is XORed with AX and
     CX, AX starting at the key and counting up, CX starting at the body
     length and counting down (a decryptor of XOR [DI],AX / XOR [DI],CX /
     INC DI / INC AX / LOOP);
  4: each word from the start, two bytes apart, is XORed with the key.
All four are undone by the decryptor running over the result, and 3 and 4
are their own inverse."""
import struct
import sys


def encrypt(byte, method, key):
    if method == 1:
        return byte ^ key
    # The decryptor adds the key, then rotates left by one: undo both.
    rotated = ((byte >> 1) | (byte << 7)) & 0xFF
    return (rotated - key) & 0xFF


def word_mask(method, key, count):
    """The XOR mask that methods 3 and 4 lay over count + 1 bytes."""
    mask = bytearray(count + 1)
    if method == 3:
        steps = [(i, ((key + i) ^ (count - i)) & 0xFFFF) for i in range(count)]
    else:
        steps = [(i, key) for i in range(0, count, 2)]
    for at, word in steps:
        mask[at] ^= word & 0xFF
        mask[at + 1] ^= word >> 8
    return mask


def main():
    data = bytearray(open(sys.argv[1], "rb").read())
    start, end, method, key = struct.unpack("<4H", data[-8:])
    del data[-8:]
    if not (0 < start < end <= len(data)) or method not in (1, 2, 3, 4):
        sys.exit("encrypt.py: bad trailer in " + sys.argv[1])
    if method in (3, 4):
        if end >= len(data):
            sys.exit("encrypt.py: no byte after the body in " + sys.argv[1])
        for i, m in enumerate(word_mask(method, key, end - start)):
            data[start + i] ^= m
    else:
        for i in range(start, end):
            data[i] = encrypt(data[i], method, key & 0xFF)
    open(sys.argv[2], "wb").write(data)


main()
