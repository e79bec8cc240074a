#!/usr/bin/env python3
"""The packer filling this build's stub template, checked from outside: its
refusals, its reproducible bytes, and the installer it writes as readers
that are not ours see it (objdump, pefile, wrestool).

    test_packer.py CASE    (CASE: Refusals, SameBytes, Readers, Scopes, VendorIcons, Start)

The environment names what the build tree provides:
  PACKER     the native tessaline-pack
  TEMPLATE   this build's stub template; ARCH its width (x86 or x64)
  DELTA_TEMPLATE  the same width's template of delta installers
  ICON       the build's icon; PROGRAM a Windows program to package
  MANIFEST   the compacted manifest the packer carries
  OBJDUMP    the toolchain's objdump
  CONVERT    ImageMagick's convert, which makes a vendor's icon the usual way
  STUB_LIMIT the most bytes a PE32 stub may weigh
  SCRATCH    a folder for this run's files
Every process has a time bound.
"""

import base64
import lzma
import os
import random
import resource
import shutil
import stat
import struct
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ElementTree
import zlib

try:
    import pefile
except ImportError:
    # Debian's python3-pefile, for an interpreter other than the system's.
    sys.path.append("/usr/lib/python3/dist-packages")
    import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources"))
import icon_pixels  # noqa: E402
import package_header  # noqa: E402

ENV = {name: os.environ.get(name, "") for name in
       ("PACKER", "TEMPLATE", "LZMA_TEMPLATE", "DELTA_TEMPLATE", "ARCH", "ICON", "PROGRAM",
        "MANIFEST", "OBJDUMP", "CONVERT", "STUB_LIMIT", "SCRATCH")}
OTHER_ARCH = {"x86": "x64", "x64": "x86"}


def scratch(*parts):
    path = os.path.join(ENV["SCRATCH"], *parts)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    return path


def read(path):
    with open(path, "rb") as stream:
        return stream.read()


def write(path, data):
    with open(path, "wb") as stream:
        stream.write(data)
    return path


def pack(output, *options, template=None, arch=None, program=None, icon=None, memory=None,
         timeout=300):
    """Runs the packer; MEMORY bounds its address space, in bytes."""
    command = [ENV["PACKER"], "--template", template or ENV["TEMPLATE"],
               "--arch", arch or ENV["ARCH"], "--name", "Tessaline", "--icon", icon or ENV["ICON"],
               *options, program or ENV["PROGRAM"], output]

    def bound():
        resource.setrlimit(resource.RLIMIT_AS, (memory, memory))

    return subprocess.run(command, capture_output=True, text=True, timeout=timeout,
                          preexec_fn=bound if memory else None)


