#include "tests/install-run/InstallerRun.h"

namespace {

constexpr DWORD PollMs = 25;

// The variables that a run's environment gets are set in this process around
// its start: one run at a time there.
SRWLOCK environmentLock = SRWLOCK_INIT;

struct BoxSearch {
  DWORD processId;
  HWND found;
};

BOOL CALLBACK FindDialogOfProcess(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<BoxSearch*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t className[32] = {};
  GetClassNameW(window, className, 32);
  if (owner == search->processId && lstrcmpW(className, L"#32770") == 0 &&
      IsWindowVisible(window)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

std::wstring WindowText(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return text;
}

BOOL CALLBACK ReadControl(HWND control, LPARAM parameter) {
  auto* box = reinterpret_cast<ShownBox*>(parameter);
  wchar_t className[32] = {};
  GetClassNameW(control, className, 32);
  const LONG style = GetWindowLongW(control, GWL_STYLE);
  if (lstrcmpiW(className, L"Button") == 0) {
    box->buttons.push_back(WindowText(control));
  } else if (lstrcmpiW(className, L"Static") == 0) {
    if ((style & SS_TYPEMASK) == SS_ICON) {
      box->hasIcon = SendMessageW(control, STM_GETICON, 0, 0) != 0;
    } else if (!WindowText(control).empty()) {
      box->text = WindowText(control);
    }
  }
  return TRUE;
}

ShownBox ReadAndDismiss(HWND dialog) {
  ShownBox box;
  box.title = WindowText(dialog);
  EnumChildWindows(dialog, ReadControl, reinterpret_cast<LPARAM>(&box));
  HWND ok = GetDlgItem(dialog, IDOK);
  if (ok != nullptr) {
    PostMessageW(ok, BM_CLICK, 0, 0);
  } else {
    PostMessageW(dialog, WM_CLOSE, 0, 0);
  }
  // Wait for the box to go before looking for another one.
  for (int i = 0; i < 200 && IsWindow(dialog) && IsWindowVisible(dialog); ++i) Sleep(PollMs);
  return box;
}

}  // namespace

InstallerRun RunInstaller(const InstallerLaunch& launch, DWORD timeoutMs) {
  InstallerRun run;
  std::wstring commandLine = L"\"" + launch.installer + L"\"";
  if (!launch.arguments.empty()) commandLine += L" " + launch.arguments;

  AcquireSRWLockExclusive(&environmentLock);
  SetEnvironmentVariableW(L"TESSALINE_PROBE",
                          launch.probeValue.empty() ? nullptr : launch.probeValue.c_str());
  // The child inherits the temporary folder; the test's own comes back after.
  wchar_t savedTmp[MAX_PATH] = {};
  wchar_t savedTemp[MAX_PATH] = {};
  GetEnvironmentVariableW(L"TMP", savedTmp, MAX_PATH);
  GetEnvironmentVariableW(L"TEMP", savedTemp, MAX_PATH);
  if (!launch.tempFolder.empty()) {
    SetEnvironmentVariableW(L"TMP", launch.tempFolder.c_str());
    SetEnvironmentVariableW(L"TEMP", launch.tempFolder.c_str());
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  const BOOL started =
      CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                     launch.currentDirectory.empty() ? nullptr : launch.currentDirectory.c_str(),
                     &startup, &process);
  if (!started) run.startError = GetLastError();
  SetEnvironmentVariableW(L"TESSALINE_PROBE", nullptr);
  if (!launch.tempFolder.empty()) {
    SetEnvironmentVariableW(L"TMP", savedTmp);
    SetEnvironmentVariableW(L"TEMP", savedTemp);
  }
  ReleaseSRWLockExclusive(&environmentLock);
  if (!started) return run;
  CloseHandle(process.hThread);

  const ULONGLONG start = GetTickCount64();
  const ULONGLONG deadline = start + timeoutMs;
  while (GetTickCount64() < deadline) {
    if (WaitForSingleObject(process.hProcess, PollMs) == WAIT_OBJECT_0) {
      run.ended = true;
      break;
    }
    BoxSearch search{process.dwProcessId, nullptr};
    EnumWindows(FindDialogOfProcess, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) run.boxes.push_back(ReadAndDismiss(search.found));
  }
  run.elapsedMs = GetTickCount64() - start;
  if (!run.ended) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, 5000);
  }
  GetExitCodeProcess(process.hProcess, &run.exitCode);
  CloseHandle(process.hProcess);
  return run;
}

namespace {

struct ConcurrentRun {
  InstallerLaunch launch;
  DWORD timeoutMs;
  InstallerRun run;
};

DWORD WINAPI RunConcurrently(void* parameter) {
  auto* concurrent = static_cast<ConcurrentRun*>(parameter);
  concurrent->run = RunInstaller(concurrent->launch, concurrent->timeoutMs);
  return 0;
}

}  // namespace

std::vector<InstallerRun> RunInstallersAtOnce(const std::vector<InstallerLaunch>& launches,
                                              DWORD timeoutMs) {
  std::vector<ConcurrentRun> runs;
  for (const InstallerLaunch& launch : launches) runs.push_back({launch, timeoutMs, {}});
  std::vector<HANDLE> threads;
  for (ConcurrentRun& concurrent : runs) {
    HANDLE thread = CreateThread(nullptr, 0, RunConcurrently, &concurrent, 0, nullptr);
    if (thread) threads.push_back(thread);
  }
  // Each run has its own time bound, and is ended at it.
  WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
  for (HANDLE thread : threads) CloseHandle(thread);
  std::vector<InstallerRun> results;
  for (const ConcurrentRun& concurrent : runs) results.push_back(concurrent.run);
  return results;
}
