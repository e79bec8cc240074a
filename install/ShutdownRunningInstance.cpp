#include <windows.h>
// Needs the types that windows.h defines.
#include <ddeml.h>

#include "install/Install.h"
#include "install/PlatformText.h"
#include "payload/PayloadPackage.h"

namespace {

// The command in UTF-16 with its terminator: 22 bytes, as the application
// expects them.
const char16_t kShutdownCommand[] = u"Shutdown()";

// Only a client here: nothing sent to it needs an answer.
HDDEDATA CALLBACK DdeIgnoreCallback(UINT, UINT, HCONV, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR) {
  return nullptr;
}

}  // namespace

void ShutdownRunningInstance() {
  DWORD instance = 0;
  if (DdeInitializeW(&instance, DdeIgnoreCallback, CBF_FAIL_ADVISES, 0) != DMLERR_NO_ERROR) {
    return;
  }
  HSZ service = DdeCreateStringHandleW(instance, AsPlatformText(ApplicationName), CP_WINUNICODE);
  if (!service) {
    DdeUninitialize(instance);
    return;
  }
  HSZ topic = DdeCreateStringHandleW(instance, AsPlatformText(u"Topic"), CP_WINUNICODE);
  if (!topic) {
    DdeFreeStringHandle(instance, service);
    DdeUninitialize(instance);
    return;
  }
  HCONV conversation = DdeConnect(instance, service, topic, nullptr);
  if (conversation) {
    DdeClientTransaction(reinterpret_cast<BYTE*>(const_cast<char16_t*>(kShutdownCommand)),
                         sizeof(kShutdownCommand), conversation, nullptr, 0, XTYP_EXECUTE, 500,
                         nullptr);
    // The answer may come before the application has let go of its
    // executable, or not at all: either way it gets a second to leave.
    Sleep(1000);
    DdeDisconnect(conversation);
  }
  DdeFreeStringHandle(instance, topic);
  DdeFreeStringHandle(instance, service);
  DdeUninitialize(instance);
}
