#include <windows.h>
// Needs the types that windows.h defines.
#include <shlwapi.h>

#include <cstdint>

#include "common/BoundedText.h"
#include "common/PathBuffer.h"
#include "install/Install.h"
#include "install/PlatformText.h"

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
  return MoveFileW(AsPlatformText(path), AsPlatformText(aside)) != 0;
}

void QueueLockedFileForDeletion(const char16_t* path) {
  // A copy that still runs from it holds it until it ends; the restart takes
  // it away under its new name.
  if (!DeleteFileW(AsPlatformText(path))) {
    MoveFileExW(AsPlatformText(path), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  }
}

bool PutExecutableInPlace(const char16_t* written, const char16_t* path) {
  // An old executable that nothing holds is replaced in one step, so that
  // the name never stands empty.
  if (MoveFileExW(AsPlatformText(written), AsPlatformText(path),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  // A held one is moved out of the way first and deleted only once the new
  // one stands in its place; if that fails, the old one goes back.
  PathBuffer aside;
  if (!SetAsideOldExecutable(path, aside)) return false;
  if (!MoveFileExW(AsPlatformText(written), AsPlatformText(path), MOVEFILE_WRITE_THROUGH)) {
    MoveFileW(AsPlatformText(aside), AsPlatformText(path));
    return false;
  }
  QueueLockedFileForDeletion(aside);
  return true;
}
