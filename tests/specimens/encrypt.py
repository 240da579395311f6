#!/usr/bin/env python3
"""Encrypts the body of an assembled specimen (see crypt.inc) in place of
the plain bytes and drops the trailer: encrypt.py PLAIN OUT."""
import struct
import sys


def encrypt(byte, method, key):
    if method == 1:
        return byte ^ key
    # The decryptor adds the key, then rotates left by one: undo both.
    rotated = ((byte >> 1) | (byte << 7)) & 0xFF
    return (rotated - key) & 0xFF


def main():
    data = bytearray(open(sys.argv[1], "rb").read())
    start, end, method, key = struct.unpack("<4H", data[-8:])
    del data[-8:]
    if not (0 < start < end <= len(data)) or method not in (1, 2):
        sys.exit("encrypt.py: bad trailer in " + sys.argv[1])
    for i in range(start, end):
        data[i] = encrypt(data[i], method, key & 0xFF)
    open(sys.argv[2], "wb").write(data)


main()
