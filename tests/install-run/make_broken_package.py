#!/usr/bin/env python3
"""Writes a copy of an installer whose package is damaged or crafted, for
installers that must fail before or in extraction. The package is the
installer's .package section: a header (tests/package_header.py), three
texts, then the stream of gzip members.

Damages to the stream, each leaving the header's CRC-32 right unless it says
so:
  cut              the executable's raw deflate stream cut in half, in place
                   of the packer's stream (header and CRC-32 rewritten)
  flip-data        one bit of the first member's deflate data flipped
  flip-crc         one bit of the first member's CRC-32 flipped: the data
                   inflates whole, and only the check can tell
  flip-header      one bit of the header's stream length flipped: only the
                   header's CRC-32 can tell
  overlong         a stream length past the end of the image
Where members meet (the installer must carry three or more):
  member-magic     the second member's first byte 0x1F made 0x1E
  member-header    the second member's 10-byte header zeroed
  last-member-magic  the last member's first byte 0x1F made 0x1E
  member-trailer   the last byte of the first member's trailer flipped
  member-dropped   the second member left out
  members-swapped  the first two members in each other's place
  member-repeated  the second member twice, in place of the third
  bytes-added      bytes after the last member
  cut-at-boundary  the stream ending where the second member ends
Patches of a delta installer (INSTALLER a delta one), whole gzip members
whose decoded patch is damaged, so that only the patch's applier or the
rebuilt program's check can tell:
  patch-past-base  a first run whose differences reach one byte past the base
  patch-seek-before-base  a first run that moves before the base's start
  patch-cut-in-a-header  the patch ending inside its last run's header
  patch-diff-byte  one byte of the first run's differences changed
Headers that no packer writes, their CRC-32 right:
  new-scope        scope 2
  new-compression  a coding this installer doesn't decode
  new-form         a form this installer doesn't know
  empty-name       an empty application name
  unterminated     the application name's terminator replaced by an "X"
  separator-name   an application name holding a backslash
  colon-name       an application name holding a colon
  dot-name         ".." as the application name
  program-length   the program's length one more than it is
  long-start-arguments  start arguments of 32,767 units, longer than any
                   command line can be; the stream cut at its start to make
                   room (the run must refuse before it reads the stream)

usage: make_broken_package.py DAMAGE INSTALLER EXECUTABLE OUTPUT
"""
import base64
import lzma
import os
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import package_header  # noqa: E402

TRAILER = 8


def compress(data, window_bits):
    compressor = zlib.compressobj(9, zlib.DEFLATED, window_bits)
    return compressor.compress(data) + compressor.flush()


def compress_gzip(data):
    return compress(data, 16 + 15)


def gunzips_to(stream, data):
    try:
        decompressor = zlib.decompressobj(16 + 15)
        return decompressor.decompress(stream) == data and decompressor.eof
    except zlib.error:
        return False


def members(stream):
    """The gzip members of the stream, as bytes each."""
    found = []
    while stream:
        decompressor = zlib.decompressobj(16 + 15)
        decompressor.decompress(stream)
        if not decompressor.eof:
            raise SystemExit("make_broken_package.py: a member is cut short")
        length = len(stream) - len(decompressor.unused_data)
        found.append(stream[:length])
        stream = stream[length:]
    return found


def flipped(stream, data, start):
    """The stream with one bit flipped, the first from START on that no
    longer inflates to DATA, so that the test's premise holds."""
    for position in range(start, len(stream)):
        damaged = bytearray(stream)
        damaged[position] ^= 0x10
        if not gunzips_to(bytes(damaged), data):
            return bytes(damaged)
    raise SystemExit("make_broken_package.py: no flipped bit was noticed")


LZMA_PIECE = 24 << 20


def base64_table(stream):
    """The table of base64 runs a stream with the base64 filter starts with:
    (its bytes, [(plain bytes before, bytes it stands for), ...])."""
    count, at = read_varint(stream, 0)
    runs = []
    for _ in range(count):
        plain, at = read_varint(stream, at)
        length, at = read_varint(stream, at)
        runs.append((plain, length))
    return stream[:at], runs


