"""Packaging time: the packer filling the PE32 template against makensis
(zlib) building its installer of the same program, side by side in the same
run, for a 3 MB and a 21 MB program; the sizes of both installers; where the
packer's time goes; and what more cores would give, estimated from the
processor time of each compressed piece."""

import ctypes
import ctypes.util
import os
import re
import resource
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import benchlib  # noqa: E402
import nsis_installer  # noqa: E402
from benchlib import thousands  # noqa: E402

ROUNDS = 7
TARGET_OF_NSIS_ZLIB = 0.92
NOTEPAD = benchlib.WINE32_DLLS / "notepad.exe"
LEVEL = 12


def programs():
    """Wine's notepad.exe with a stripped 2.6 MB DLL appended (3,079,550
    bytes), and with 20 MiB of stripped DLLs appended (about 21 MB)."""
    folder = benchlib.WORK / "packaging"
    folder.mkdir(parents=True, exist_ok=True)
    made = {}
    for label, tail in (("3 MB", benchlib.wined3d()), ("21 MB", benchlib.concatenated(20))):
        target = folder / f"program-{label.replace(' ', '')}.exe"
        data = NOTEPAD.read_bytes() + Path(tail).read_bytes()
        if not target.exists() or target.read_bytes() != data:
            target.write_bytes(data)
        made[label] = target
    return made


def template():
    """The PE32 template and the build's icon, built once."""
    tree = benchlib.windows_installer("i686", "sample",
                                      targets=("installer_template", "installer_icon")).tree
    return tree / "install" / "TessalineStub-x86.exe", tree / "resources" / "InstallerIcon.ico"


def timed(command):
    """(wall seconds, processor seconds of the process and its threads)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=600)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def single_member_size(program):
    """The program as one gzip member at the same level: what pieces cost."""
    library = ctypes.CDLL(ctypes.util.find_library("deflate") or "libdeflate.so.0")
    library.libdeflate_alloc_compressor.restype = ctypes.c_void_p
    library.libdeflate_gzip_compress_bound.restype = ctypes.c_size_t
    library.libdeflate_gzip_compress.restype = ctypes.c_size_t
    library.libdeflate_gzip_compress_bound.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
    library.libdeflate_gzip_compress.argtypes = [ctypes.c_void_p, ctypes.c_char_p,
                                                 ctypes.c_size_t, ctypes.c_void_p,
                                                 ctypes.c_size_t]
    library.libdeflate_free_compressor.argtypes = [ctypes.c_void_p]
    compressor = library.libdeflate_alloc_compressor(LEVEL)
    data = program.read_bytes()
    bound = library.libdeflate_gzip_compress_bound(compressor, len(data))
    out = ctypes.create_string_buffer(bound)
    size = library.libdeflate_gzip_compress(compressor, data, len(data), out, bound)
    library.libdeflate_free_compressor(compressor)
    return size


def stream_steps(packer, program, scratch):
    """Medians over the rounds of the packer's own account of a stream-only
    run: read, compress, check, write (ms) and each piece's processor ms."""
    runs = []
    for _ in range(ROUNDS):
        result = subprocess.run([packer, "--stream-only", program, scratch / "stream.gz"],
                                check=True, capture_output=True, text=True, timeout=600)
        steps = {k: float(v) for k, v in re.findall(r"(\w+) ([\d.]+) ms", result.stderr)}
        steps["pieces"] = [float(p) for p in result.stderr.split("pieces (ms):")[1].split()]
        runs.append(steps)
    median = {k: statistics.median(r[k] for r in runs) for k in ("read", "compress", "check",
                                                                   "write")}
    median["pieces"] = [statistics.median(r["pieces"][i] for r in runs)
                        for i in range(len(runs[0]["pieces"]))]
    return median


def makespan(pieces, cores):
    """The pieces, in order, each to the core that comes free first."""
    free = [0.0] * cores
    for piece in pieces:
        free[free.index(min(free))] += piece
    return max(free)


