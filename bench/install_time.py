"""Whole install under Wine: the stub against NSIS, first install, wall time
of the whole Wine process, with a payload that inflates like the one the
stub was designed for."""

import os
import select
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import benchlib  # noqa: E402
import nsis_installer  # noqa: E402

TITLE = "Whole install under Wine"
RUNS = 12
RUN_SECONDS = 60
PREFIX_SECONDS = 300  # making the prefix takes about 15 s
SETTLE_SECONDS = 10
WINE_RUN = benchlib.ROOT / "tools" / "wine-run"
WINESERVER = Path("/usr/lib/wine/wineserver64")
SCRATCH = benchlib.WORK / "install-timing"
PREFIX = benchlib.WORK / "wine-prefix"
INSTALL_FOLDER = PREFIX / "drive_c" / "Program Files" / "Tessaline"
INSTALLED = INSTALL_FOLDER / "Tessaline.exe"


def quit_at_once():
    """The stand-in application, built in the 64-bit tree of the sample."""
    sample = benchlib.windows_installer("x86_64", "sample", targets=("quit_at_once",))
    return sample.tree / "bench" / "install-timing" / "QuitAtOnce.exe"


def timing_payload(application):
    """APPLICATION with the reference DLL appended as an overlay: it still
    starts and ends at once, and it compresses like the 2.6 MB DLL. Rewritten
    only when its bytes change, so that the installer tree is not rebuilt."""
    data = application.read_bytes() + benchlib.wined3d().read_bytes()
    target = SCRATCH / "QuitAtOnceWithOverlay.exe"
    if not target.exists() or target.read_bytes() != data:
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
    return target


def wine_environment():
    return dict(os.environ, TESSALINE_WINEPREFIX=str(PREFIX))


def image_name(pid):
    """The Windows file name a process of our prefix runs, or None for
    processes of other prefixes and those that are gone."""
    try:
        environment = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
        if f"WINEPREFIX={PREFIX}".encode() not in environment:
            return None
        command = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0].decode(errors="replace")
    except OSError:
        return None
    return command.replace("\\", "/").rsplit("/", 1)[-1].lower()


def running(names):
    wanted = {name.lower() for name in names}
    return [pid for pid in os.listdir("/proc") if pid.isdigit() and image_name(pid) in wanted]


def wait_until_gone(names):
    deadline = time.monotonic() + SETTLE_SECONDS
    while running(names):
        if time.monotonic() > deadline:
            raise SystemExit(f"bench: {', '.join(names)} still running after {SETTLE_SECONDS} s")
        time.sleep(0.02)


