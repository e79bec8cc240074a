#include <windows.h>

#include "install/Install.h"

namespace {

// Only the system folder is searched for DLLs loaded from here on, so that a
// DLL planted beside a downloaded installer is never loaded by the run. The
// call is looked up because older systems without the update that brought it
// would otherwise refuse to start the program at all.
void RestrictDllSearchToSystemFolder() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDefaultDllDirectories != nullptr) {
    setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
}

// No owner and no caption: the box stands alone under the platform's default
// title, with the error icon and a single OK button.
void ShowError(const wchar_t* text) { MessageBoxW(nullptr, text, nullptr, MB_ICONERROR | MB_OK); }

}  // namespace

// The run reads no arguments and ends with 0 on every path.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  RestrictDllSearchToSystemFolder();
  switch (InstallSequence()) {
    case InstallResult::Installed:
      break;
    case InstallResult::CouldNotCreateFile:
      ShowError(L"Could not create file");
      break;
    case InstallResult::Failed:
    case InstallResult::AnotherRunInProgress:
      ShowError(L"Unknown error occurred");
      break;
  }
  return 0;
}
