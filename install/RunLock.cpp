#include "common/BoundedText.h"
#include "install/Install.h"
#include "install/PlatformText.h"
#include "install/RunLog.h"
#include "payload/PayloadPackage.h"

namespace {

// Named in the global namespace, so that runs in other sessions of the same
// machine, which write to the same program-files folder, wait as well.
HANDLE lock = nullptr;

}  // namespace

bool AcquireRunLock() {
  PathBuffer name;
  if (FormatBounded(name, PathBufferCapacity, u"Global\\%s.Setup.Run", ApplicationName) == S_OK) {
    lock = CreateMutexW(nullptr, FALSE, AsPlatformText(name));
  }
  if (!lock) {
    LogFailure("Taking the lock against other runs", GetLastError());
    return true;
  }
  // A run that was ended while it held the lock leaves it abandoned: that is
  // the lock, taken over.
  if (WaitForSingleObject(lock, 0) != WAIT_TIMEOUT) return true;
  LogLine("Another run for this application is under way: waiting for it");
  if (WaitForSingleObject(lock, RunLockBoundMs) != WAIT_TIMEOUT) return true;
  LogLine("The other run did not end within %d ms", static_cast<int>(RunLockBoundMs));
  CloseHandle(lock);
  lock = nullptr;
  return false;
}

void ReleaseRunLock(HANDLE started) {
  // A run that comes next, whether it waited for this one or started just
  // after it ended, must find this run's copy over DDE and close it rather
  // than start a second one beside it: so the copy is given its time to come
  // up (to wait for input, its DDE service registered) before the lock goes.
  if (started && WaitForInputIdle(started, HandOverBoundMs) != 0) {
    LogLine("The new copy was not ready for input within %d ms", static_cast<int>(HandOverBoundMs));
  }
  if (lock) {
    ReleaseMutex(lock);
    CloseHandle(lock);
    lock = nullptr;
  }
}
