#!/usr/bin/env python3
"""Checks the form of a built installer: a Windows GUI program of the expected
machine type, movable (relocations and DYNAMIC_BASE) and with NX_COMPAT, that
imports only system DLLs, binding the shell's folder creation by its ordinal,
165, with one import descriptor per DLL.

usage: check_installer_image.py OBJDUMP INSTALLER i386|x86-64
"""
import re
import subprocess
import sys

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "shell32.dll", "shlwapi.dll", "user32.dll"}


def main():
    objdump, installer, machine = sys.argv[1:4]
    headers = subprocess.run([objdump, "-p", "-f", installer], check=True, capture_output=True,
                             text=True).stdout
    problems = []
    expected_format = {"i386": "pei-i386", "x86-64": "pei-x86-64"}[machine]
    if "file format " + expected_format not in headers:
        problems.append("not a %s image" % expected_format)
    if not re.search(r"^Subsystem\s+00000002\s", headers, re.M):
        problems.append("not a program of the Windows GUI subsystem")

    # Address space layout randomisation needs the flag and the relocations
    # to move the image; data execution prevention needs its flag. Trimming
    # the image must keep all three (and high-entropy addresses on x64).
    characteristics = re.search(r"^DllCharacteristics\s+([0-9a-f]+)", headers, re.M)
    flags = int(characteristics.group(1), 16) if characteristics else 0
    wanted = {"DYNAMIC_BASE": 0x40, "NX_COMPAT": 0x100}
    if machine == "x86-64":
        wanted["HIGH_ENTROPY_VA"] = 0x20
    for name, bit in wanted.items():
        if not flags & bit:
            problems.append("DllCharacteristics lacks " + name)
    relocations = re.search(r"^Entry 5 [0-9a-f]+ ([0-9a-f]+) Base Relocation Directory", headers,
                            re.M)
    if not relocations or int(relocations.group(1), 16) == 0:
        problems.append("no base relocations, so the image can't be moved")

    imports = {}
    current = None
    for line in headers.splitlines():
        named = re.match(r"\s*DLL Name: (\S+)", line)
        if named:
            current = named.group(1).lower()
            imports.setdefault(current, [])
        elif current and re.match(r"\s+[0-9a-f]+\s+\d+", line):
            imports[current].append(line.split())
    descriptors = [name.lower() for name in re.findall(r"^\s*DLL Name: (\S+)", headers, re.M)]
    doubled = sorted({name for name in descriptors if descriptors.count(name) > 1})
    if doubled:
        problems.append("more than one import descriptor for " + ", ".join(doubled))
    foreign = sorted(set(imports) - SYSTEM_DLLS)
    if foreign:
        problems.append("imports DLLs that are not the system's: " + ", ".join(foreign))
    # An import by ordinal has the top bit of its entry set and the ordinal
    # in the low 16 bits.
    by_ordinal = [entry for entry in imports.get("shell32.dll", []) if entry[-1] == "<none>" and
                  int(entry[0], 16) >> (len(entry[0]) * 4 - 1) == 1 and
                  int(entry[0], 16) & 0xFFFF == 165]
    if not by_ordinal:
        problems.append("shell32 ordinal 165 is not imported by ordinal")
    named_create = [entry for entry in imports.get("shell32.dll", []) if "SHCreateDirectory" in
                    " ".join(entry)]
    if named_create:
        problems.append("SHCreateDirectory is imported by name")

    for problem in problems:
        print("%s: %s" % (installer, problem))
    if not problems:
        print("%s: %s GUI program importing only %s" % (installer, expected_format,
                                                        ", ".join(sorted(imports))))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
