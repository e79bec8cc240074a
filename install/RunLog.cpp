#include "install/RunLog.h"

#include <cstdarg>

#include "common/BoundedText.h"
#include "common/PathBuffer.h"
#include "install/KernelFunction.h"
#include "install/PlatformText.h"
#include "payload/PayloadPackage.h"

namespace {

// Left open to the end of the process: the request's thread may still write
// a line while the run ends. Null while there is none: a handle that starts
// out as zero costs the installer no initialised data.
HANDLE logFile = nullptr;
DWORD openedAt = 0;
volatile LONG linesWritten = 0;

int Length(const char16_t* text) {
  int length = 0;
  while (text[length]) ++length;
  return length;
}

// The run's temporary folder. Where the system has GetTempPath2W, a run as
// the system account gets a folder that only the system account can write
// (C:\Windows\SystemTemp) instead of C:\Windows\Temp, where every user may
// create files; for every other account the two calls give the same folder.
bool FindTempFolder(PathBuffer temp) {
  using GetTempPathFunction = DWORD(WINAPI*)(DWORD, LPWSTR);
  auto getTempPath = reinterpret_cast<GetTempPathFunction>(
      reinterpret_cast<void*>(KernelFunction("GetTempPath2W")));
  if (!getTempPath) getTempPath = GetTempPathW;
  const DWORD length = getTempPath(PathBufferCapacity, AsPlatformText(temp));
  return length > 0 && length < PathBufferCapacity;
}

}  // namespace

void OpenRunLog() {
  PathBuffer temp;
  PathBuffer path;
  PathBuffer previous;
  if (!FindTempFolder(temp) ||
      FormatBounded(path, PathBufferCapacity, u"%s%sSetup.log", temp, ApplicationName) != S_OK ||
      FormatBounded(previous, PathBufferCapacity, u"%s%sSetup.previous.log", temp,
                    ApplicationName) != S_OK) {
    return;
  }
  // A rename moves a link itself, never what it points to. A run still
  // under way lets its record be moved (it shares delete), so that a run
  // started meanwhile, which waits for it or gives up, keeps a record of its
  // own: the earlier run goes on writing under the previous record's name.
  MoveFileExW(AsPlatformText(path), AsPlatformText(previous), MOVEFILE_REPLACE_EXISTING);
  HANDLE file =
      CreateFileW(AsPlatformText(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  openedAt = GetTickCount();
  if (file != INVALID_HANDLE_VALUE) logFile = file;
}

void LogLine(const char* format, ...) {
  if (!logFile) return;
  if (InterlockedIncrement(&linesWritten) > RunLogMostLines) return;
  char16_t wideFormat[RunLogLineCapacity];
  unsigned i = 0;
  for (; format[i] && i < RunLogLineCapacity - 1; ++i) wideFormat[i] = format[i];
  wideFormat[i] = 0;
  char16_t line[RunLogLineCapacity];
  const HRESULT stamped = FormatBounded(line, RunLogLineCapacity, u"%d ms: ",
                                        static_cast<int>(GetTickCount() - openedAt));
  int length = stamped == S_OK ? Length(line) : 0;
  std::va_list arguments;
  va_start(arguments, format);
  // Room for the line's end; a line cut short still ends.
  FormatBoundedList(line + length, RunLogLineCapacity - 2 - length, wideFormat, arguments);
  va_end(arguments);
  length += Length(line + length);
  line[length++] = u'\r';
  line[length++] = u'\n';

  char bytes[RunLogLineCapacity * 3];
  const int size = WideCharToMultiByte(CP_UTF8, 0, AsPlatformText(line), length, bytes,
                                       sizeof bytes, nullptr, nullptr);
  DWORD written = 0;
  if (size > 0) WriteFile(logFile, bytes, static_cast<DWORD>(size), &written, nullptr);
}

void LogFailureToRetry(const char* what, DWORD error, int retryInMs) {
  // The text goes in as part of the format: it holds no conversions.
  const char* tail =
      retryInMs ? " failed (error %d), held: trying again in %d ms" : " failed (error %d)";
  char format[RunLogLineCapacity];
  unsigned length = 0;
  while (what[length] && length < RunLogLineCapacity - 64) {
    format[length] = what[length];
    ++length;
  }
  while ((format[length++] = *tail++)) {
  }
  LogLine(format, static_cast<int>(error), retryInMs);
}

void LogFailure(const char* what, DWORD error) { LogFailureToRetry(what, error, 0); }
