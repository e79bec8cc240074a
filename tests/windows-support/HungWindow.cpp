// A program whose top-level window stops answering: it creates a hidden
// window, then its only thread waits instead of pumping messages. Anything
// that sends to every top-level window (a DDE connection's broadcast) then
// waits on it. The window's class and title tell the tests that it has
// stopped answering.
#include <windows.h>

#include "tests/windows-support/HungWindowClass.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = instance;
  window_class.lpszClassName = kHungWindowClass;
  if (!RegisterClassW(&window_class)) return 1;
  HWND window = CreateWindowW(kHungWindowClass, L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                              nullptr, instance, nullptr);
  if (!window) return 1;
  // The window can be found while it is still being created, when its thread
  // may yet answer what is sent to it; the title says that this is over.
  SetWindowTextW(window, kHungWindowTitle);
  // Waits on its message queue but for nothing that can come: a thread that
  // waits on its queue counts as alive (Wine skips a window whose thread has
  // not looked at its queue for 5 s), yet it never takes a message, so
  // whatever is sent to the window waits. A bound of its own, so that a test
  // that fails to end it leaves nothing behind for long.
  MsgWaitForMultipleObjects(0, nullptr, FALSE, 300000, 0);
  return 0;
}
