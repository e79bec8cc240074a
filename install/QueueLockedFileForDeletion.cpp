#include <windows.h>
// Needs the types that windows.h defines.
#include <shlwapi.h>

#include <cstdint>

#include "common/BoundedText.h"
#include "common/PathBuffer.h"
#include "install/Install.h"
#include "install/PlatformText.h"

void QueueLockedFileForDeletion(const char16_t* path) {
  if (!PathFileExistsW(AsPlatformText(path))) return;
  if (DeleteFileW(AsPlatformText(path))) return;

  PathBuffer folder;
  CopyBounded(folder, PathBufferCapacity, path);
  PathRemoveFileSpecW(AsPlatformText(folder));

  // Earlier runs may have left files (or folders) under the first names. A name
  // cut short to fit would repeat for every counter, so the search stops there
  // rather than run through the whole counter.
  PathBuffer candidate;
  for (std::int32_t counter = 0;; ++counter) {
    if (FormatBounded(candidate, PathBufferCapacity, u"%s\\QueuedToDelete%d.dat", folder,
                      static_cast<int>(counter)) != S_OK) {
      return;
    }
    if (!PathFileExistsW(AsPlatformText(candidate))) break;
    if (counter == INT32_MAX) return;
  }

  // A held image can't be deleted but can usually be renamed; the restart
  // takes it away under its new name. Registered even when the move failed.
  MoveFileW(AsPlatformText(path), AsPlatformText(candidate));
  MoveFileExW(AsPlatformText(candidate), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}
