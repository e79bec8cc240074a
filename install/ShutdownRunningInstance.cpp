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

// The whole request, on a thread of its own that owns the DDE instance from
// start to end. It touches only its own locals and constant data, so it can
// be left behind at any point of the request without harm to the run.
DWORD WINAPI RequestShutdown(void*) {
  DWORD instance = 0;
  if (DdeInitializeW(&instance, DdeIgnoreCallback, CBF_FAIL_ADVISES, 0) != DMLERR_NO_ERROR) {
    return 0;
  }
  HSZ service = DdeCreateStringHandleW(instance, AsPlatformText(ApplicationName), CP_WINUNICODE);
  if (!service) {
    DdeUninitialize(instance);
    return 0;
  }
  HSZ topic = DdeCreateStringHandleW(instance, AsPlatformText(u"Topic"), CP_WINUNICODE);
  if (!topic) {
    DdeFreeStringHandle(instance, service);
    DdeUninitialize(instance);
    return 0;
  }
  // The connection broadcasts to every top-level window and waits for each:
  // one whose thread has stopped pumping keeps it here for as long as it
  // hangs.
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
  return 0;
}

}  // namespace

void ShutdownRunningInstance() {
  // No thread, no request: the next step deals with a copy that still runs.
  HANDLE request = CreateThread(nullptr, 0, RequestShutdown, nullptr, 0, nullptr);
  if (!request) return;
  // Past the bound the run goes on as if no copy had answered; the thread
  // ends by itself if the hung window recovers, or with the process.
  WaitForSingleObject(request, ShutdownRequestBoundMs);
  CloseHandle(request);
}
