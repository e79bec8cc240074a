#pragma once

#include <windows.h>

// Waits at most `boundMs` for `object` to be signalled (or, when `object` is
// null, for the time alone) and says whether it was. Meanwhile the messages
// that come for the thread's windows are handled: DDE makes hidden top-level
// windows, and every program that broadcasts a sent message (a DDE
// conversation, a settings change) waits until each such window has answered.
// A thread with no windows is only paused.
bool WaitWhileAnswering(HANDLE object, DWORD boundMs);
