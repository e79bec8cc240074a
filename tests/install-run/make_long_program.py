#!/usr/bin/env python3
"""Writes EXECUTABLE followed by bytes of its own, long enough that the
packer cuts it into several pieces: a program that still starts (Windows
ignores bytes after an image's last section) and whose package has members
that meet.

usage: make_long_program.py EXECUTABLE OUTPUT [LENGTH [--base64]]

LENGTH (default: three deflate pieces and a part) makes it long enough for
other pieces: the LZMA installer's, of 24 MiB. With --base64, a run of
base64 text follows the executable, as a JavaScript program carries its
WebAssembly, for the LZMA installer's base64 filter.
"""
import base64
import random
import sys

# Three members and a part of a fourth, in pieces of 512 KiB.
LENGTH = (3 << 19) + 123457


def main():
    executable, output = sys.argv[1:3]
    length = int(sys.argv[3]) if len(sys.argv) > 3 else LENGTH
    program = open(executable, "rb").read()
    if "--base64" in sys.argv[4:]:
        blob = random.Random(2).randbytes(30000)
        program += b"\r\nconst module = '" + base64.b64encode(blob) + b"';\r\n"
    # Bytes that don't compress: every piece after the first is stored, so
    # that those members are all of one length and one can stand in
    # another's place; and no two pieces are alike.
    filler = random.Random(1).randbytes(length - len(program))
    with open(output, "wb") as out:
        out.write(program + filler)


if __name__ == "__main__":
    main()
