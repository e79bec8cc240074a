#!/usr/bin/env python3
"""Writes the manifest without its comments and the layout between tags.

    compact_manifest.py Installer.manifest OUTPUT

The source stays commented and indented for people; the copy that goes into
every installer carries only what the loader reads.
"""

import os
import re
import sys


def compact(text):
    text = re.sub(r"<!--.*?-->", "", text, flags=re.DOTALL)
    return re.sub(r">\s+<", "><", text).strip() + "\n"


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: compact_manifest.py MANIFEST OUTPUT\n")
        return 2
    with open(argv[1], encoding="utf-8") as stream:
        text = compact(stream.read())
    temporary = argv[2] + ".tmp"
    with open(temporary, "w", encoding="utf-8", newline="\n") as stream:
        stream.write(text)
    os.replace(temporary, argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
