#include <windows.h>

#include "install/Install.h"
#include "install/RunLog.h"

bool WaitOutBriefHold(HeldFileWait& wait, const char* what, DWORD error) {
  // Pauses that grow from 50 ms to 500 ms: a short hold costs little, and a
  // long one at most 23 tries, each a line of the run's record.
  const DWORD pause = wait.waitedMs < 50 ? 50 : wait.waitedMs > 500 ? 500 : wait.waitedMs;
  const bool again = (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
                      error == ERROR_LOCK_VIOLATION) &&
                     wait.waitedMs + pause <= HeldFileBoundMs;
  LogFailureToRetry(what, error, again ? static_cast<int>(pause) : 0);
  if (!again) return false;
  Sleep(pause);
  wait.waitedMs += pause;
  return true;
}
