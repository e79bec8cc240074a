#include <windows.h>

#include <cstdlib>

#include "install/DdeImports.h"
#include "install/DdeReplyFilter.h"
#include "install/Install.h"
#include "install/PlatformText.h"
#include "install/RunLog.h"
#include "install/WaitWhileAnswering.h"
#include "payload/PayloadPackage.h"

namespace {

// The command in UTF-16 with its terminator: 22 bytes, as the application
// expects them.
const char16_t kShutdownCommand[] = u"Shutdown()";

// Started as a client only, so DDE never makes it a server: nothing sent to it
// needs an answer.
HDDEDATA CALLBACK DdeIgnoreCallback(UINT, UINT, HCONV, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR) {
  return nullptr;
}

// What the run has decided about the command. The request's thread may be
// left behind, so each request's decision lives in a block of its own that
// is never freed (one per run), not on the run's stack; whichever of the two
// threads moves it on from Decided first settles whether the command goes
// out.
enum RequestState : LONG { Undecided, Decided, Sending, Withdrawn };

struct Request {
  HANDLE thread;
  HANDLE decided;  // set once the run has decided, either way
  HANDLE settled;  // set once nothing more can reach the copy
  volatile LONG state;
  volatile LONG send;
};

Request* current = nullptr;

// Waits for the process that owns the server's window to end, at most the
// time a copy is given to go; a copy whose process can't be found gets that
// time as a plain pause.
void WaitForCopyToGo(HANDLE copy) {
  const bool ended = WaitWhileAnswering(copy, CopyExitBoundMs);
  if (copy) {
    LogLine(ended ? "The running copy ended" : "The running copy is still running after %d ms",
            static_cast<int>(CopyExitBoundMs));
  }
}

// Opens the process behind the conversation's server window before the
// command goes out, so that the handle still names it once it has quit.
HANDLE OpenServerProcess(HCONV conversation) {
  CONVINFO info = {};
  info.cb = sizeof info;
  if (!DdeQueryConvInfo(conversation, QID_SYNC, &info)) return nullptr;
  AllowDdeRepliesTo(info.hwnd);
  DWORD processId = 0;
  GetWindowThreadProcessId(info.hwndPartner, &processId);
  LogLine("A running copy answered (process %d)", static_cast<int>(processId));
  if (processId == 0) return nullptr;
  return OpenProcess(SYNCHRONIZE, FALSE, processId);
}

// Starts DDE and finds the server while the run writes the new executable;
// then waits for the run's word before anything reaches the copy. DDE's
// windows are this thread's, so every wait here answers their messages. It
// touches only its own locals, constant data, its request and the run's log,
// so it can be left behind at any point without harm to the run.
DWORD WINAPI RequestShutdown(void* parameter) {
  Request& request = *static_cast<Request*>(parameter);
  DWORD instance = 0;
  HSZ service = nullptr;
  HSZ topic = nullptr;
  HCONV conversation = nullptr;
  HANDLE copy = nullptr;
  if (DdeInitializeW(&instance, DdeIgnoreCallback, APPCMD_CLIENTONLY, 0) == DMLERR_NO_ERROR) {
    service = DdeCreateStringHandleW(instance, AsPlatformText(ApplicationName), CP_WINUNICODE);
    topic = DdeCreateStringHandleW(instance, AsPlatformText(u"Topic"), CP_WINUNICODE);
  }
  if (service && topic) {
    // The connection broadcasts to every top-level window and waits for
    // each: one whose thread has stopped pumping keeps it here for as long
    // as it hangs.
    AllowDdeRepliesToProcess(true);
    conversation = DdeConnect(instance, service, topic, nullptr);
    AllowDdeRepliesToProcess(false);
    if (conversation) {
      copy = OpenServerProcess(conversation);
    } else {
      LogLine("No running copy answered (DDE error %d)",
              static_cast<int>(DdeGetLastError(instance)));
    }
  } else {
    LogLine("Could not start DDE to reach a running copy");
  }

  // With no copy to ask, the run need not wait for this thread at all.
  if (!conversation) SetEvent(request.settled);
  // The run decides within its own bounds.
  WaitWhileAnswering(request.decided, INFINITE);
  if (conversation && request.send &&
      InterlockedCompareExchange(&request.state, Sending, Decided) == Decided) {
    const bool accepted =
        DdeClientTransaction(reinterpret_cast<BYTE*>(const_cast<char16_t*>(kShutdownCommand)),
                             sizeof(kShutdownCommand), conversation, nullptr, 0, XTYP_EXECUTE, 500,
                             nullptr) != nullptr;
    LogLine(
        accepted ? "Asked it to close: accepted" : "Asked it to close: not accepted (DDE error %d)",
        static_cast<int>(DdeGetLastError(instance)));
    // The answer may come before the application has let go of its
    // executable, or not at all.
    WaitForCopyToGo(copy);
  }

  // Taking DDE down is left off the run's way: the run starts the new copy
  // meanwhile, and waits for it to come up before it ends.
  SetEvent(request.settled);
  if (copy) CloseHandle(copy);
  // Ending the instance ends its conversation too.
  if (conversation) AllowDdeRepliesToProcess(false);
  if (topic) DdeFreeStringHandle(instance, topic);
  if (service) DdeFreeStringHandle(instance, service);
  if (instance) DdeUninitialize(instance);
  return 0;
}

}  // namespace

void BeginShutdownRequest() {
  current = static_cast<Request*>(std::malloc(sizeof(Request)));
  if (!current) return;
  *current = Request{};
  // Without the events the thread could not be told the run's decision, nor
  // tell the run when it is done with the copy.
  current->decided = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  current->settled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (current->decided && current->settled) {
    current->thread = CreateThread(nullptr, 0, RequestShutdown, current, 0, nullptr);
  }
}

void FinishShutdownRequest(bool sendShutdown) {
  // No thread, no request: the next step deals with a copy that still runs.
  if (!current || !current->thread) return;
  Request& request = *current;
  current = nullptr;
  request.send = sendShutdown;
  request.state = Decided;
  SetEvent(request.decided);
  if (sendShutdown) {
    // Past the bound the run goes on as if no copy had answered, and the
    // command is withdrawn: a request that got through that late could
    // otherwise close the new copy that the run is about to start. One
    // already on its way is waited for once more, and has its own time-out.
    if (!WaitWhileAnswering(request.settled, ShutdownRequestBoundMs)) {
      LogLine("The request to a running copy did not end within %d ms",
              static_cast<int>(ShutdownRequestBoundMs));
      if (InterlockedCompareExchange(&request.state, Withdrawn, Decided) == Sending) {
        WaitWhileAnswering(request.settled, ShutdownRequestBoundMs);
      }
    }
  }
  CloseHandle(request.thread);
}

void ShutdownRunningInstance() {
  BeginShutdownRequest();
  FinishShutdownRequest(true);
}
