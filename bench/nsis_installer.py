"""NSIS, the comparison: a silent installer of Debian's makensis doing the
stub's job (bench/nsis/Installer.nsi), for sizes and install times."""

import dataclasses
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import benchlib  # noqa: E402

SCRIPT = benchlib.ROOT / "bench" / "nsis" / "Installer.nsi"
STUBS = Path("/usr/share/nsis/Stubs")
MAKENSIS_SECONDS = 300


@dataclasses.dataclass
class NsisInstaller:
    path: Path
    size: int  # the whole installer
    stub: int  # its executable header, as makensis wrote it (the stub's share)
    stub_file: int  # the stub makensis started from, in /usr/share/nsis/Stubs

    @property
    def added(self):
        """What NSIS adds for the payload and the script."""
        return self.size - self.stub


def stub_file(compressor, arch):
    return STUBS / f"{compressor}-{arch}-unicode"


def make(payload, compressor, arch, out):
    """Builds the installer of PAYLOAD with COMPRESSOR ("zlib" or "lzma")
    for ARCH ("x86" or "amd64") as OUT."""
    out = Path(out).resolve()
    out.parent.mkdir(parents=True, exist_ok=True)
    # -NOCONFIG: the machine's nsisconf.nsh must not change what we measure.
    # -V3: quiet, but still the summary with the header's size.
    summary = benchlib.run(
        ["makensis", "-NOCONFIG", "-V3", f"-DARCH={arch}", f"-DCOMPRESSOR={compressor}",
         f"-DPAYLOAD={Path(payload).resolve()}", f"-DOUTFILE={out}", SCRIPT],
        timeout=MAKENSIS_SECONDS)
    header = re.search(r"EXE header size:\s+(\d+) / (\d+) bytes", summary)
    if not header:
        raise SystemExit(f"bench: makensis gave no header size for {out}:\n{summary}")
    return NsisInstaller(out, out.stat().st_size, int(header.group(1)),
                         stub_file(compressor, arch).stat().st_size)


def wined3d_installers():
    """The four installers of the reference payload: x86 and amd64, zlib and lzma."""
    payload = benchlib.wined3d()
    folder = benchlib.WORK / "nsis"
    return {(arch, compressor): make(payload, compressor, arch,
                                     folder / f"wined3d-{arch}-{compressor}.exe")
            for arch in ("x86", "amd64") for compressor in ("zlib", "lzma")}


def main():
    payload = benchlib.wined3d()
    print(f"payload: {payload.name}, {benchlib.thousands(payload.stat().st_size)} bytes")
    print("| target | compressor | installer | stub's share | stub file | payload and script |")
    print("|---|---|---:|---:|---:|---:|")
    for (arch, compressor), installer in wined3d_installers().items():
        print(f"| {arch}-unicode | {compressor} | {benchlib.thousands(installer.size)} "
              f"| {benchlib.thousands(installer.stub)} | {benchlib.thousands(installer.stub_file)} "
              f"| {benchlib.thousands(installer.added)} |")


if __name__ == "__main__":
    main()