def base64_table_bytes(runs):
    return varint(len(runs)) + b"".join(varint(plain) + varint(length) for plain, length in runs)


def with_runs_as_text(runs, decoded):
    out, at = [], 0
    for plain, length in runs:
        out += [decoded[at:at + plain], base64.b64encode(decoded[at + plain:at + plain + length])]
        at += plain + length
    return b"".join(out + [decoded[at:]])


def lzma_decodes_to(stream, data, x86=True, runs=()):
    """Whether liblzma decodes the LZMA form (the dictionary byte, then LZMA2
    chunks to the end byte) to DATA, ending at the stream's last byte, once
    RUNS (the base64 filter's) are written as text."""
    if not stream or stream[0] > 40:
        return False
    size = (2 | (stream[0] & 1)) << (stream[0] // 2 + 11)
    filters = ([{"id": lzma.FILTER_X86}] if x86 else []) + [
        {"id": lzma.FILTER_LZMA2, "dict_size": size}]
    try:
        decompressor = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=filters)
        decoded = decompressor.decompress(stream[1:])
        return with_runs_as_text(runs, decoded) == data and decompressor.eof and \
            not decompressor.unused_data
    except lzma.LZMAError:
        return False


def lzma_piece_starts(stream):
    """Where in the stream each piece after the first starts: the chunk
    whose output begins at a multiple of the packer's piece size."""
    starts, at, produced = [], 1, 0
    while stream[at] != 0:
        control = stream[at]
        if produced and produced % LZMA_PIECE == 0:
            starts.append(at)
        if control < 0x80:
            size = (stream[at + 1] << 8 | stream[at + 2]) + 1
            at, produced = at + 3 + size, produced + size
        else:
            packed = (stream[at + 3] << 8 | stream[at + 4]) + 1
            produced += ((control & 0x1F) << 16 | stream[at + 1] << 8 | stream[at + 2]) + 1
            at += (6 if control >= 0xC0 else 5) + packed
    return starts


def varint(value):
    out = bytearray()
    while value >= 0x80:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    return bytes(out + bytes([value]))