def measure():
    packer = benchlib.packer()
    stub, icon = template()
    scratch = benchlib.WORK / "packaging"
    rows, headlines, notes = [], [], []
    load_before = os.getloadavg()[0]
    for label, program in programs().items():
        benchlib.say(f"packaging time: {label}")
        ours_out = scratch / f"ours-{label.replace(' ', '')}.exe"
        nsis_out = scratch / f"nsis-{label.replace(' ', '')}.exe"
        ours_command = [packer, "--template", stub, "--arch", "x86", "--name", "Tessaline",
                        "--icon", icon, program, ours_out]
        nsis_command = ["makensis", "-NOCONFIG", "-V1", "-DARCH=x86", "-DCOMPRESSOR=zlib",
                        f"-DPAYLOAD={program}", f"-DOUTFILE={nsis_out}",
                        nsis_installer.SCRIPT]
        ours, theirs = [], []
        # Side by side, alternating, so that both see the same machine.
        for _ in range(ROUNDS):
            ours.append(timed(ours_command))
            theirs.append(timed(nsis_command))
        ours_wall = statistics.median(w for w, _ in ours)
        ours_cpu = statistics.median(c for _, c in ours)
        nsis_wall = statistics.median(w for w, _ in theirs)
        nsis_cpu = statistics.median(c for _, c in theirs)
        ours_size, nsis_size = ours_out.stat().st_size, nsis_out.stat().st_size
        steps = stream_steps(packer, program, scratch)
        single = single_member_size(program)
        stream = (scratch / "stream.gz").stat().st_size
        rows.append(
            f"| {label} ({thousands(program.stat().st_size)} B) | {ours_wall:.2f} s "
            f"({ours_cpu:.2f} s CPU) | {nsis_wall:.2f} s ({nsis_cpu:.2f} s CPU) | "
            f"{ours_wall / nsis_wall:.2f} | {thousands(ours_size)} | {thousands(nsis_size)} | "
            f"{100.0 * ours_size / nsis_size:.1f}% |")
        pieces = steps["pieces"]
        serial = steps["read"] + steps["check"] + steps["write"]
        rest = ours_wall * 1000 - steps["read"] - steps["compress"] - steps["check"] - \
            steps["write"]
        estimates = ", ".join(
            f"{cores} cores {(serial + makespan(pieces, cores)) / 1000:.2f} s"
            for cores in (1, 2, 8, 16))
        notes.append(
            f"- {label}: {len(pieces)} pieces of 512 KiB, {sum(pieces):.0f} ms of processor "
            f"time in all (median piece {statistics.median(pieces):.0f} ms); compressing took "
            f"{steps['compress']:.0f} ms of wall time here, reading the program "
            f"{steps['read']:.0f} ms, inflating it back to check it {steps['check']:.0f} ms, "
            f"writing {steps['write']:.0f} ms, and the rest of a whole run (start, template, "
            f"resources, the image's headers and checksum, the installer's write) about "
            f"{max(rest, 0):.0f} ms. The pieces cost {thousands(stream - single)} bytes "
            f"({100.0 * (stream - single) / single:.2f}%) against one member of the whole "
            f"program. Estimated from the pieces' processor times, on an otherwise idle "
            f"machine: {estimates}.")
        headlines.append(
            f"Packaging a {label} program: {ours_wall:.2f} s against makensis's "
            f"{nsis_wall:.2f} s (zlib, same run; {ours_wall / nsis_wall:.2f} x), the "
            f"installer {100.0 * ours_size / nsis_size:.1f}% of NSIS's zlib installer")
    lines = [
        "The packer (`tessaline-pack`, native, built optimised) fills the PE32 template "
        "with the program, the names and the resources and writes the installer; makensis "
        "builds its zlib installer of the same program from `bench/nsis/Installer.nsi`. "
        f"Each ran {ROUNDS} times, alternating with the other; medians of wall time, with "
        "the processor time of the process and its threads. Both programs are Wine's "
        "`notepad.exe` with stripped DLLs appended: the 2.6 MB `wined3d.dll` (3 MB), and "
        f"20 MiB of the corpus (21 MB). The installer's target: at most "
        f"{TARGET_OF_NSIS_ZLIB:.0%} of NSIS's zlib installer's size.",
        "",
        "| program | packer | makensis (zlib) | packer / makensis | installer | NSIS zlib "
        "installer | of NSIS's size |",
        "|---|---:|---:|---:|---:|---:|---:|",
        *rows,
        "",
        "Where the packer's time goes (from its `--stream-only` account, medians of "
        f"{ROUNDS} runs):",
        "",
        *notes,
        "",
        f"This machine has {os.cpu_count()} cores; its load average (1 minute) was "
        f"{load_before:.1f} when this section started and {os.getloadavg()[0]:.1f} when it "
        "ended. Where other work holds the cores, the packer's threads wait for them and its "
        "wall time follows its processor time, which is then what decides against makensis. "
        f"libdeflate's level {LEVEL} is the "
        "strongest and the slowest; a piece takes as long on any number of cores, so the "
        "estimates are the longest core's share of the pieces plus reading, checking and "
        "writing, which stay on one core.",
    ]
    return benchlib.Section("Packaging time", "\n".join(lines), headlines)
