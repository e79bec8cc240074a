#!/usr/bin/env python3
"""Sets a PE image's CheckSum field, in place, to the image's checksum: the
16-bit ones'-complement sum of its words with the field taken as 0, folded,
plus the file's length. The linker leaves it 0; a stub template carries it so
that the packer can tell a damaged copy.

usage: set_pe_checksum.py IMAGE
"""
import struct
import sys


def checksum(data, field):
    total = 0
    padded = data + b"\0" * (len(data) % 2)
    for offset in range(0, len(padded), 2):
        if offset in (field, field + 2):
            continue  # the field itself counts as zero
        total += padded[offset] | padded[offset + 1] << 8
        total = (total & 0xFFFF) + (total >> 16)
    return ((total & 0xFFFF) + (total >> 16)) + len(data)


def main():
    path = sys.argv[1]
    data = bytearray(open(path, "rb").read())
    field = struct.unpack_from("<I", data, 0x3C)[0] + 24 + 64
    struct.pack_into("<I", data, field, checksum(bytes(data), field))
    with open(path, "wb") as stream:
        stream.write(data)


if __name__ == "__main__":
    main()