def read_varint(patch, at):
    value, shift = 0, 0
    while True:
        byte = patch[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, at


def map_end(patch):
    """Where the patch's map (code range, count, the ranges) ends and its runs begin."""
    at = 0
    for _ in range(2):
        _, at = read_varint(patch, at)
    count, at = read_varint(patch, at)
    for _ in range(3 * count):
        _, at = read_varint(patch, at)
    return at


def runs(patch):
    """(start of header, start of differences, diff length, extra length) of each run."""
    found, at = [], map_end(patch)
    while at < len(patch):
        start = at
        diff, at = read_varint(patch, at)
        extra, at = read_varint(patch, at)
        _, at = read_varint(patch, at)
        found.append((start, at, diff, extra))
        at += diff + extra
    return found


def damaged_patch(damage, patch, base_length):
    runs_start = map_end(patch)
    if damage == "patch-past-base":
        return (patch[:runs_start] + varint(base_length + 1) + varint(0) + varint(0) +
                bytes(base_length + 1))
    if damage == "patch-seek-before-base":
        return patch[:runs_start] + varint(0) + varint(0) + varint(1) + patch[runs_start:]
    if damage == "patch-cut-in-a-header":
        # The last run's header, its first byte made one that goes on.
        last = runs(patch)[-1][0]
        return patch[:last] + bytes([patch[last] | 0x80])
    if damage == "patch-diff-byte":
        first = next(run for run in runs(patch) if run[2] > 0)
        damaged = bytearray(patch)
        damaged[first[1]] ^= 0x01
        return bytes(damaged)
    raise SystemExit("make_broken_package.py: unknown damage " + damage)


def with_texts(texts):
    """Texts, each ending in its terminator: (their bytes, their counts of
    units before the terminator)."""
    encoded = b"".join(text.encode("utf-16-le") for text in texts)
    return encoded, [len(text.encode("utf-16-le")) // 2 - 1 for text in texts]


def main():
    damage, installer, source, output = sys.argv[1:5]
    image = bytearray(open(installer, "rb").read())
    data = open(source, "rb").read()
    at, raw_size = package_header.package_section(image)
    header = package_header.read(image[at:at + raw_size])
    stream = header["stream"]
    if damage.startswith("patch-"):
        if header["form"] != 1:
            raise SystemExit("make_broken_package.py: %s is not a delta installer" % installer)
        patch = b"".join(zlib.decompress(piece, 16 + 15) for piece in members(stream))
        new_stream = compress_gzip(damaged_patch(damage, patch, header["base_length"]))
        start = at + header["texts_end"]
        if start + len(new_stream) > at + raw_size:
            raise SystemExit("make_broken_package.py: the new stream does not fit")
        image[start:at + raw_size] = new_stream + bytes(at + raw_size - start - len(new_stream))
        package_header.write(image, at, payload_length=len(new_stream))
        with open(output, "wb") as out:
            out.write(image)
        return
    # The base64 filter's table goes first; the damages are made in what follows.
    table, runs = base64_table(stream) if header["filter"] & 2 else (b"", [])
    stream = stream[len(table):]
    if damage.startswith("lzma-"):
        if not lzma_decodes_to(stream, data, runs=runs):
            raise SystemExit("make_broken_package.py: %s does not carry %s" % (installer, source))
    elif not gunzips_to(stream[:len(members(stream)[0])], data[:512 << 10]):
        raise SystemExit("make_broken_package.py: %s does not carry %s" % (installer, source))
    start = at + header["texts_end"]

    def replace_stream(new_stream, **changes):
        new_stream = table + new_stream
        if start + len(new_stream) > at + raw_size:
            raise SystemExit("make_broken_package.py: the new stream does not fit")
        image[start:at + raw_size] = new_stream + bytes(at + raw_size - start - len(new_stream))
        package_header.write(image, at, payload_length=len(new_stream), **changes)

    def replace_texts(texts):
        encoded, units = with_texts(texts)
        body = encoded + bytes(image[start:start + header["payload_length"]])
        begin = at + package_header.HEADER.size
        if begin + len(body) > at + raw_size:
            raise SystemExit("make_broken_package.py: the new texts do not fit")
        image[begin:begin + len(body)] = body
        package_header.write(image, at, app_units=units[0], exe_units=units[1],
                             arg_units=units[2])

    pieces = members(stream) if damage.startswith(("member", "last-member", "members",
                                                   "bytes-added", "cut-at")) else None
    if pieces is not None and len(pieces) < 3:
        raise SystemExit("make_broken_package.py: %s carries fewer than three members" % installer)
    app, exe, arguments = header["texts"]
    piece_starts = lzma_piece_starts(stream) if damage.startswith("lzma-") else None
    if piece_starts is not None and len(piece_starts) < 2:
        raise SystemExit("make_broken_package.py: %s carries fewer than three pieces" % installer)

    if damage == "cut":
        cut = compress(data, -15)
        replace_stream(cut[:len(cut) // 2])
    elif damage == "flip-data":
        first = members(stream)[0]
        image[start:start + len(first)] = flipped(first, data[:512 << 10], len(first) // 2)
    elif damage == "flip-crc":
        first = members(stream)[0]
        image[start:start + len(first)] = flipped(first, data[:512 << 10], len(first) - TRAILER)
    elif damage == "flip-header":
        image[at + 12] ^= 0x01
    elif damage == "overlong":
        package_header.write(image, at, payload_length=len(image) + 0x100000)
    elif damage == "member-magic":
        image[start + len(pieces[0])] = 0x1E
    elif damage == "member-header":
        offset = start + len(pieces[0])
        image[offset:offset + 10] = bytes(10)
    elif damage == "last-member-magic":
        image[start + len(stream) - len(pieces[-1])] = 0x1E
    elif damage == "member-trailer":
        image[start + len(pieces[0]) - 1] ^= 0x01
    elif damage == "member-dropped":
        replace_stream(b"".join(pieces[:1] + pieces[2:]))
    elif damage == "members-swapped":
        replace_stream(b"".join([pieces[1], pieces[0]] + pieces[2:]))
    elif damage == "member-repeated":
        replace_stream(b"".join(pieces[:2] + pieces[1:2] + pieces[3:]))
    elif damage == "bytes-added":
        replace_stream(stream + bytes(16))
    elif damage == "cut-at-boundary":
        replace_stream(b"".join(pieces[:2]))
    elif damage == "lzma-cut":
        replace_stream(stream[:len(stream) // 2])
    elif damage == "lzma-flip-data":
        # A bit in the middle of the first chunk's code (the program's own
        # bytes), the first from there whose flip liblzma notices.
        if stream[1] < 0xE0:
            raise SystemExit("make_broken_package.py: the first chunk is not LZMA")
        first_end = 7 + (stream[4] << 8 | stream[5])
        for position in range(first_end // 2, first_end):
            damaged = bytearray(stream)
            damaged[position] ^= 0x10
            if not lzma_decodes_to(bytes(damaged), data, runs=runs):
                break
        replace_stream(bytes(damaged))
    elif damage == "lzma-cut-at-piece":
        # A whole stream of the first piece: only the program's length tells.
        replace_stream(stream[:piece_starts[0]] + b"\0")
    elif damage == "lzma-pieces-swapped":
        first, second = piece_starts[0], piece_starts[1]
        replace_stream(stream[:first] + stream[second:-1] + stream[first:second] + b"\0")
    elif damage == "lzma-bytes-added":
        replace_stream(stream + bytes(16))
    elif damage == "lzma-dictionary":
        # 96 MiB: past what the installer allocates.
        replace_stream(bytes([29]) + stream[1:])
    elif damage == "lzma-filter-dropped":
        package_header.write(image, at, filter=0)
    elif damage == "lzma-base64-run-longer":
        # The last run stands for a byte more: the text after it moves.
        if not runs:
            raise SystemExit("make_broken_package.py: %s stores no base64 run" % installer)
        plain, length = runs[-1]
        table = base64_table_bytes(runs[:-1] + [(plain, length + 1)])
        replace_stream(stream)
    elif damage == "new-scope":
        package_header.write(image, at, scope=2)
    elif damage == "new-compression":
        package_header.write(image, at, compression=0x7F)
    elif damage == "new-form":
        package_header.write(image, at, form=0x7F)
    elif damage == "program-length":
        package_header.write(image, at, program_length=header["program_length"] + 1)
    elif damage == "empty-name":
        replace_texts(["\0", exe + "\0", arguments + "\0"])
    elif damage == "unterminated":
        # The counts stay; the name's terminator becomes a letter, so the
        # name runs on into the executable's name.
        image[at + package_header.HEADER.size + 2 * len(app)] = ord("X")
        package_header.write(image, at)
    elif damage == "separator-name":
        replace_texts(["..\\" + app + "\0", exe + "\0", arguments + "\0"])
    elif damage == "colon-name":
        replace_texts(["C:" + app + "\0", exe + "\0", arguments + "\0"])
    elif damage == "dot-name":
        replace_texts(["..\0", exe + "\0", arguments + "\0"])
    elif damage == "long-start-arguments":
        encoded, units = with_texts([app + "\0", exe + "\0", "a" * 32767 + "\0"])
        begin = at + package_header.HEADER.size
        end = start + header["payload_length"]
        if begin + len(encoded) >= end:
            raise SystemExit("make_broken_package.py: the stream is too short to make room")
        image[begin:begin + len(encoded)] = encoded
        package_header.write(image, at, arg_units=units[2],
                             payload_length=end - begin - len(encoded))
    else:
        raise SystemExit("make_broken_package.py: unknown damage " + damage)
    with open(output, "wb") as out:
        out.write(image)


if __name__ == "__main__":
    main()
