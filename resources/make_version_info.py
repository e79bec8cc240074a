#!/usr/bin/env python3
"""Writes the installer's version information, a VERSIONINFO resource body.

    make_version_info.py --version V --product-name TEXT --description TEXT
                         --company TEXT --original-filename NAME OUTPUT

V is one to four numbers of 0-65535 separated by dots; missing parts are 0
in the fixed (numeric) versions, and the strings keep V as given. The block
is written in binary here rather than as resource-script text, so that any
Unicode text goes in as it is, with no escaping rules of the resource
compiler to meet, and the same arguments always give the same bytes.
On a bad argument prints one line and exits 1, writing nothing.
"""

import argparse
import os
import re
import struct
import sys

LANGUAGE_US_ENGLISH, CODE_PAGE_UNICODE = 0x0409, 1200
VOS_NT_WINDOWS32, VFT_APP, VS_FFI_FILEFLAGSMASK = 0x00040004, 1, 0x3F
TEXT, BINARY = 1, 0


def version_problem(text):
    """Why TEXT is not one to four numbers of 0-65535, or None."""
    if not re.fullmatch(r"[0-9]+(\.[0-9]+){0,3}", text):
        return "version '%s' is not one to four numbers separated by dots" % text
    for part in text.split("."):
        if int(part) > 65535:
            return "version '%s': %s is larger than 65535" % (text, part)
    return None


def version_parts(text):
    parts = [int(part) for part in text.split(".")]
    return parts + [0] * (4 - len(parts))


def pad4(data):
    data += b"\0" * (-len(data) % 4)


def block(key, value=b"", value_length=0, kind=TEXT, children=()):
    """One node of the version tree: length, value length, type, key, value, children."""
    data = bytearray(6) + key.encode("utf-16-le") + b"\0\0"
    pad4(data)
    data += value
    for child in children:
        pad4(data)
        data += child
    struct.pack_into("<HHH", data, 0, len(data), value_length, kind)
    return bytes(data)


def string(key, text):
    value = text.encode("utf-16-le") + b"\0\0"
    return block(key, value, len(value) // 2)


def version_info(version, product_name, description, company, original_filename):
    major, minor, patch, build = version_parts(version)
    high, low = (major << 16) | minor, (patch << 16) | build
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x00010000, high, low, high, low,
                        VS_FFI_FILEFLAGSMASK, 0, VOS_NT_WINDOWS32, VFT_APP, 0, 0, 0)
    strings = [
        string("CompanyName", company),
        string("FileDescription", description),
        string("FileVersion", version),
        string("OriginalFilename", original_filename),
        string("ProductName", product_name),
        string("ProductVersion", version),
    ]
    table = block("%04X%04X" % (LANGUAGE_US_ENGLISH, CODE_PAGE_UNICODE), children=strings)
    translation = block("Translation", struct.pack("<HH", LANGUAGE_US_ENGLISH, CODE_PAGE_UNICODE),
                        4, BINARY)
    return block("VS_VERSION_INFO", fixed, len(fixed), BINARY, children=[
        block("StringFileInfo", children=[table]),
        block("VarFileInfo", children=[translation]),
    ])


def main(argv):
    parser = argparse.ArgumentParser(description="Writes a VERSIONINFO resource body.")
    parser.add_argument("--version", required=True)
    parser.add_argument("--product-name", required=True)
    parser.add_argument("--description", required=True)
    parser.add_argument("--company", required=True)
    parser.add_argument("--original-filename", required=True)
    parser.add_argument("output")
    arguments = parser.parse_args(argv[1:])
    problem = version_problem(arguments.version)
    for what, text in (("product name", arguments.product_name),
                       ("description", arguments.description),
                       ("company", arguments.company),
                       ("original file name", arguments.original_filename)):
        # A string's length is counted in 16-bit units in a 16-bit field.
        if problem is None and len(text.encode("utf-16-le")) > 8192:
            problem = "the %s is longer than 4096 UTF-16 units" % what
    if problem is not None:
        sys.stderr.write("make_version_info.py: %s\n" % problem)
        return 1
    data = version_info(arguments.version, arguments.product_name, arguments.description,
                        arguments.company, arguments.original_filename)
    partial = arguments.output + ".partial"
    with open(partial, "wb") as stream:
        stream.write(data)
    os.replace(partial, arguments.output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
