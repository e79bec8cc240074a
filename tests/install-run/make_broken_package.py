#!/usr/bin/env python3
"""Writes a package unit whose payload is the executable's raw deflate stream
cut in half: an installer built from it fails part-way through extraction.

usage: make_broken_package.py NAME EXECUTABLE_NAME INPUT OUTPUT
"""
import sys
import zlib


def utf16_literal(text):
    return 'u"' + "".join(c if 0x20 <= ord(c) < 0x7F and c not in '"\\?' else "\\u%04X" % ord(c)
                          for c in text) + '"'


def main():
    name, executable_name, source, output = sys.argv[1:5]
    data = open(source, "rb").read()
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    stream = compressor.compress(data) + compressor.flush()
    stream = stream[: len(stream) // 2]
    lines = ["// An executable's deflate stream cut in half, for tests of a failed extraction.",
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
