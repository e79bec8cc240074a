#pragma once

#include <windows.h>

#include <string>
#include <vector>

// What a box that the installer showed looked like, as read from its window.
struct ShownBox {
  std::wstring title;
  std::wstring text;
  bool hasIcon = false;
  std::vector<std::wstring> buttons;
};

// One run of an installer, watched to its end.
struct InstallerRun {
  bool ended = false;    // false: still running at the time bound, then terminated
  DWORD startError = 0;  // CreateProcessW's error when it could not start (ended stays false)
  DWORD exitCode = 0;
  ULONGLONG elapsedMs = 0;      // from its start to its end or the time bound
  std::vector<ShownBox> boxes;  // each was dismissed with OK
};

struct InstallerLaunch {
  std::wstring installer;
  std::wstring arguments;         // appended to the quoted installer path
  std::wstring currentDirectory;  // empty: the test's own
  std::wstring probeValue;        // TESSALINE_PROBE in the installer's environment
  std::wstring tempFolder;        // TMP and TEMP in its environment; empty: the test's own
};

// Starts the installer and waits for it to end, at most `timeoutMs`. Any
// dialog box it shows is read and closed with its OK button, so that no run
// can wait on a user.
InstallerRun RunInstaller(const InstallerLaunch& launch, DWORD timeoutMs = 60000);

// Starts every installer of `launches` at once and watches each as
// RunInstaller does; the runs come back in the same order.
std::vector<InstallerRun> RunInstallersAtOnce(const std::vector<InstallerLaunch>& launches,
                                              DWORD timeoutMs = 60000);
