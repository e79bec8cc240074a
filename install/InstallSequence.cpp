#include <windows.h>
// The shell headers need the types that windows.h defines.
#include <shlobj.h>
#include <shlwapi.h>

#include <cstdio>

#include "common/BoundedText.h"
#include "common/PathBuffer.h"
#include "install/Install.h"
#include "install/PlatformText.h"
#include "payload/InflatePayloadToFile.h"
#include "payload/PayloadPackage.h"

namespace {

constexpr char16_t FallbackProgramFiles[] = u"c:\\program files";
constexpr char16_t HandOverFormat[] = u"\"%s\" /install";
constexpr char16_t CouldNotCreateFile[] = u"Could not create file";
constexpr char16_t UnknownError[] = u"Unknown error occurred";

// No owner and no caption: the box stands alone under the platform's default
// title, with the error icon and a single OK button.
void ShowError(const char16_t* text) {
  MessageBoxW(nullptr, AsPlatformText(text), nullptr, MB_ICONERROR | MB_OK);
}

// Forms <program files>\<application>, creating the folder with any missing
// parents, then appends the executable's name. False when a name didn't fit:
// the buffer then names something other than the executable, and nothing may
// be deleted or moved on its behalf.
bool FormTargetPath(PathBuffer target) {
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT,
                              AsPlatformText(target)))) {
    CopyBounded(target, PathBufferCapacity, FallbackProgramFiles);
  }
  if (!PathAppendW(AsPlatformText(target), AsPlatformText(ApplicationName))) return false;
  // No owner window, so the platform shows no dialog of its own. A folder that
  // can't be made shows up as a file that can't be created.
  SHCreateDirectory(nullptr, AsPlatformText(target));
  return PathAppendW(AsPlatformText(target), AsPlatformText(ExecutableName));
}

// Writes the packaged executable to `target`. A close that fails means the
// stream's last buffered bytes never reached the disk, so it fails the
// extraction as well; the partial file stays where it is.
enum class WriteResult { Written, NotCreated, Failed };

WriteResult WriteExecutable(const PathBuffer target) {
  std::FILE* file = _wfopen(AsPlatformText(target), L"wb");
  if (file == nullptr) return WriteResult::NotCreated;
  const bool inflated = InflatePayloadToFile(file, PayloadBytes, PayloadLength);
  const bool closed = std::fclose(file) == 0;
  return inflated && closed ? WriteResult::Written : WriteResult::Failed;
}

// Starts the new executable with "/install" and lets it run on its own. A
// command line that was cut could name a different program, so it is never
// used.
bool StartApplication(const PathBuffer target) {
  PathBuffer commandLine = {};
  if (FormatBounded(commandLine, PathBufferCapacity, HandOverFormat, target) != S_OK) return false;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, AsPlatformText(commandLine), nullptr, nullptr, FALSE,
                      NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace

void InstallSequence() {
  PathBuffer target = {};
  if (!FormTargetPath(target)) {
    ShowError(CouldNotCreateFile);
    return;
  }

  ShutdownRunningInstance();
  QueueLockedFileForDeletion(target);

  switch (WriteExecutable(target)) {
    case WriteResult::NotCreated:
      ShowError(CouldNotCreateFile);
      return;
    case WriteResult::Failed:
      ShowError(UnknownError);
      return;
    case WriteResult::Written:
      break;
  }

  if (!StartApplication(target)) ShowError(UnknownError);
}