# Icon files as vendors' tools write them, and broken ones, made here.
def ico(images):
    """An .ico file of IMAGES, a list of (side, bytes)."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for side, image in images:
        directory += struct.pack("<BBBBHHII", side % 256, side % 256, 0, 0, 1, 32, len(image),
                                 offset)
        offset += len(image)
    return directory + b"".join(image for _, image in images)


def disc(side, colour=(200, 40, 30)):
    """Rows of RGBA pixels: an opaque disc with a soft edge on transparency."""
    rows = []
    for y in range(side):
        row = []
        for x in range(side):
            distance = ((x + 0.5 - side / 2) ** 2 + (y + 0.5 - side / 2) ** 2) ** 0.5
            alpha = max(0, min(255, int((side * 0.4 - distance) * 255)))
            row.append(colour + (alpha,) if alpha else (0, 0, 0, 0))
        rows.append(row)
    return rows


def bitmap(rows, mask=None, header=40, compression=0, height=None, pixels=True):
    """A 32-bit icon bitmap of RGBA ROWS; MASK rows of 0/1 (default: where
    alpha is 0). The other arguments break it."""
    side = len(rows)
    mask = mask or [[1 if pixel[3] == 0 else 0 for pixel in row] for row in rows]
    data = struct.pack("<IiiHHIIiiII", header, side, 2 * side if height is None else height, 1,
                       32, compression, 0, 0, 0, 0, 0)
    data += bytes(max(0, min(header, 124) - len(data)))
    if not pixels:
        return data
    for row in reversed(rows):
        data += b"".join(bytes((b, g, r, a)) for r, g, b, a in row)
    stride = (side + 31) // 32 * 4
    for row in reversed(mask):
        bits = bytearray(stride)
        for x, masked in enumerate(row):
            bits[x // 8] |= masked << (7 - x % 8)
        data += bytes(bits)
    return data


def png(rows, chunks_after_header=b"", cut_after_header=False):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    side = len(rows)
    header = icon_pixels.PNG_SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0,
                                                                    0, 0))
    if cut_after_header:
        return header
    scanlines = b"".join(b"\0" + b"".join(bytes(pixel) for pixel in row) for row in rows)
    return (header + chunks_after_header + chunk(b"IDAT", zlib.compress(scanlines, 9))
            + chunk(b"IEND", b""))


def icon_with(large):
    """An icon whose 48-pixel image is LARGE, the others sound."""
    return ico([(48, large), (32, png(disc(32))), (16, bitmap(disc(16)))])


def flipped(data, offset):
    damaged = bytearray(data)
    damaged[offset] ^= 0x01
    return bytes(damaged)


class Refusals(unittest.TestCase):
    """Each bad input: one line on stderr, exit status 1, the output untouched,
    whether it was absent or held an earlier file."""

    def cases(self):
        template = read(ENV["TEMPLATE"])
        text_section = pefile.PE(data=template).sections[0].PointerToRawData
        installer = scratch("refusals", "Filled.exe")
        self.assertEqual(pack(installer).returncode, 0)
        sparse = scratch("refusals", "huge.exe")
        write(sparse, b"MZ")
        os.truncate(sparse, (512 << 20) + 1)
        # Nothing ever writes to it: a packer that opened it would hang.
        fifo = scratch("refusals", "fifo")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        return [
            ("not a PE file", {"template": write(scratch("refusals", "text.exe"), b"text")},
             "is not an installer template"),
            ("a program, not a template", {"template": ENV["PROGRAM"]},
             "is not an installer template"),
            ("a filled installer", {"template": installer}, "not an empty template"),
            ("a byte of its code changed",
             {"template": write(scratch("refusals", "flipped.exe"),
                                flipped(template, text_section + 16))}, "is damaged"),
            ("cut short", {"template": write(scratch("refusals", "cut.exe"),
                                             template[:len(template) - 512])}, "is damaged"),
            ("the other width", {"arch": OTHER_ARCH[ENV["ARCH"]]}, "template, not one for"),
            ("a program over 512 MiB", {"program": sparse}, "larger than 512 MiB"),
            ("an icon without its sizes", {"icon": ENV["TEMPLATE"]}, "is not an .ico file"),
        ] + [
            (what, {"icon": write(scratch("refusals", "icons", "%d.ico" % number), icon)},
             expected)
            for number, (what, icon, expected) in enumerate(self.broken_icons())
        ] + [
            ("an icon that is a FIFO", {"icon": fifo}, "is a FIFO, not a regular file"),
            ("a program that is a FIFO", {"program": fifo}, "is a FIFO, not a regular file"),
            ("a bad version", {"options": ["--version", "1.2.3.4.5"]},
             "is not one to four numbers"),
            ("a device name", {"options": ["--executable-name", "con.exe"]}, "device"),
            ("a line break in the start arguments",
             {"options": ["--start-arguments", "/install\r\n"]}, "control character U+000D"),
            ("LZMA with the deflate template", {"options": ["--compression", "lzma"]},
             "makes deflate installers, not lzma ones"),
            ("deflate with the LZMA template", {"template": ENV["LZMA_TEMPLATE"]},
             "makes lzma installers, not deflate ones"),
            # A delta needs the delta template, and the delta template a base.
            ("a delta into a full template", {"options": ["--delta-from", ENV["PROGRAM"]]},
             "makes deflate installers, not"),
            ("a full package into a delta template", {"template": ENV["DELTA_TEMPLATE"]},
             "installers, not deflate ones"),
            ("a missing base", {"template": ENV["DELTA_TEMPLATE"],
                                "options": ["--delta-from", scratch("refusals", "none.exe")]},
             "cannot open base"),
            ("an empty base", {"template": ENV["DELTA_TEMPLATE"],
                               "options": ["--delta-from",
                                           write(scratch("refusals", "empty.exe"), b"")]},
             "is empty"),
        ]

    @staticmethod
    def broken_icons():
        """(what, icon, the message's words): each image checked whole."""
        sound = bitmap(disc(48))
        with_crc_flipped = bytearray(png(disc(48)))
        with_crc_flipped[-20] ^= 1
        return [
            ("an empty directory", ico([]), "holds no images (its directory is empty)"),
            ("a directory cut short", ico([(48, sound)])[:20], "directory of 1 images is cut short"),
            ("a bitmap header without pixels", icon_with(bitmap(disc(48), pixels=False)),
             "image 1 is a 48x48 bitmap whose pixels and mask are cut short (40 of 9640 bytes)"),
            ("a bitmap without its mask", icon_with(sound[:-48 * 8]),
             "pixels and mask are cut short (9256 of 9640 bytes)"),
            ("a header size of 0xFFFFFFFF", icon_with(bitmap(disc(48), header=0xFFFFFFFF)),
             "neither a PNG nor a bitmap (its header says 4294967295 bytes)"),
            ("a JPEG bitmap", icon_with(bitmap(disc(48), compression=4)),
             "a bitmap compressed as JPEG"),
            ("a top-down bitmap", icon_with(bitmap(disc(48), height=-96)),
             "stored top down (its height is -96)"),
            ("a PNG of only its IHDR", icon_with(png(disc(48), cut_after_header=True)),
             "a PNG cut short before its IEND chunk"),
            ("a PNG failing a CRC", icon_with(bytes(with_crc_flipped)), "IDAT chunk fails its CRC"),
            ("a PNG with pixel data cut short",
             icon_with(png(disc(48))[:-40] + png(disc(48))[-12:]),
             "chunk runs past the image's end"),
            # The first entry names the whole file, whose header is no image's.
            ("65,535 entries naming the whole file", hostile_directory(),
             "image 1 is an image that is neither a PNG nor a bitmap"),
        ]

    def expect_refused(self, result, expected):
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertTrue(result.stderr.startswith("tessaline-pack: "), result.stderr)
        self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
        self.assertIn(expected, result.stderr)

    def test_refusals(self):
        for what, change, expected in self.cases():
            for earlier in (None, b"the earlier installer"):
                with self.subTest(what=what, earlier=earlier is not None):
                    folder = scratch("refusals", "out", "")
                    shutil.rmtree(folder)
                    os.makedirs(folder)
                    output = os.path.join(folder, "Setup.exe")
                    if earlier is not None:
                        write(output, earlier)
                    options = change.get("options", [])
                    # A refusal comes at once: one that waits (a FIFO opened) fails.
                    result = pack(output, *options, template=change.get("template"),
                                  arch=change.get("arch"), program=change.get("program"),
                                  icon=change.get("icon"), timeout=60)
                    self.expect_refused(result, expected)
                    self.assertEqual(os.listdir(folder), [] if earlier is None else ["Setup.exe"])
                    if earlier is not None:
                        self.assertEqual(read(output), earlier)

    def test_unwritable_output(self):
        missing = pack(scratch("refusals", "no", "such") + "/folder/Setup.exe")
        self.expect_refused(missing, "cannot write")
        folder = scratch("refusals", "blocked", "Setup.exe", "inside", "")
        blocked = pack(os.path.dirname(os.path.dirname(folder)))
        self.expect_refused(blocked, "is a directory, which the packer never replaces")
        self.assertEqual(os.listdir(os.path.dirname(os.path.dirname(os.path.dirname(folder)))),
                         ["Setup.exe"])

    def test_an_output_that_is_no_regular_file_stays(self):
        """Refused before any work, and left as it was; a link to a file
        stays a link, and the file it names is written."""
        folder = scratch("refusals", "special", "")
        shutil.rmtree(folder)
        os.makedirs(folder)
        os.mkfifo(os.path.join(folder, "fifo"))
        os.symlink("nowhere", os.path.join(folder, "dangling"))
        cases = [("fifo", "is a FIFO, which the packer never replaces"),
                 ("dangling", "is a symbolic link that leads to no file")]
        if os.geteuid() == 0:
            # The device of /dev/full, made here: root may replace /dev's own.
            os.mknod(os.path.join(folder, "full"), 0o666 | stat.S_IFCHR, os.makedev(1, 7))
            os.symlink("full", os.path.join(folder, "to-device"))
            cases += [("full", "is a character device, which the packer never replaces"),
                      ("to-device", "leads to a character device")]
        before = {name: os.lstat(os.path.join(folder, name)) for name in os.listdir(folder)}
        for name, expected in cases:
            with self.subTest(output=name):
                self.expect_refused(pack(os.path.join(folder, name)), expected)
        self.assertEqual(sorted(os.listdir(folder)), sorted(before))
        for name, status in before.items():
            self.assertEqual(os.lstat(os.path.join(folder, name)).st_mode, status.st_mode, name)

        write(os.path.join(folder, "Setup-1.2.exe"), b"the earlier installer")
        os.symlink("Setup-1.2.exe", os.path.join(folder, "Setup.exe"))
        result = pack(os.path.join(folder, "Setup.exe"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.islink(os.path.join(folder, "Setup.exe")))
        self.assertEqual(read(os.path.join(folder, "Setup-1.2.exe"))[:2], b"MZ")

    def test_a_directory_naming_one_image_many_times_stays_in_bounds(self):
        """Thousands of entries naming the same large image: only the three
        chosen are decoded, so the packer runs in 256 MiB of address space
        (a small program: one compressing thread), where a copy of each image
        would take 4 GB."""
        side48 = bitmap(disc(48))
        count = 4000
        padded = side48 + bytes((1 << 20) - 6 - 16 * (count + 2) - len(side48) - 1500)
        images = [(48, padded)] * count + [(32, png(disc(32))), (16, bitmap(disc(16)))]
        directory = struct.pack("<HHH", 0, 1, len(images))
        first = 6 + 16 * len(images)
        offsets = [first] * count + [first + len(padded), first + len(padded) + len(images[-2][1])]
        for (side, image), offset in zip(images, offsets):
            directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        data = directory + padded + images[-2][1] + images[-1][1]
        self.assertLessEqual(len(data), 1 << 20)
        icon = write(scratch("refusals", "many.ico"), data)
        output = scratch("refusals", "many", "Setup.exe")
        program = write(scratch("refusals", "small.exe"), b"MZ" + bytes(1000))
        result = pack(output, icon=icon, program=program, memory=256 << 20)
        self.assertEqual(result.returncode, 0, result.stderr)
        hostile = write(scratch("refusals", "hostile.ico"), hostile_directory())
        result = pack(output, icon=hostile, program=program, memory=256 << 20)
        self.expect_refused(result, "is an image that is neither a PNG nor a bitmap")


def hostile_directory():
    """1 MiB: 65,535 entries, each naming the whole file."""
    count = 65535
    size = 6 + 16 * count
    return struct.pack("<HHH", 0, 1, count) + struct.pack("<BBBBHHII", 48, 48, 0, 0, 1, 32, size,
                                                         0) * count


class SameBytes(unittest.TestCase):
    def test_same_inputs_give_the_same_installer(self):
        """Twice from the same files, and once from copies elsewhere."""
        first, second, third = (scratch("same", name) for name in ("1.exe", "2.exe", "3.exe"))
        copies = scratch("same", "elsewhere", "")
        template = shutil.copy(ENV["TEMPLATE"], copies)
        program = shutil.copy(ENV["PROGRAM"], copies)
        icon = shutil.copy(ENV["ICON"], copies)
        for output, files in ((first, {}), (second, {}),
                              (third, {"template": template, "program": program, "icon": icon})):
            result = pack(output, "--original-filename", "Setup.exe", **files)
            self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read(first), read(second))
        self.assertEqual(read(first), read(third))


class Readers(unittest.TestCase):
    """An installer with a vendor's version information, as others read it."""

    @classmethod
    def setUpClass(cls):
        cls.installer = scratch("readers", "VendorSetup.exe")
        result = pack(cls.installer, "--version", "8.0.0.1", "--company", "Example Vendor",
                      "--description", "Vendor Setup \u00e9t\u00e9")
        assert result.returncode == 0, result.stderr
        cls.image = read(cls.installer)
        cls.pe = pefile.PE(cls.installer)
        cls.template = pefile.PE(ENV["TEMPLATE"])

    def test_headers_section_table_and_checksum(self):
        pe, template = self.pe, self.template
        self.assertEqual(pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum())
        self.assertEqual(template.OPTIONAL_HEADER.CheckSum, template.generate_checksum())
        names = [s.Name.rstrip(b"\0") for s in pe.sections]
        template_names = [s.Name.rstrip(b"\0") for s in template.sections]
        self.assertEqual(template_names[-2:], [b".package", b".reloc"])
        self.assertEqual(names, template_names[:-1])
        # The code, data and imports are the template's, byte for byte.
        for ours, theirs in zip(pe.sections[:-1], template.sections[:-1]):
            self.assertEqual(ours.get_data(), theirs.get_data(), ours.Name)
        package = pe.sections[-1]
        self.assertEqual(package.PointerToRawData + package.SizeOfRawData, len(self.image))
        alignment = pe.OPTIONAL_HEADER.SectionAlignment
        self.assertEqual(pe.OPTIONAL_HEADER.SizeOfImage,
                         -(-(package.VirtualAddress + package.Misc_VirtualSize) // alignment)
                         * alignment)
        self.assertEqual(pe.OPTIONAL_HEADER.SizeOfInitializedData,
                         sum(s.SizeOfRawData for s in pe.sections if s.Characteristics & 0x40))
        for flag in ("IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE",
                     "IMAGE_DLLCHARACTERISTICS_NX_COMPAT"):
            self.assertTrue(getattr(pe.OPTIONAL_HEADER, flag), flag)
        for index in (pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"],
                      pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]):
            entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[index]
            self.assertTrue(package.contains_rva(entry.VirtualAddress), entry)
            self.assertTrue(package.contains_rva(entry.VirtualAddress + entry.Size - 1), entry)
        # The relocations are the template's, moved.
        relocations = [(block.struct.VirtualAddress, [e.rva for e in block.entries])
                       for block in pe.DIRECTORY_ENTRY_BASERELOC]
        self.assertEqual(relocations, [(block.struct.VirtualAddress, [e.rva for e in block.entries])
                                       for block in template.DIRECTORY_ENTRY_BASERELOC])
        self.assertFalse(pe.get_warnings(), pe.get_warnings())

    def test_package_header(self):
        package = self.pe.sections[-1].get_data()
        header = package_header.read(package)
        program = read(ENV["PROGRAM"])
        self.assertEqual((header["magic"], header["scope"]), (package_header.MAGIC, 0))
        self.assertEqual(header["crc"], package_header.crc_of(package))
        self.assertEqual(header["texts"], ["Tessaline", "Tessaline.exe", "/install"])
        self.assertEqual((header["program_length"], header["program_crc"]),
                         (len(program), zlib.crc32(program)))
        self.assertEqual((header["compression"], header["filter"], header["form"],
                          header["start_options"]), (0, 0, 0, 0))
        self.assertEqual(zlib.decompressobj(16 + 15).decompress(header["stream"]), program)

    def test_objdump_reads_the_image(self):
        headers = subprocess.run([ENV["OBJDUMP"], "-p", "-h", self.installer], check=True,
                                 capture_output=True, text=True, timeout=60).stdout
        self.assertRegex(headers, r"CheckSum\s+%08x" % self.pe.OPTIONAL_HEADER.CheckSum)
        self.assertIn("Resource Directory", headers)
        self.assertRegex(headers, r"\.package\s+%08x" % self.pe.sections[-1].Misc_VirtualSize)

    def wrestool(self, *options):
        return subprocess.run(["wrestool", *options, self.installer], check=True,
                              capture_output=True, timeout=60).stdout

    def test_wrestool_finds_icon_version_and_manifest(self):
        listing = self.wrestool("-l").decode()
        for resource in ("--type=14 --name=101", "--type=16 --name=1", "--type=24 --name=1"):
            self.assertIn(resource, listing.replace("[", "").replace("]", ""))
        self.assertEqual(listing.count("--type=3 "), 3, listing)
        self.assertEqual(self.wrestool("-x", "--raw", "--type=24", "--name=1"),
                         read(ENV["MANIFEST"]))
        version = self.wrestool("-x", "--raw", "--type=16", "--name=1")
        for text in ("Example Vendor", "Vendor Setup \u00e9t\u00e9", "8.0.0.1", "VendorSetup.exe"):
            self.assertIn(text.encode("utf-16-le"), version, text)
        # The icon group as an .ico, whose images draw as the build icon's.
        group = self.wrestool("-x", "--type=14", "--name=101")
        self.assertEqual(group[:6], struct.pack("<HHH", 0, 1, 3))
        for ours, theirs in zip(icon_pixels.ico_images(group),
                                icon_pixels.ico_images(read(ENV["ICON"]))):
            self.assertEqual(icon_pixels.drawn(ours), icon_pixels.drawn(theirs))


class VendorIcons(unittest.TestCase):
    """Vendors' icons, each stored in the smallest form Windows reads, read
    back as Windows draws it (icon_pixels, apart from the packer): the same
    pixels and alpha as the vendor's image."""

    @classmethod
    def setUpClass(cls):
        assert os.path.exists(ENV["CONVERT"]), \
            "ImageMagick's convert is missing: run tools/setup.sh"
        folder = scratch("vendor", "")
        # A flat-colour logo, made into an icon the usual way: three 32-bit
        # bitmaps with alpha.
        logo = os.path.join(folder, "logo.png")
        cls.convert("-size", "256x256", "xc:none", "-fill", "#1f6feb",
                    "-draw", "roundrectangle 16,16 240,240 40,40", "-fill", "white",
                    "-draw", "circle 128,128 128,64", "-fill", "#f0883e",
                    "-draw", "polygon 96,170 160,170 128,100", logo)
        cls.convert(logo, "-define", "icon:auto-resize=48,32,16",
                    os.path.join(folder, "bitmaps.ico"))
        # The same sizes as ImageMagick's PNGs (with its text and time
        # chunks), and interlaced.
        for side in (48, 32, 16):
            for kind, options in (("plain", []), ("interlaced", ["-interlace", "PNG"])):
                cls.convert(logo, "-resize", "%dx%d" % (side, side), *options,
                            "png32:" + os.path.join(folder, "%s%d.png" % (kind, side)))
        pngs = {kind: [(side, read(os.path.join(folder, "%s%d.png" % (kind, side))))
                       for side in (48, 32, 16)] for kind in ("plain", "interlaced")}
        by_mask = [bitmap(masked_black(disc(side)), mask=[[0 if p[3] else 1 for p in row]
                                                          for row in disc(side)])
                   for side in (48, 32, 16)]
        # White under the mask is XORed onto the screen: no alpha says that.
        inverting = bitmap([[(255, 255, 255, 0)] * 48 for _ in range(48)],
                           mask=[[x % 2 for x in range(48)] for _ in range(48)])
        cls.table = [
            # (what, icon file, the images it should draw as, forms written)
            ("ImageMagick's bitmaps", read(os.path.join(folder, "bitmaps.ico")), None, "PPP"),
            ("ImageMagick's PNGs", ico(pngs["plain"]), None, "PPP"),
            ("interlaced PNGs", ico(pngs["interlaced"]), [image for _, image in pngs["plain"]],
             "PPP"),
            ("bitmaps drawn by their mask", ico(list(zip((48, 32, 16), by_mask))), None, "PPP"),
            ("a mask that inverts the screen",
             ico([(48, inverting), (32, by_mask[1]), (16, by_mask[2])]), None, "BPP"),
        ]
        cls.installers = {}
        for number, (what, icon, _, _) in enumerate(cls.table):
            path = write(os.path.join(folder, "%d.ico" % number), icon)
            output = os.path.join(folder, "%d.exe" % number)
            result = pack(output, icon=path)
            assert result.returncode == 0, (what, result.stderr)
            cls.installers[what] = output

    @staticmethod
    def convert(*arguments):
        subprocess.run([ENV["CONVERT"], *arguments], check=True, timeout=120)

    def test_windows_reads_back_the_vendors_pixels(self):
        for what, icon, expected, forms in self.table:
            with self.subTest(icon=what):
                installer = self.installers[what]
                written = [wrestool(installer, "-x", "--raw", "--type=3", "--name=%d" % number)
                           for number in (1, 2, 3)]
                self.assertEqual("".join("P" if image.startswith(icon_pixels.PNG_SIGNATURE)
                                         else "B" for image in written), forms)
                expected = expected or icon_pixels.ico_images(icon)
                for side, ours, theirs in zip((48, 32, 16), written, expected):
                    drawn = icon_pixels.drawn(ours)
                    self.assertEqual((len(drawn[0]), len(drawn)), (side, side))
                    self.assertEqual(drawn, icon_pixels.drawn(theirs), "%d pixels" % side)
                group = wrestool(installer, "-x", "--raw", "--type=14", "--name=101")
                for index, image in enumerate(written):
                    self.assertEqual(struct.unpack_from("<HHI", group, 6 + 14 * index + 4),
                                     (1, 32, len(image)))

    def test_the_same_icon_gives_the_same_bytes(self):
        """ImageMagick's PNGs carry their time; what the packer writes doesn't."""
        outputs = [scratch("vendor", "again", name) for name in ("1.exe", "2.exe")]
        for output in outputs:
            result = pack(output, "--original-filename", "Setup.exe",
                          icon=scratch("vendor", "1.ico"))
            self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read(outputs[0]), read(outputs[1]))

    def test_a_logo_made_the_usual_way_keeps_the_stub_in_its_weight(self):
        """ImageMagick's three bitmaps (15 KB) take a fifth of their room at
        most, and the shipped form's stub keeps its weight."""
        installer = self.installers["ImageMagick's bitmaps"]
        images = sum(len(wrestool(installer, "-x", "--raw", "--type=3", "--name=%d" % number))
                     for number in (1, 2, 3))
        self.assertLessEqual(images, len(self.table[0][1]) // 5)
        if ENV["ARCH"] == "x86":
            sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                            "..", "bench"))
            import link_map
            weight = os.path.getsize(installer) - link_map.payload_length(installer)
            self.assertLessEqual(weight, int(ENV["STUB_LIMIT"]))


