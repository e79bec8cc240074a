#include "install/WaitWhileAnswering.h"

bool WaitWhileAnswering(HANDLE object, DWORD boundMs) {
  const DWORD count = object ? 1 : 0;
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD waited = GetTickCount() - start;
    if (waited >= boundMs) return false;
    const DWORD woken =
        MsgWaitForMultipleObjects(count, &object, FALSE, boundMs - waited, QS_ALLINPUT);
    if (woken != WAIT_OBJECT_0 + count) return woken == WAIT_OBJECT_0;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
}
