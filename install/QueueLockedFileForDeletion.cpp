#include <windows.h>
// Needs the types that windows.h defines.
#include <shlwapi.h>

#include <cstdint>

#include "common/BoundedText.h"
#include "common/PathBuffer.h"
#include "install/Install.h"
#include "install/PlatformText.h"
#include "install/RunLog.h"

namespace {

// Moves the old executable at `path` to the first free name
// "QueuedToDelete<n>.dat" of its folder, named in `aside`. The error when it
// could not: ERROR_FILE_NOT_FOUND when there is no old executable.
DWORD SetAsideOldExecutable(const char16_t* path, PathBuffer aside) {
  PathBuffer folder;
  CopyBounded(folder, PathBufferCapacity, path);
  PathRemoveFileSpecW(AsPlatformText(folder));

  // Earlier runs may have left files (or folders) under the first names. A name
  // cut short to fit would repeat for every counter, so the search stops there
  // rather than run through the whole counter.
  for (std::int32_t counter = 0;; ++counter) {
    if (FormatBounded(aside, PathBufferCapacity, u"%s\\QueuedToDelete%d.dat", folder,
                      static_cast<int>(counter)) != S_OK ||
        counter == INT32_MAX) {
      return ERROR_FILENAME_EXCED_RANGE;
    }
    if (!PathFileExistsW(AsPlatformText(aside))) break;
  }

  // A running image can't be deleted or replaced, but it can be renamed.
  return MoveFileW(AsPlatformText(path), AsPlatformText(aside)) ? ERROR_SUCCESS : GetLastError();
}

}  // namespace

void RemoveWrittenExecutable(const char16_t* written, HeldFileWait& wait) {
  while (!DeleteFileW(AsPlatformText(written))) {
    const DWORD error = GetLastError();
    if (!WaitOutBriefHold(wait, "Removing the written executable", error)) return;
  }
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

// Each round first tries to replace the old executable in one step, so that
// the name never stands empty; an old one that can't be replaced (a running
// copy holds it) is moved aside and the new one moved in at once. A round
// that meets a hold puts the old one back before it pauses, so that a run
// ended in the pause leaves the program whole. A running image's round
// succeeds at once: it never waits.
bool PutExecutableInPlace(const char16_t* written, const char16_t* path, PathBuffer aside) {
  HeldFileWait wait = {};
  // Not empty exactly while the old executable stands there, not at `path`.
  aside[0] = 0;
  for (;;) {
    if (MoveFileExW(AsPlatformText(written), AsPlatformText(path),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      break;
    }
    DWORD error = GetLastError();
    const char* what = "Moving the new executable in";
    if (aside[0]) {
      // The old one goes back before anything waits; if it can't, the next
      // round tries the new one in its place.
      if (MoveFileW(AsPlatformText(aside), AsPlatformText(path))) {
        aside[0] = 0;
      } else {
        LogFailure("Putting the old executable back", GetLastError());
      }
    } else {
      what = "Replacing the old executable in one step";
      const DWORD setAside = SetAsideOldExecutable(path, aside);
      if (setAside == ERROR_SUCCESS) continue;
      aside[0] = 0;
      if (setAside != ERROR_FILE_NOT_FOUND) {
        error = setAside;
        what = "Setting the old executable aside";
      }
    }
    if (!WaitOutBriefHold(wait, what, error)) {
      if (aside[0]) {
        // One whole copy must stand in the folder: the written one stays.
        LogLine("The old executable is at %s, the new one at %s", aside, written);
      } else {
        RemoveWrittenExecutable(written, wait);
      }
      return false;
    }
  }
  if (aside[0]) LogLine("Set the old executable aside as %s", aside);
  return true;
}