def masked_black(rows):
    """Opaque where alpha is, black elsewhere, alpha 0 everywhere: a bitmap
    drawn by its mask alone."""
    return [[(r, g, b, 0) if a else (0, 0, 0, 0) for r, g, b, a in row] for row in rows]


def wrestool(installer, *options):
    return subprocess.run(["wrestool", *options, installer], check=True, capture_output=True,
                          timeout=60).stdout


class Scopes(unittest.TestCase):
    """One template for both scopes: the scope lies in the package header and
    the manifest's execution level, and nowhere else."""

    LEVELS = {"machine": "requireAdministrator", "user": "asInvoker"}

    @classmethod
    def setUpClass(cls):
        cls.installers = {}
        for scope in (None, "machine", "user"):
            output = scratch("scopes", "%sSetup.exe" % (scope or "default"))
            options = ["--original-filename", "Setup.exe"]
            result = pack(output, *options, *(["--scope", scope] if scope else []))
            assert result.returncode == 0, result.stderr
            cls.installers[scope] = output

    def test_machine_is_the_default_byte_for_byte(self):
        self.assertEqual(read(self.installers[None]), read(self.installers["machine"]))

    def test_manifest_asks_for_the_scopes_execution_level(self):
        namespace = "{urn:schemas-microsoft-com:asm.v3}"
        manifests = {}
        for scope, level in self.LEVELS.items():
            with self.subTest(scope=scope):
                manifest = wrestool(self.installers[scope], "-x", "--raw", "--type=24",
                                    "--name=1").decode("utf-8")
                requested = ElementTree.fromstring(manifest).findall(
                    ".//%srequestedExecutionLevel" % namespace)
                self.assertEqual([(e.get("level"), e.get("uiAccess")) for e in requested],
                                 [(level, "false")], manifest)
                manifests[scope] = manifest
        self.assertEqual(manifests["machine"], read(ENV["MANIFEST"]).decode("utf-8"))
        self.assertEqual(manifests["user"],
                         manifests["machine"].replace('"requireAdministrator"', '"asInvoker"'))

    def test_the_scope_is_in_the_package_and_the_rest_is_the_templates(self):
        images = {scope: pefile.PE(self.installers[scope]) for scope in self.LEVELS}
        for scope, value in (("machine", 0), ("user", 1)):
            with self.subTest(scope=scope):
                pe = images[scope]
                self.assertEqual(pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum())
                package = pe.sections[-1].get_data()
                header = package_header.read(package)
                self.assertEqual(header["scope"], value)
                self.assertEqual(header["crc"], package_header.crc_of(package))
        for machine, user in zip(images["machine"].sections[:-1], images["user"].sections[:-1]):
            self.assertEqual(machine.get_data(), user.get_data(), machine.Name)

    def test_an_unknown_scope_is_a_usage_error(self):
        output = scratch("scopes", "unknown", "Setup.exe")
        result = pack(output, "--scope", "everyone")
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("--scope must be machine or user, not 'everyone'", result.stderr)
        self.assertEqual(os.listdir(os.path.dirname(output)), [])


