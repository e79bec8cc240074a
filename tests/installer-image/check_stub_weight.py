#!/usr/bin/env python3
"""Checks the stub's weight: the installer's size less the length of the
compressed program its package carries, the bytes every installer pays
whatever it installs. Over the limit, it prints where each byte comes from,
read from the stub template's link map and the installer's section table.

usage: check_stub_weight.py OBJDUMP INSTALLER LINK_MAP LIMIT
"""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))
import link_map  # noqa: E402


def main():
    objdump, installer, map_path, limit = sys.argv[1:5]
    limit = int(limit)
    payload_length = link_map.payload_length(installer)
    stub = Path(installer).stat().st_size - payload_length
    parts = link_map.breakdown(installer, map_path, payload_length, objdump)
    problems = []
    if sum(parts.values()) != stub:
        problems.append("the breakdown adds up to %d bytes, not %d" % (sum(parts.values()), stub))
    if stub > limit:
        problems.append("the stub weighs %d bytes, over the limit of %d by %d" %
                        (stub, limit, stub - limit))
    if problems:
        for problem in problems:
            print("%s: %s" % (installer, problem))
        print("where the stub's bytes come from (%s):" % map_path)
        for name, size in parts.most_common():
            print("  %7d  %s" % (size, name))
        return 1
    print("%s: the stub weighs %d bytes (limit %d, %d to spare)" % (installer, stub, limit,
                                                                    limit - stub))
    return 0


if __name__ == "__main__":
    sys.exit(main())
