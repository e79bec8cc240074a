#include "common/BoundedText.h"
#include "install/Install.h"
#include "install/PlatformText.h"
#include "install/RunLog.h"
#include "payload/PayloadPackage.h"

namespace {

// Named in the global namespace, so that runs in other sessions of the same
// machine, which write to the same program-files folder, wait as well.
HANDLE lock = nullptr;
// Set by a run that found the lock taken, for the run that holds it.
HANDLE waiting = nullptr;

HANDLE CreateNamed(const char16_t* format, bool mutex) {
  PathBuffer name;
  if (FormatBounded(name, PathBufferCapacity, format, ApplicationName) != S_OK) return nullptr;
  return mutex ? CreateMutexW(nullptr, FALSE, AsPlatformText(name))
               : CreateEventW(nullptr, TRUE, FALSE, AsPlatformText(name));
}

}  // namespace

bool AcquireRunLock() {
  lock = CreateNamed(u"Global\\%s.Setup.Run", true);
  waiting = CreateNamed(u"Global\\%s.Setup.Waiting", false);
  if (!lock) {
    LogFailure("Taking the lock against other runs", GetLastError());
    return true;
  }
  // A run that was ended while it held the lock leaves it abandoned: that is
  // the lock, taken over.
  if (WaitForSingleObject(lock, 0) != WAIT_TIMEOUT) return true;
  LogLine("Another run for this application is under way: waiting for it");
  if (waiting) SetEvent(waiting);
  if (WaitForSingleObject(lock, RunLockBoundMs) != WAIT_TIMEOUT) return true;
  LogLine("The other run did not end within %d ms", static_cast<int>(RunLockBoundMs));
  CloseHandle(lock);
  lock = nullptr;
  return false;
}

void ReleaseRunLock(HANDLE started) {
  // The event stays set while any run holds it open, so every run that
  // follows a wait waits for its copy as well.
  if (started && waiting && WaitForSingleObject(waiting, 0) == WAIT_OBJECT_0) {
    WaitForInputIdle(started, HandOverBoundMs);
  }
  if (lock) {
    ReleaseMutex(lock);
    CloseHandle(lock);
    lock = nullptr;
  }
}
