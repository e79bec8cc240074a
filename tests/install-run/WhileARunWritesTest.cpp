// What other programs and other runs meet while a run writes a large
// executable: their broadcasts answered at once, the lock held beside the
// executable and gone with the run, and a record of every run.
#include <gtest/gtest.h>
#include <windows.h>
// Needs the types that windows.h defines.
#include <ddeml.h>
#include <tlhelp32.h>

#include <string>

#include "tests/install-run/InstallRunFixture.h"

namespace {

constexpr char WriteOver[] = "Wrote and checked the new executable";
constexpr char Waited[] = "Another run for this application is under way: waiting for it";
// Both lines that the request's thread writes once its connection attempt is
// over, its DDE windows made: "A running copy answered" or "No running copy
// answered".
constexpr char LookedForACopy[] = "running copy answered";

bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

HDDEDATA CALLBACK IgnoreDde(UINT, UINT, HCONV, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR) {
  return nullptr;
}

// What another program does when it starts a DDE conversation: a message
// sent to every top-level window, which returns once each has answered.
DWORD WINAPI ConnectToNoOne(void*) {
  DWORD instance = 0;
  if (DdeInitializeW(&instance, IgnoreDde, APPCMD_CLIENTONLY, 0) != DMLERR_NO_ERROR) return 1;
  HSZ service = DdeCreateStringHandleW(instance, L"TessalineNoSuchService", CP_WINUNICODE);
  HCONV conversation = DdeConnect(instance, service, nullptr, nullptr);
  if (conversation) DdeDisconnect(conversation);
  DdeFreeStringHandle(instance, service);
  DdeUninitialize(instance);
  return 0;
}

// True when the broadcast came back within `boundMs`; one that hangs for
// good is left behind rather than hang the case.
bool BroadcastAnsweredWithin(DWORD boundMs) {
  HANDLE thread = CreateThread(nullptr, 0, ConnectToNoOne, nullptr, 0, nullptr);
  if (!thread) return false;
  const bool answered = WaitForSingleObject(thread, boundMs) == WAIT_OBJECT_0;
  CloseHandle(thread);
  return answered;
}

// Stops or resumes every thread of the process running `executableName`
// (the one such process): the run then holds whatever it holds, its lock
// and its record among them, for as long as the case needs.
bool SetProcessSuspended(const wchar_t* executableName, bool suspended) {
  using ProcessCall = LONG(WINAPI*)(HANDLE);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto call = reinterpret_cast<ProcessCall>(reinterpret_cast<void*>(
      GetProcAddress(ntdll, suspended ? "NtSuspendProcess" : "NtResumeProcess")));
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (!call || snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  DWORD id = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (lstrcmpiW(entry.szExeFile, executableName) == 0) id = entry.th32ProcessID;
  }
  CloseHandle(snapshot);
  HANDLE process = id ? OpenProcess(PROCESS_SUSPEND_RESUME, FALSE, id) : nullptr;
  if (!process) return false;
  const bool done = call(process) == 0;
  CloseHandle(process);
  return done;
}

struct BackgroundRun {
  InstallerLaunch launch;
  InstallerRun run;
};

DWORD WINAPI RunInBackground(void* parameter) {
  auto* background = static_cast<BackgroundRun*>(parameter);
  background->run = RunInstaller(background->launch, 120000);
  return 0;
}

class WhileARunWrites : public InstallRun {
 protected:
  // The large installer, unattended (its payload is no program, so its start
  // fails), run and watched on a thread of its own with the case's
  // temporary folder.
  void StartLargeRun() {
    large_.launch.installer = LargeInstaller();
    large_.launch.arguments = L"/S";
    large_.launch.currentDirectory = currentDirectory_;
    large_.launch.tempFolder = runTemp_;
    thread_ = CreateThread(nullptr, 0, RunInBackground, &large_, 0, nullptr);
    ASSERT_NE(thread_, nullptr);
  }

  // Waits (bounded) until the large run's record holds `line`, or the run
  // has ended.
  bool WaitForRecord(const std::string& line) {
    for (int i = 0; i < 2400; ++i) {
      if (Holds(RunLogText(), line)) return true;
      if (WaitForSingleObject(thread_, 25) == WAIT_OBJECT_0) return Holds(RunLogText(), line);
    }
    return false;
  }

  const InstallerRun& FinishLargeRun() {
    if (thread_) {
      WaitForSingleObject(thread_, INFINITE);
      CloseHandle(thread_);
      thread_ = nullptr;
    }
    EXPECT_TRUE(large_.run.ended) << "the large run was still running at its time bound";
    return large_.run;
  }

  void TearDown() override {
    FinishLargeRun();
    InstallRun::TearDown();
  }

  std::wstring Lock() const { return Target() + L".lock"; }

