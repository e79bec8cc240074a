#include <windows.h>
// Needs the types that windows.h defines.
#include <shlwapi.h>

#include <cstdint>

#include "common/BoundedText.h"
#include "common/PathBuffer.h"
#include "install/Install.h"
#include "install/PlatformText.h"
#include "install/RunLog.h"

bool SetAsideOldExecutable(const char16_t* path, PathBuffer aside) {
  if (!PathFileExistsW(AsPlatformText(path))) return false;

  PathBuffer folder;
  CopyBounded(folder, PathBufferCapacity, path);
  PathRemoveFileSpecW(AsPlatformText(folder));

  // Earlier runs may have left files (or folders) under the first names. A name
  // cut short to fit would repeat for every counter, so the search stops there
  // rather than run through the whole counter.
  for (std::int32_t counter = 0;; ++counter) {
    if (FormatBounded(aside, PathBufferCapacity, u"%s\\QueuedToDelete%d.dat", folder,
                      static_cast<int>(counter)) != S_OK) {
      return false;
    }
    if (!PathFileExistsW(AsPlatformText(aside))) break;
    if (counter == INT32_MAX) return false;
  }

  // A held image can't be deleted or replaced but can usually be renamed.
  if (!MoveFileW(AsPlatformText(path), AsPlatformText(aside))) {
    LogFailure("Setting the old executable aside", GetLastError());
    return false;
  }
  LogLine("Set the old executable aside as %s", aside);
  return true;
}

void QueueLockedFileForDeletion(const char16_t* path) {
  // A copy that still runs from it holds it until it ends; the restart takes
  // it away under its new name.
  if (DeleteFileW(AsPlatformText(path))) return;
  const DWORD error = GetLastError();
  const BOOL queued = MoveFileExW(AsPlatformText(path), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  LogLine(queued ? "Deleting it failed (error %d): it goes at the next restart"
                 : "Deleting it failed (error %d), and so did registering it for the restart",
          static_cast<int>(error));
}

bool PutExecutableInPlace(const char16_t* written, const char16_t* path) {
  // An old executable that nothing holds is replaced in one step, so that
  // the name never stands empty.
  if (MoveFileExW(AsPlatformText(written), AsPlatformText(path),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  LogFailure("Replacing the old executable in one step", GetLastError());
  // A held one is moved out of the way first and deleted only once the new
  // one stands in its place; if that fails, the old one goes back.
  PathBuffer aside;
  if (!SetAsideOldExecutable(path, aside)) return false;
  if (!MoveFileExW(AsPlatformText(written), AsPlatformText(path), MOVEFILE_WRITE_THROUGH)) {
    LogFailure("Moving the new executable in", GetLastError());
    const BOOL back = MoveFileW(AsPlatformText(aside), AsPlatformText(path));
    LogLine(
        back ? "The old executable is back" : "Putting the old executable back failed (error %d)",
        static_cast<int>(GetLastError()));
    return false;
  }
  QueueLockedFileForDeletion(aside);
  return true;
}
