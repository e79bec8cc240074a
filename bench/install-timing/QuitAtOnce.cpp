#include <windows.h>

// Stands in for the application during install timings: the installer starts
// it with /install, and it must end at once so that the run measures the
// installer alone and nothing it started outlives the run. It says when it
// runs by writing a byte to the pipe that TESSALINE_BENCH_READY names, so
// that the benchmark sees the moment the installed program is up.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  wchar_t pipe[1024];
  const DWORD length = GetEnvironmentVariableW(L"TESSALINE_BENCH_READY", pipe, 1024);
  if (length == 0 || length >= 1024) return 0;
  HANDLE ready = CreateFileW(pipe, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 0;
  DWORD written = 0;
  WriteFile(ready, "r", 1, &written, nullptr);
  CloseHandle(ready);
  return 0;
}
