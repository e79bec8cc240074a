"""Stub weight: the installer less the payload it carries, as shipped (PE32),
where every byte of it comes from, and the whole installer against NSIS's
for the same payload."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import benchlib  # noqa: E402
import link_map  # noqa: E402
import nsis_installer  # noqa: E402
from benchlib import kib, thousands  # noqa: E402

TARGET_STUB = 48 * 1024
TARGET_OF_NSIS_ZLIB = 0.93
OBJDUMP = "i686-w64-mingw32-objdump"


def installers():
    sample = benchlib.windows_installer("i686", "sample")
    corpus = benchlib.windows_installer("i686", "wined3d", payload=benchlib.wined3d())
    return {"sample application": (sample, sample.tree / "sample-application" / "Tessaline.exe"),
            "wined3d.dll": (corpus, benchlib.wined3d())}


def nsis_builds(payloads):
    folder = benchlib.WORK / "nsis"
    builds = {}
    for label, payload in payloads.items():
        for compressor in ("zlib", "lzma"):
            out = folder / f"{payload.stem}-{compressor}-x86.exe"
            builds[label, compressor] = nsis_installer.make(payload, compressor, "x86", out)
    return builds


def breakdown_table(installer):
    parts = link_map.breakdown(installer.path, installer.link_map, installer.payload_length,
                               OBJDUMP)
    assert sum(parts.values()) == installer.stub, "the breakdown must add up to the stub"
    lines = ["| part of the stub | bytes | share |", "|---|---:|---:|"]
    for name, size in parts.most_common():
        lines.append(f"| {name} | {thousands(size)} | {size / installer.stub:.1%} |")
    lines.append(f"| **stub** | **{thousands(installer.stub)}** | 100% |")
    return lines, parts


def measure():
    built = installers()
    builds = nsis_builds({label: payload for label, (_, payload) in built.items()})
    sizes = ["| payload | installer | total bytes | payload bytes | stub bytes | stub |",
             "|---|---|---:|---:|---:|---:|"]
    for label, (ours, payload) in built.items():
        sizes.append(f"| {label} ({thousands(payload.stat().st_size)}) | this stub (PE32) | "
                     f"{thousands(ours.size)} | {thousands(ours.payload_length)} | "
                     f"{thousands(ours.stub)} | {kib(ours.stub)} |")
        for compressor in ("zlib", "lzma"):
            nsis = builds[label, compressor]
            sizes.append(f"| {label} | NSIS {compressor} (x86) | {thousands(nsis.size)} | "
                         f"{thousands(nsis.size - nsis.stub)} | {thousands(nsis.stub)} | "
                         f"{kib(nsis.stub)} |")
    shipped, _ = built["sample application"]
    table, parts = breakdown_table(shipped)
    corpus, _ = built["wined3d.dll"]
    of_nsis = corpus.size / builds["wined3d.dll", "zlib"].size
    of_lzma = corpus.size / builds["wined3d.dll", "lzma"].size
    zlib_share = sum(v for k, v in parts.items() if "zlib" in k)
    startup_share = sum(v for k, v in parts.items() if "start-up" in k)
    lines = [
        "The stub is the installer's size less `PayloadLength`: the bytes every installer "
        "carries whatever it installs. NSIS's stub share is the size of the executable "
        "header that makensis reports; the rest of its installer is the compressed payload "
        "and its script.",
        "",
        *sizes,
        "",
        f"Whole installer for wined3d.dll: **{of_nsis:.1%}** of NSIS's zlib installer "
        f"(target at most {TARGET_OF_NSIS_ZLIB:.0%}: "
        f"{'met' if of_nsis <= TARGET_OF_NSIS_ZLIB else 'missed'}); {of_lzma:.1%} of NSIS's "
        "lzma installer, a format this stub does not speak.",
        "",
        f"Where the {thousands(shipped.stub)} bytes of the shipped stub (PE32, sample "
        "application) come from, read from the linker's map "
        f"(`{shipped.link_map.relative_to(benchlib.ROOT)}`) and the image's section table:",
        "",
        *table,
        "",
        f"Target: at most {kib(TARGET_STUB)}: **{kib(shipped.stub)}**, "
        f"{'met' if shipped.stub <= TARGET_STUB else 'missed'}. zlib's objects and their "
        f"unwind tables are {kib(zlib_share)} and the C runtime's start-up "
        f"{kib(startup_share)} of it.",
    ]
    headlines = [
        f"stub (PE32): {kib(shipped.stub)} (NSIS zlib stub: "
        f"{kib(builds['sample application', 'zlib'].stub)})",
        f"installer for the 2.6 MB DLL: {of_nsis:.1%} of NSIS zlib's",
    ]
    return benchlib.Section("Stub weight", "\n".join(lines), headlines)


if __name__ == "__main__":
    print(measure().markdown)
