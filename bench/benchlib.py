"""What every measurement of bench/run shares: where things live, how the
build trees are made, and the corpus of real Windows executables.

Every build tree and scratch file lives under build/bench/, so a run leaves
the repository's own trees alone and a second run reuses what the first made.
"""

import dataclasses
import functools
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import link_map  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
# TESSALINE_BENCH_WORK moves it, so that two runs never share a tree.
WORK = Path(os.environ.get("TESSALINE_BENCH_WORK", ROOT / "build" / "bench")).resolve()

# Debian's wine32 package: real 32-bit Windows DLLs that nobody here wrote.
WINE32_DLLS = Path("/usr/lib/i386-linux-gnu/wine/i386-windows")
CORPUS_FILES = 8  # the largest DLLs, by size before stripping
SCALING_SIZES_MB = (1, 4, 16, 64)


@dataclasses.dataclass
class Section:
    """One part of the report: its markdown, and the lines worth quoting."""

    title: str
    markdown: str
    headlines: list


def say(*words):
    print("bench:", *words, file=sys.stderr, flush=True)


def run(command, **options):
    """Runs a command, failing loudly, and gives its standard output."""
    options.setdefault("check", True)
    options.setdefault("stdout", subprocess.PIPE)
    options.setdefault("text", True)
    return subprocess.run([str(part) for part in command], **options).stdout


def native_tree(*targets):
    """An optimised native build without sanitizers, for honest timings."""
    tree = WORK / "native"
    if not (tree / "CMakeCache.txt").exists():
        run(["cmake", "-S", ROOT, "-B", tree, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
             "-DTESSALINE_SANITIZE=OFF"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", tree, "--target", *targets], stdout=subprocess.DEVNULL)
    return tree


@functools.lru_cache(maxsize=None)
def packer():
    """Built once per run, so that timing it never includes a build."""
    return native_tree("tessaline-pack") / "packer" / "tessaline-pack"


@dataclasses.dataclass
class Installer:
    path: Path
    payload_length: int  # the compressed bytes its package carries
    link_map: Path  # the stub template's
    tree: Path

    @property
    def size(self):
        return self.path.stat().st_size

    @property
    def stub(self):
        return self.size - self.payload_length


def windows_installer(arch, tag, payload=None, targets=()):
    """Builds the installer for "i686" (PE32, as shipped) or "x86_64", with
    PAYLOAD packed in (the sample application when None)."""
    tree = WORK / f"windows-{arch}-{tag}"
    if not (tree / "CMakeCache.txt").exists():
        run(["cmake", "-S", ROOT, "-B", tree, "-G", "Ninja",
             f"-DCMAKE_TOOLCHAIN_FILE={ROOT}/cmake/mingw-{arch}.cmake",
             "-DCMAKE_BUILD_TYPE=MinSizeRel", f"-DTESSALINE_PAYLOAD={payload or ''}"],
            stdout=subprocess.DEVNULL)
    run(["cmake", "--build", tree, "--target", "installer", *targets], stdout=subprocess.DEVNULL)
    exe = tree / "install" / "TessalineSetup.exe"
    template = "TessalineStub-%s.map" % ("x86" if arch == "i686" else "x64")
    return Installer(exe, link_map.payload_length(exe), tree / "install" / template, tree)


def corpus():
    """Stripped copies of the largest DLLs of the wine32 package, largest
    first. Stripped with MinGW's strip, as a vendor ships them; -p keeps the
    original time stamp, which strip would otherwise set to now, so that every
    run measures the same bytes."""
    folder = WORK / "corpus"
    folder.mkdir(parents=True, exist_ok=True)
    sources = sorted(WINE32_DLLS.glob("*.dll"), key=lambda p: p.stat().st_size, reverse=True)
    if len(sources) < CORPUS_FILES:
        raise SystemExit(f"bench: too few DLLs in {WINE32_DLLS}; is wine32:i386 installed?")
    files = []
    for source in sources[:CORPUS_FILES]:
        target = folder / source.name
        # -p gives the copy its source's time, so a changed source shows.
        if not target.exists() or target.stat().st_mtime != source.stat().st_mtime:
            run(["i686-w64-mingw32-strip", "-p", "-o", target, source])
        files.append(target)
    return sorted(files, key=lambda p: p.stat().st_size, reverse=True)


def wined3d():
    """The corpus file that inflates from about 1.0 MB to about 2.6 MB, like
    the payload the stub was designed for."""
    corpus()
    return WORK / "corpus" / "wined3d.dll"


def concatenated(megabytes):
    """About MEGABYTES of corpus files end to end, cut to exactly that size."""
    target = WORK / "corpus" / f"concatenated-{megabytes}MB.bin"
    size = megabytes << 20
    if target.exists() and target.stat().st_size == size:
        return target
    parts = corpus()
    with open(target, "wb") as out:
        written = 0
        while written < size:
            for part in parts:
                chunk = part.read_bytes()[: size - written]
                out.write(chunk)
                written += len(chunk)
                if written == size:
                    break
    return target


def version_of(command, pattern=r"(\d+(\.\d+)+)"):
    try:
        text = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True).stdout
    except OSError:
        return "missing"
    found = re.search(pattern, text)
    return found.group(1) if found else text.strip().splitlines()[0]


def package_version(package):
    return run(["dpkg-query", "-W", "-f=${Version}", package], check=False) or "missing"


def kib(count):
    return f"{count / 1024:.1f} KiB"


def thousands(count):
    return f"{count:,}"


def clean_copy(source, target):
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(source, target)
    os.chmod(target, 0o755)
    return target


def raw_deflate(source):
    """SOURCE as the packer compresses it (raw deflate, libdeflate level 12),
    in a file beside it, made once."""
    import ctypes

    target = source.with_name(source.name + ".deflate")
    if target.exists() and target.stat().st_mtime >= source.stat().st_mtime:
        return target
    library = ctypes.CDLL("libdeflate.so.0")
    library.libdeflate_alloc_compressor.restype = ctypes.c_void_p
    library.libdeflate_alloc_compressor.argtypes = [ctypes.c_int]
    library.libdeflate_deflate_compress_bound.restype = ctypes.c_size_t
    library.libdeflate_deflate_compress_bound.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
    library.libdeflate_deflate_compress.restype = ctypes.c_size_t
    library.libdeflate_deflate_compress.argtypes = [
        ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t]
    library.libdeflate_free_compressor.argtypes = [ctypes.c_void_p]
    data = source.read_bytes()
    compressor = library.libdeflate_alloc_compressor(12)
    bound = library.libdeflate_deflate_compress_bound(compressor, len(data))
    out = ctypes.create_string_buffer(bound)
    size = library.libdeflate_deflate_compress(compressor, data, len(data), out, bound)
    library.libdeflate_free_compressor(compressor)
    if size == 0:
        raise SystemExit(f"bench: libdeflate could not compress {source}")
    target.write_bytes(out.raw[:size])
    return target
