#!/usr/bin/env python3
"""Writes a copy of an installer whose package is damaged, for installers
that must fail before or in extraction. The package is the installer's
.package section: a header (magic, CRC-32 of the rest of the header and the
names, scope, stream length, the names' lengths), the two names, then the
stream.

  cut          the executable's raw deflate stream cut in half, in place of
               the packer's stream (header and its CRC-32 rewritten to match)
  flip-data    the packer's gzip member with one bit of the deflate data
               flipped
  flip-crc     the same with one bit of the member's CRC-32 flipped: the data
               inflates whole, and only the check can tell
  flip-header  one bit of the header's stream length flipped: only the
               header's CRC-32 can tell
  overlong     a stream length past the end of the image, its CRC-32 right
  new-scope    a scope that no packer writes yet (2), its CRC-32 right

usage: make_broken_package.py DAMAGE INSTALLER EXECUTABLE OUTPUT
"""
import struct
import sys
import zlib

TRAILER = 8
HEADER = struct.Struct("<IIIIHH")
CRC_START = 8


def compress(data, window_bits):
    compressor = zlib.compressobj(9, zlib.DEFLATED, window_bits)
    return compressor.compress(data) + compressor.flush()


def gunzips_to(stream, data):
    try:
        decompressor = zlib.decompressobj(16 + 15)
        return decompressor.decompress(stream) == data and decompressor.eof
    except zlib.error:
        return False


def flipped(stream, data, start):
    """The stream with one bit flipped, the first from START on that no
    longer inflates to DATA, so that the test's premise holds."""
    for position in range(start, len(stream)):
        damaged = bytearray(stream)
        damaged[position] ^= 0x10
        if not gunzips_to(bytes(damaged), data):
            return bytes(damaged)
    raise SystemExit("make_broken_package.py: no flipped bit was noticed")


def package_section(image):
    """(file offset, raw size) of the .package section."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    count, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    table = pe + 24 + optional_size
    for index in range(count):
        header = table + 40 * index
        if image[header:header + 8] == b".package":
            raw_size, offset = struct.unpack_from("<II", image, header + 16)
            return offset, raw_size
    raise SystemExit("make_broken_package.py: no .package section")


def main():
    damage, installer, source, output = sys.argv[1:5]
    image = bytearray(open(installer, "rb").read())
    data = open(source, "rb").read()
    at, raw_size = package_section(image)
    magic, crc, scope, length, app_units, exe_units = HEADER.unpack_from(image, at)
    names_end = at + HEADER.size + 2 * (app_units + exe_units + 2)
    member = bytes(image[names_end:names_end + length])
    if not gunzips_to(member, data):
        raise SystemExit("make_broken_package.py: %s does not carry %s" % (installer, source))

    def rewrite_header(new_length):
        struct.pack_into("<I", image, at + 12, new_length)
        new_crc = zlib.crc32(bytes(image[at + CRC_START:names_end]))
        struct.pack_into("<I", image, at + 4, new_crc)

    if damage == "cut":
        stream = compress(data, -15)
        stream = stream[:len(stream) // 2]
        if names_end + len(stream) > at + raw_size:
            raise SystemExit("make_broken_package.py: the cut stream does not fit")
        image[names_end:names_end + len(stream)] = stream
        rewrite_header(len(stream))
    elif damage == "flip-data":
        image[names_end:names_end + length] = flipped(member, data, len(member) // 2)
    elif damage == "flip-crc":
        image[names_end:names_end + length] = flipped(member, data, len(member) - TRAILER)
    elif damage == "flip-header":
        image[at + 12] ^= 0x01
    elif damage == "overlong":
        rewrite_header(len(image) + 0x100000)
    elif damage == "new-scope":
        struct.pack_into("<I", image, at + 8, 2)
        rewrite_header(length)
    else:
        raise SystemExit("make_broken_package.py: unknown damage " + damage)
    with open(output, "wb") as stream:
        stream.write(image)


if __name__ == "__main__":
    main()
