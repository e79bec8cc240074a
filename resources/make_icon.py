#!/usr/bin/env python3
"""Draws the installer's icon from its description and writes it as a .ico.

    make_icon.py DESCRIPTION.json OUTPUT.ico

Each size is drawn on its own, with several samples per pixel in each
direction, so edges stay smooth at 16 pixels as well as at 48. The images are
32-bit RGBA PNGs with straight alpha: Windows reads PNG icon images of every
size since Vista, the oldest system the installer's manifest names, and they
take about an eighth of the room of the same images as DIBs (1.8 KB against
15 KB for 48, 32 and 16 pixels), room that every installer carries. No
randomness and no dates: the same description always gives the same bytes.
"""

import json
import os
import struct
import sys
import zlib


def parse_colour(text):
    if len(text) != 7 or text[0] != "#":
        raise ValueError("colour must look like #RRGGBB: %r" % text)
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def shrunk(points, factor):
    # Shrinking each tile about its centre leaves a thin seam between tiles.
    cx = sum(p[0] for p in points) / len(points)
    cy = sum(p[1] for p in points) / len(points)
    return [(cx + (x - cx) * factor, cy + (y - cy) * factor) for x, y in points]


def inside_polygon(points, x, y):
    inside = False
    j = len(points) - 1
    for i in range(len(points)):
        xi, yi = points[i]
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def inside_rounded_rectangle(box, radius, x, y):
    left, top, right, bottom = box
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def make_tests(description):
    tests = []
    for shape in description["shapes"]:
        colour = parse_colour(shape["colour"])
        if shape["kind"] == "polygon":
            points = shrunk(shape["points"], shape.get("shrink", 1.0))
            tests.append((lambda x, y, p=points: inside_polygon(p, x, y), colour))
        elif shape["kind"] == "rounded-rectangle":
            box, radius = shape["box"], shape["radius"]
            tests.append(
                (lambda x, y, b=box, r=radius: inside_rounded_rectangle(b, r, x, y), colour))
        else:
            raise ValueError("unknown shape kind %r" % shape["kind"])
    return list(reversed(tests))  # topmost first


def render(tests, size, samples):
    """Returns rows top to bottom of (blue, green, red, alpha) pixels."""
    rows = []
    total = samples * samples
    for py in range(size):
        row = []
        for px in range(size):
            red = green = blue = covered = 0
            for sy in range(samples):
                y = (py + (sy + 0.5) / samples) / size
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / size
                    for test, colour in tests:
                        if test(x, y):
                            red += colour[0]
                            green += colour[1]
                            blue += colour[2]
                            covered += 1
                            break
            if covered == 0:
                row.append((0, 0, 0, 0))
            else:
                # Straight alpha: the colour of the covered part, rounded.
                half = covered // 2
                row.append(((blue + half) // covered, (green + half) // covered,
                            (red + half) // covered, (covered * 255 + total // 2) // total))
        rows.append(row)
    return rows


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(rows):
    """Rows of (blue, green, red, alpha) pixels as an 8-bit RGBA PNG."""
    size = len(rows)
    scanlines = bytearray()
    for row in rows:
        scanlines.append(0)  # filter: none; the image is small and flat
        for blue, green, red, alpha in row:
            scanlines += bytes((red, green, blue, alpha))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(bytes(scanlines), 9)) + png_chunk(b"IEND", b""))


def ico(images):
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data),
                               offset)
        offset += len(data)
    return directory + entries + b"".join(data for _, data in images)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: make_icon.py DESCRIPTION.json OUTPUT.ico\n")
        return 2
    with open(argv[1], encoding="utf-8") as stream:
        description = json.load(stream)
    tests = make_tests(description)
    samples = int(description.get("samples_per_axis", 4))
    images = []
    for size in description["sizes"]:
        if not 1 <= size <= 256:
            raise ValueError("icon sizes run from 1 to 256 pixels: %r" % size)
        images.append((size, png(render(tests, size, samples))))
    data = ico(images)
    temporary = argv[2] + ".tmp"
    with open(temporary, "wb") as stream:
        stream.write(data)
    os.replace(temporary, argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