def timed_run(program):
    """Wall time in ms of one Wine process, from its start to its exit."""
    started = time.perf_counter()
    process = subprocess.Popen([str(WINE_RUN), str(program)], env=wine_environment(),
                               cwd=SCRATCH, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # A pidfd tells the exit the moment it happens; waiting with subprocess's
    # timeout polls, in steps of up to 50 ms, which would show in the times.
    exited = os.pidfd_open(process.pid)
    try:
        ended = select.select([exited], [], [], RUN_SECONDS)[0]
    finally:
        os.close(exited)
    elapsed = (time.perf_counter() - started) * 1000
    if not ended:
        process.kill()
        process.wait()
        raise SystemExit(f"bench: {program.name} did not end within {RUN_SECONDS} s")
    if process.wait() != 0:
        raise SystemExit(f"bench: {program.name} ended with exit code {process.returncode}")
    return elapsed


def first_install(installer, payload_bytes):
    """One timed install into an empty program-files folder with no copy
    running. Gives the time and whether the installer's process was still
    alive when Wine returned."""
    wait_until_gone(["Tessaline.exe"])
    shutil.rmtree(INSTALL_FOLDER, ignore_errors=True)
    if INSTALL_FOLDER.exists():
        raise SystemExit(f"bench: could not delete {INSTALL_FOLDER}")
    elapsed = timed_run(installer)
    lingered = bool(running([installer.name]))
    if not INSTALLED.is_file() or INSTALLED.read_bytes() != payload_bytes:
        raise SystemExit(f"bench: {installer.name} did not install the payload as {INSTALLED}")
    wait_until_gone([installer.name, "Tessaline.exe"])
    return elapsed, lingered


def make_prefix():
    benchlib.say("install time: Wine prefix", PREFIX)
    SCRATCH.mkdir(parents=True, exist_ok=True)
    subprocess.run([str(WINE_RUN), "cmd", "/c", "exit"], env=wine_environment(), cwd=SCRATCH,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=PREFIX_SECONDS, check=True)


def stop_wineserver():
    subprocess.run([str(WINESERVER), "-k"], env=dict(os.environ, WINEPREFIX=str(PREFIX)),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=30, check=False)


def measure_runs(stub, nsis, application, payload_bytes):
    """Alternates the three programs run by run, so that a change in the
    machine's load falls on all of them alike; the first round is a warm-up."""
    times = {"stub": [], "nsis": [], "alone": []}
    lingering = {"stub": 0, "nsis": 0}
    for round_number in range(RUNS + 1):
        results = {"stub": first_install(stub, payload_bytes),
                   "nsis": first_install(nsis, payload_bytes),
                   "alone": (timed_run(application), False)}
        wait_until_gone([application.name])
        if round_number == 0:
            continue
        for key, (elapsed, lingered) in results.items():
            times[key].append(elapsed)
            if lingered:
                lingering[key] += 1
        benchlib.say(f"install time: round {round_number}/{RUNS}:",
                     ", ".join(f"{key} {results[key][0]:.0f} ms" for key in times))
    return times, lingering


def row(name, size, samples):
    return (f"| {name} | {benchlib.thousands(size)} | {statistics.median(samples):.0f} "
            f"| {min(samples):.0f} | {max(samples):.0f} |")


def report(stub, nsis, application, payload, times, lingering):
    stub_median = statistics.median(times["stub"])
    nsis_median = statistics.median(times["nsis"])
    alone_median = statistics.median(times["alone"])
    ratio = stub_median / nsis_median
    own_stub = stub_median - alone_median
    own_nsis = nsis_median - alone_median
    verdict = "met" if ratio <= 1 else "missed"
    lines = [
        "First install of the 64-bit builds under Wine (wine64, one warm prefix, "
        "null graphics driver): wall time of the Wine process from start to exit, "
        "through `tools/wine-run`, with the prefix's `Program Files\\Tessaline` deleted "
        "before each run and no copy running. Each run is checked: `Tessaline.exe` must "
        "hold exactly the payload's bytes.",
        "",
        "32-bit Wine can't run on this machine (its kernel can't execute 32-bit Linux "
        "programs), so the shipped PE32 stub and NSIS's x86 installer can't be timed here: "
        "both 64-bit builds are timed instead (same sources, same payload): our x86_64 "
        "stub and NSIS 3.08's amd64-unicode stub with zlib.",
        "",
        f"Payload: `QuitAtOnce.exe` with `wined3d.dll` appended as an overlay, "
        f"{benchlib.thousands(payload.stat().st_size)} bytes; it compresses like the "
        "2.6 MB DLL and, started with `/install`, ends at once.",
        "",
        "| installer | size (bytes) | median (ms) | min (ms) | max (ms) |",
        "|---|---:|---:|---:|---:|",
        row("Tessaline stub, x86_64", stub.size, times["stub"]),
        row("NSIS 3.08, amd64-unicode, zlib", nsis.size, times["nsis"]),
        row("`QuitAtOnce.exe` alone (Wine's process start)", application.stat().st_size,
            times["alone"]),
        "",
        f"Runs: {RUNS} of each, alternating stub, NSIS, `QuitAtOnce.exe`, after one "
        "untimed warm-up round.",
        "",
        f"Ratio stub / NSIS of the medians: **{ratio:.2f}**. "
        f"Target: first install no slower than NSIS's (ratio ≤ 1): {verdict}.",
        "",
        f"Wine's own process start (a program that ends at once) takes {alone_median:.0f} ms "
        f"of each run; above that, the stub's install takes {own_stub:.0f} ms and NSIS's "
        f"{own_nsis:.0f} ms.",
        "",
        f"Installer processes still alive when Wine returned: stub {lingering['stub']}, "
        f"NSIS {lingering['nsis']} of {RUNS}.",
    ]
    headlines = [
        f"First install under Wine (x64, 2.6 MB payload): stub {stub_median:.0f} ms, "
        f"NSIS {nsis_median:.0f} ms (median of {RUNS}), ratio {ratio:.2f}, target ≤ 1 {verdict}",
        f"Of which Wine's process start: {alone_median:.0f} ms; installers' own share: "
        f"stub {own_stub:.0f} ms, NSIS {own_nsis:.0f} ms",
    ]
    return benchlib.Section(TITLE, "\n".join(lines) + "\n", headlines)


def measure():
    application = quit_at_once()
    payload = timing_payload(application)
    benchlib.say("install time: building the installers")
    stub = benchlib.windows_installer("x86_64", "timing", payload=payload)
    nsis = nsis_installer.make(payload, "zlib", "amd64", SCRATCH / "NsisSetup.exe")
    make_prefix()
    try:
        times, lingering = measure_runs(stub.path, nsis.path, application,
                                        payload.read_bytes())
    finally:
        stop_wineserver()
    return report(stub, nsis, application, payload, times, lingering)


if __name__ == "__main__":
    print(measure().markdown)
