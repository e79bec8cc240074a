#include "install/DdeReplyFilter.h"

#include <dde.h>

namespace {

using ChangeProcessFilter = BOOL(WINAPI*)(UINT message, DWORD action);
using ChangeWindowFilter = BOOL(WINAPI*)(HWND window, UINT message, DWORD action, void* status);

// The replies a server sends back to its client. WM_DDE_DATA never comes:
// the request asks for no data.
constexpr UINT DdeReplies[] = {WM_DDE_ACK, WM_DDE_TERMINATE};

// The values of MSGFLT_ADD and MSGFLT_REMOVE, and of MSGFLT_ALLOW.
constexpr DWORD ProcessAllow = 1;
constexpr DWORD ProcessDisallow = 2;
constexpr DWORD WindowAllow = 1;

FARPROC User32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 ? GetProcAddress(user32, name) : nullptr;
}

}  // namespace

void AllowDdeRepliesToProcess(bool allow) {
  auto change = reinterpret_cast<ChangeProcessFilter>(
      reinterpret_cast<void*>(User32Function("ChangeWindowMessageFilter")));
  if (!change) return;
  for (UINT message : DdeReplies) change(message, allow ? ProcessAllow : ProcessDisallow);
}

void AllowDdeRepliesTo(HWND window) {
  auto change = reinterpret_cast<ChangeWindowFilter>(
      reinterpret_cast<void*>(User32Function("ChangeWindowMessageFilterEx")));
  if (!change) {
    // Vista: only the process-wide filter, kept until the request ends.
    AllowDdeRepliesToProcess(true);
    return;
  }
  for (UINT message : DdeReplies) change(window, message, WindowAllow, nullptr);
}
