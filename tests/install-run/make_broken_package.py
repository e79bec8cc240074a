#!/usr/bin/env python3
"""Writes a package unit whose payload is damaged, for installers that must
fail in extraction:

  cut        the executable's raw deflate stream cut in half
  flip-data  the packer's gzip member (read from PACKED_UNIT, the unit that
             tessaline-pack wrote for EXECUTABLE) with one bit of the
             deflate data flipped
  flip-crc   the same with one bit of the CRC-32 flipped: the data inflates
             whole, and only the check can tell

usage: make_broken_package.py DAMAGE NAME EXECUTABLE_NAME EXECUTABLE OUTPUT [PACKED_UNIT]
"""
import re
import sys
import zlib

TRAILER = 8


def utf16_literal(text):
    return 'u"' + "".join(c if 0x20 <= ord(c) < 0x7F and c not in '"\\?' else "\\u%04X" % ord(c)
                          for c in text) + '"'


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


def packed_stream(unit):
    text = open(unit).read()
    body = re.search(r"PayloadBytes\[\] = \{([^}]*)\}", text).group(1)
    return bytes(int(value) for value in body.replace("\n", "").split(",") if value)


def damaged_stream(damage, data, unit):
    if damage == "cut":
        stream = compress(data, -15)
        return stream[: len(stream) // 2]
    member = packed_stream(unit)
    if not gunzips_to(member, data):
        raise SystemExit("make_broken_package.py: %s is not a gzip member of the executable" % unit)
    if damage == "flip-data":
        return flipped(member, data, len(member) // 2)
    if damage == "flip-crc":
        return flipped(member, data, len(member) - TRAILER)
    raise SystemExit("make_broken_package.py: unknown damage " + damage)


def main():
    damage, name, executable_name, source, output = sys.argv[1:6]
    unit = sys.argv[6] if len(sys.argv) > 6 else None
    data = open(source, "rb").read()
    stream = damaged_stream(damage, data, unit)
    lines = ["// An executable's compressed stream, damaged (%s), for tests of a failed "
             "extraction." % damage,
             '#include "payload/PayloadPackage.h"',
             "const unsigned char PayloadBytes[] = {"]
    for start in range(0, len(stream), 24):
        lines.append(",".join(str(b) for b in stream[start:start + 24]) + ",")
    lines += ["};",
              "const std::int32_t PayloadLength = %d;" % len(stream),
              "const char16_t ApplicationName[] = %s;" % utf16_literal(name),
              "const char16_t ExecutableName[] = %s;" % utf16_literal(executable_name)]
    with open(output, "w") as unit:
        unit.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
