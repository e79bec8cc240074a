"""The installer lets a running copy's DDE replies through its message filter
while it asks that copy to close, and only those, only for as long as the
request needs; and it starts DDE as a client only.

Wine has no integrity levels, so the filter changes nothing here and no
reply could be lost: what this shows is the calls the installer makes, from
a trace of Wine's relay of user32 (WINEDEBUG=+relay restricted to the
functions below), around a request to a real running copy.

    check_reply_filter.py WINE_RUN INSTALLER SAMPLE_APPLICATION PROGRAM_FILES APP_NAME EXE_NAME

PROGRAM_FILES is the program-files folder's name in the prefix for the
installer's width ("Program Files (x86)" for PE32). Run in the build tree,
whose prefix tools/wine-run uses."""

import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

WM_DDE_ACK = 0x3E4
WM_DDE_TERMINATE = 0x3E1
ALLOW = 1  # MSGFLT_ADD for the process, MSGFLT_ALLOW for a window
DISALLOW = 2  # MSGFLT_REMOVE
APPCMD_CLIENTONLY = 0x10
TRACED = ["ChangeWindowMessageFilter", "ChangeWindowMessageFilterEx", "DdeConnect",
          "DdeClientTransaction", "DdeInitializeW"]
CALL = re.compile(r"^([0-9a-f]+):Call user32\.(\w+)\(([^)]*)\)")


def fail(message):
    print(f"FAILED: {message}")
    sys.exit(1)


def wine(wine_run, *arguments, timeout=120, **kwargs):
    return subprocess.run([wine_run, *arguments], stdin=subprocess.DEVNULL, timeout=timeout,
                          **kwargs)


def calls_of(trace):
    """The traced calls, in order, as (thread, function, [arguments])."""
    calls = []
    for line in trace.splitlines():
        match = CALL.match(line)
        if match and match.group(2) in TRACED:
            arguments = [int(a, 16) for a in match.group(3).split(",") if a]
            calls.append((match.group(1), match.group(2), arguments))
    return calls


def check(calls):
    names = [name for _, name, _ in calls]
    for needed in ("DdeConnect", "DdeClientTransaction"):
        if needed not in names:
            fail(f"no {needed} in the trace: {names}")
    connect = names.index("DdeConnect")
    execute = names.index("DdeClientTransaction")

    def process_filter(start, end, action):
        return {args[0] for _, name, args in calls[start:end]
                if name == "ChangeWindowMessageFilter" and args[1] == action}

    replies = {WM_DDE_ACK, WM_DDE_TERMINATE}
    if process_filter(0, connect, ALLOW) != replies:
        fail("the replies are not let in for the whole process before the connection")
    if process_filter(connect, execute, DISALLOW) != replies:
        fail("the process-wide allowance is not taken back after the connection")
    window_allowed = [args for _, name, args in calls[connect:execute]
                      if name == "ChangeWindowMessageFilterEx"]
    if {args[1] for args in window_allowed} != replies or \
            any(args[0] == 0 or args[2] != ALLOW for args in window_allowed):
        fail(f"the conversation's window is not let have the replies: {window_allowed}")
    if process_filter(execute, len(calls), DISALLOW) != replies:
        fail("the allowance is not taken back when the request ends")
    for _, name, args in calls:
        message = args[1] if name == "ChangeWindowMessageFilterEx" else args[0]
        if name.startswith("ChangeWindowMessageFilter") and message not in replies:
            fail(f"{name} lets in message {message:#x}, which is no DDE reply")
    # The copy that the run starts makes its own DdeInitializeW call, as a
    # server, on its own thread.
    request = calls[connect][0]
    started = [args for thread, name, args in calls
               if name == "DdeInitializeW" and thread == request]
    if len(started) != 1 or not started[0][2] & APPCMD_CLIENTONLY:
        fail(f"DDE is not started once, as a client only: {started}")
    threads = {thread for thread, name, _ in calls if name != "DdeInitializeW"}
    if len(threads) != 1:
        fail(f"the calls come from more than the request's thread: {threads}")


def main():
    wine_run, installer, sample, program_files, app_name, exe_name = sys.argv[1:7]
    folder = Path("wine-prefix") / "drive_c" / program_files / app_name
    executable = folder / exe_name
    log = Path(str(executable) + ".log")
    wine(wine_run, "cmd", "/c", "exit", capture_output=True)  # makes the prefix if need be
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    shutil.copyfile(sample, executable)
    wine(wine_run, "reg", "add", r"HKCU\Software\Wine\Debug", "/v", "RelayInclude", "/d",
         ";".join("user32." + name for name in TRACED), "/f", capture_output=True, check=True)
    copy = subprocess.Popen([wine_run, str(executable)], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if log.exists() and "ready pid=" in log.read_text(errors="replace"):
                break
            time.sleep(0.1)
        else:
            fail("the running copy never got ready")

        environment = dict(os.environ, TESSALINE_WINEDEBUG="+relay")
        run = wine(wine_run, installer, env=environment, capture_output=True, text=True,
                   errors="replace")
        # The installer ends without waiting for the copy it started.
        deadline = time.monotonic() + 30
        while "/install" not in (lines := log.read_text(errors="replace")) and \
                time.monotonic() < deadline:
            time.sleep(0.1)
        if "execute pid=" not in lines or "/install" not in lines:
            fail(f"the request or the hand-over did not happen; the copy's log:\n{lines}")
        calls = calls_of(run.stderr)
        for thread, name, args in calls:
            print(f"{thread}: {name}({', '.join(hex(a) for a in args)})")
        check(calls)
    finally:
        copy.kill()
        wine(wine_run, "taskkill", "/f", "/im", exe_name, capture_output=True)
        wine(wine_run, "reg", "delete", r"HKCU\Software\Wine\Debug", "/v", "RelayInclude", "/f",
             capture_output=True)
        time.sleep(1)
        shutil.rmtree(folder, ignore_errors=True)
    print("DDE started as a client only; the DDE replies are let in around the request, "
          "and only they")


if __name__ == "__main__":
    main()
