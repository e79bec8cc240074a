// A program whose top-level window stops answering: it creates a hidden
// window, then its only thread sleeps instead of pumping messages. Anything
// that sends to every top-level window (a DDE connection's broadcast) then
// waits on it. The window's class tells the tests that it is there.
#include <windows.h>

#include "tests/windows-support/HungWindowClass.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = instance;
  window_class.lpszClassName = kHungWindowClass;
  if (!RegisterClassW(&window_class)) return 1;
  if (!CreateWindowW(kHungWindowClass, L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                     instance, nullptr)) {
    return 1;
  }
  // Never pumps. A bound of its own, so that a test that fails to end it
  // leaves nothing behind for long.
  Sleep(300000);
  return 0;
}