class Start(unittest.TestCase):
    """What the installer starts the program with lies in the package header,
    under its CRC-32: "/install" by default, byte for byte as before the
    option existed; other arguments as given, empty ones too; or nothing."""

    def packed_header(self, name, *options):
        output = scratch("start", name + ".exe")
        result = pack(output, "--original-filename", "Setup.exe", *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        package = pefile.PE(output).sections[-1].get_data()
        header = package_header.read(package)
        self.assertEqual(header["crc"], package_header.crc_of(package))
        return read(output), header["texts"][2], header["start_options"]

    def test_the_header_holds_the_start(self):
        default = self.packed_header("default")
        self.assertEqual(default[1:], ("/install", 0))
        self.assertEqual(self.packed_header("install", "--start-arguments", "/install")[0],
                         default[0])
        for name, options, expected in (
                ("words", ["--start-arguments", "--lang=fran\u00e7ais \"a b\""],
                 ("--lang=fran\u00e7ais \"a b\"", 0)),
                ("dash", ["--start-arguments=--update"], ("--update", 0)),
                ("empty", ["--start-arguments="], ("", 0)),
                ("nothing", ["--no-start"], ("", 1))):
            with self.subTest(name=name):
                self.assertEqual(self.packed_header(name, *options)[1:], expected)

    def test_no_start_with_start_arguments_is_a_usage_error(self):
        output = scratch("start", "both", "Setup.exe")
        result = pack(output, "--no-start", "--start-arguments", "/install")
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("--no-start and --start-arguments exclude each other", result.stderr)
        self.assertEqual(os.listdir(os.path.dirname(output)), [])


class Compression(unittest.TestCase):
    """--compression and --filter: the choice, the template it needs, the
    header that records it."""

    def test_an_unknown_compression_or_filter_is_a_usage_error(self):
        for option, value, message in (("--compression", "bzip2", "deflate or lzma"),
                                       ("--filter", "arm", "x86, base64, x86,base64 or none"),
                                       ("--filter", "base64,x86", "x86, base64, x86,base64 or none")):
            output = scratch("compression", "unknown-" + option[2:], "Setup.exe")
            result = pack(output, option, value)
            self.assertEqual(result.returncode, 2, result.stderr)
            self.assertIn("%s must be %s, not '%s'" % (option, message, value), result.stderr)
            self.assertEqual(os.listdir(os.path.dirname(output)), [])

    def test_lzma_package_is_liblzmas_and_the_rest_is_the_same(self):
        """--compression lzma: the LZMA template, the header saying LZMA2 and
        its filters, a stream that liblzma and Python's base64 read back to
        the program (a program that carries a run of base64 text, as a
        JavaScript program carries its WebAssembly); the deflate installer's
        sections but the package are the same as ever."""
        blob = random.Random(3).randbytes(3000)
        program = read(ENV["PROGRAM"]) + b"\r\nconst wasm = '" + base64.b64encode(blob) + b"';\r\n"
        path = scratch("compression", "with-base64.exe")
        with open(path, "wb") as out:
            out.write(program)
        for filter_option, filters in (([], 3), (["--filter", "x86"], 1), (["--filter", "none"], 0),
                                       (["--filter", "base64"], 2)):
            output = scratch("compression", "lzma-%d" % filters, "Setup.exe")
            result = pack(output, "--compression", "lzma", *filter_option,
                          template=ENV["LZMA_TEMPLATE"], program=path)
            self.assertEqual(result.returncode, 0, result.stderr)
            header = package_header.read(pefile.PE(output).sections[-1].get_data())
            self.assertEqual((header["compression"], header["filter"], header["program_length"],
                              header["program_crc"]), (1, filters, len(program), zlib.crc32(program)))
            stream = header["stream"]
            runs = []
            if filters & 2:
                count, at = read_varint(stream, 0)
                for _ in range(count):
                    plain, at = read_varint(stream, at)
                    length, at = read_varint(stream, at)
                    runs.append((plain, length))
                stream = stream[at:]
                self.assertEqual(runs and runs[-1][1], len(blob))
            lzma_filters = ([{"id": lzma.FILTER_X86}] if filters & 1 else []) + [
                {"id": lzma.FILTER_LZMA2, "dict_size": (2 | (stream[0] & 1)) << (stream[0] // 2 + 11)}]
            decompressor = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=lzma_filters)
            decoded = decompressor.decompress(stream[1:])
            self.assertTrue(decompressor.eof and not decompressor.unused_data)
            written, at = b"", 0
            for plain, length in runs:
                written += decoded[at:at + plain] + base64.b64encode(decoded[at + plain:at + plain + length])
                at += plain + length
            self.assertEqual(written + decoded[at:], program)


def read_varint(data, at):
    value, shift = 0, 0
    while True:
        value |= (data[at] & 0x7F) << shift
        shift += 7
        at += 1
        if data[at - 1] < 0x80:
            return value, at

if __name__ == "__main__":
    case = sys.argv[1]
    suite = unittest.defaultTestLoader.loadTestsFromName(case, sys.modules[__name__])
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