 private:
  BackgroundRun large_;
  HANDLE thread_ = nullptr;
};

enum class Old { None, Running };

class ABroadcastWhileARunWrites : public WhileARunWrites,
                                  public testing::WithParamInterface<Old> {};

TEST_P(ABroadcastWhileARunWrites, IsAnsweredAtOnce) {
  Process running;
  if (GetParam() == Old::Running) {
    ASSERT_TRUE(InstallOlderBuild(&running));
  }

  StartLargeRun();
  // From here the request's thread has DDE's windows and waits for the run's
  // word while the run writes.
  ASSERT_TRUE(WaitForRecord(LookedForACopy)) << RunLogText();
  ASSERT_FALSE(Holds(RunLogText(), WriteOver))
      << "the write was over before the case could broadcast";
  // The lock is held beside the executable, open to no one else.
  HANDLE held = HoldFile(Lock(), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  const DWORD error = GetLastError();
  EXPECT_EQ(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);

  // Answered means before the write is over; waiting for the request's
  // thread would take until it is (a generous bound for a hang: a minute).
  EXPECT_TRUE(BroadcastAnsweredWithin(60000));
  EXPECT_FALSE(Holds(RunLogText(), WriteOver))
      << "the broadcast was answered only once the run had written its executable";

  FinishLargeRun();
  // Its start failed: the payload is no program. Nothing else is left.
  EXPECT_TRUE(Holds(RunLogText(), WriteOver)) << RunLogText();
  EXPECT_EQ(StrayEntries(), std::vector<std::wstring>{}) << "the lock is left in the folder";
  if (GetParam() == Old::Running) {
    EXPECT_TRUE(Finish(&running, 5000)) << "the old copy was not closed";
  }
}

INSTANTIATE_TEST_SUITE_P(Installer, ABroadcastWhileARunWrites,
                         testing::Values(Old::None, Old::Running),
                         [](const testing::TestParamInfo<Old>& info) {
                           return std::string(info.param == Old::None ? "FirstInstall"
                                                                      : "OverARunningCopy");
                         });

TEST_F(WhileARunWrites, ARunStartedMeanwhileWaitsAndBothKeepARecord) {
  StartLargeRun();
  ASSERT_TRUE(WaitForRecord(LookedForACopy)) << RunLogText();
  // The first run is held where it is, its lock and its record open, until
  // the second has started and said that it waits.
  ASSERT_TRUE(SetProcessSuspended(L"LargeSetup.exe", true));
  InstallerLaunch launch;
  launch.installer = Installer();
  launch.arguments = L"/S";
  launch.currentDirectory = currentDirectory_;
  launch.tempFolder = runTemp_;
  BackgroundRun secondRun{launch, {}};
  HANDLE second = CreateThread(nullptr, 0, RunInBackground, &secondRun, 0, nullptr);
  ASSERT_NE(second, nullptr);
  bool waiting = false;
  for (int i = 0; i < 2400 && !waiting; ++i) {
    waiting = Holds(RunLogText(), Waited);
    if (!waiting && WaitForSingleObject(second, 25) == WAIT_OBJECT_0) break;
  }
  EXPECT_TRUE(SetProcessSuspended(L"LargeSetup.exe", false));
  WaitForSingleObject(second, INFINITE);
  CloseHandle(second);
  EXPECT_TRUE(waiting) << "the second run's record never said that it waited for the first";

  const InstallerRun& first = FinishLargeRun();
  EXPECT_EQ(first.exitCode, 1603u);
  EXPECT_EQ(secondRun.run.exitCode, 0u);
  EXPECT_TRUE(ReadFileContent(Target()) == PackagedBytes()) << "the second run did not install";
  EXPECT_EQ(StrayEntries(), std::vector<std::wstring>{});

  // The first run went on writing its record under the previous record's
  // name; the second wrote its own.
  const std::string firstRecord = PreviousRunLogText();
  const std::string secondRecord = RunLogText();
  EXPECT_TRUE(Holds(firstRecord, "LargeSetup.exe")) << firstRecord;
  EXPECT_TRUE(Holds(firstRecord, "Setup ended with exit code 1603")) << firstRecord;
  EXPECT_FALSE(Holds(firstRecord, Waited)) << firstRecord;
  EXPECT_TRUE(Holds(secondRecord, Waited)) << secondRecord;
  EXPECT_TRUE(Holds(secondRecord, "Setup ended with exit code 0")) << secondRecord;
}

TEST_F(InstallRun, ALockLeftByAPowerCutIsTakenAndGoes) {
  // A lock file outlives its run only when the machine stops under it.
  ASSERT_TRUE(InstallOlderBuild());
  ASSERT_TRUE(WriteFileContent(Target() + L".lock", ""));

  const InstallerRun run = Install(Installer(), L"/S", false);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_FALSE(Holds(RunLogText(), Waited)) << RunLogText();
  EXPECT_TRUE(ReadFileContent(Target()) == PackagedBytes()) << "not installed";
  EXPECT_EQ(StrayEntries(), std::vector<std::wstring>{});
}

}  // namespace
