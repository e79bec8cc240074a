#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "install/Install.h"
#include "install/RunLog.h"
#include "tests/install-steps/SampleApplication.h"
#include "tests/windows-support/WindowsSupport.h"

namespace {

// "Shutdown()" and its terminator in UTF-16LE.
const char kShutdownHex[] = "530068007500740064006f0077006e00280029000000";

// The pause is 1000 ms; a busy machine only ever makes a call longer, so a
// lower bound holds however slow the emulation runs.
constexpr long long kPauseAtLeastMs = 900;
// Whether a call paused is read against a call of the same process that
// didn't: the two differ by the pause, about 1000 ms, or by nearly nothing.
constexpr long long kPauseDifferenceAtLeastMs = 500;

long long MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

long long TimedShutdownMs() {
  auto start = std::chrono::steady_clock::now();
  ShutdownRunningInstance();
  return MsSince(start);
}

// The record the request keeps in this process, as an installer run keeps
// its own: whether the copy it asked ended within the wait or outlasted it.
// The wait is bounded, so on a slow machine a copy that quits may outlast it;
// that is a designed outcome, told apart only by the record.
std::wstring RunRecordPath() {
  return TempFolder() + L"\\" + reinterpret_cast<const wchar_t*>(ApplicationName) + L"Setup.log";
}

enum class CopyWait { Ended, Outlasted, NotRecorded };

const char* Describe(CopyWait wait) {
  switch (wait) {
    case CopyWait::Ended:
      return "the copy ended within the wait";
    case CopyWait::Outlasted:
      return "the copy outlasted the wait";
    case CopyWait::NotRecorded:
      return "no wait for the copy recorded";
  }
  return "";
}

CopyWait LastCopyWait(const std::string& record) {
  const std::size_t ended = record.rfind("The running copy ended");
  const std::size_t outlasted = record.rfind("The running copy is still running");
  if (ended == std::string::npos && outlasted == std::string::npos) return CopyWait::NotRecorded;
  if (outlasted == std::string::npos) return CopyWait::Ended;
  if (ended == std::string::npos) return CopyWait::Outlasted;
  return ended > outlasted ? CopyWait::Ended : CopyWait::Outlasted;
}

// The first window call of a Wine process sets up its desktop connection,
// which can take a second under emulation; later calls show what the request
// itself costs. A busy moment can lengthen one try, hardly all three.
long long FastestOfThreeShutdownsMs(long long* first_ms) {
  long long fastest = *first_ms = TimedShutdownMs();
  for (int i = 0; i < 2; ++i) fastest = std::min(fastest, TimedShutdownMs());
  return fastest;
}

DWORD WINAPI CallShutdownRunningInstance(void*) {
  ShutdownRunningInstance();
  return 0;
}

// Calls ShutdownRunningInstance on a thread of its own and waits for it up to
// `limit_ms`, so that a call that never returns fails the case instead of
// hanging it. The thread is handed back (or null when it couldn't start) and
// `elapsed_ms` says when it returned.
HANDLE CallShutdownWithin(DWORD limit_ms, bool* returned, long long* elapsed_ms) {
  auto start = std::chrono::steady_clock::now();
  HANDLE call = CreateThread(nullptr, 0, CallShutdownRunningInstance, nullptr, 0, nullptr);
  *returned = call && WaitForSingleObject(call, limit_ms) == WAIT_OBJECT_0;
  *elapsed_ms = MsSince(start);
  return call;
}

class ShutdownRunningInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Once per process, as a run opens it; each case reads from its start.
    static const bool record_opened = (OpenRunLog(), true);
    (void)record_opened;
    record_read_ = ReadFileContent(RunRecordPath()).size();
    TerminateProcessesNamed(PackageExecutableName());
    processes_.reserve(8);
    application_ = CopySampleApplicationInto(TempFolder() + L"\\tessaline-shutdown");
    ASSERT_FALSE(application_.empty());
  }

  void TearDown() override {
    for (Process& process : processes_) Finish(&process, 0);
    TerminateProcessesNamed(PackageExecutableName());
    RemoveTree(TempFolder() + L"\\tessaline-shutdown");
  }

  Process& Start(const std::wstring& switches) {
    processes_.emplace_back();
    EXPECT_TRUE(StartApplication(application_, switches, &processes_.back()));
    return processes_.back();
  }

  std::vector<std::string> Executes() {
    return LogLinesOfKind(ReadLogLines(application_), "execute");
  }

  // What the request recorded since the last look.
  std::string NewRecord() {
    const std::string record = ReadFileContent(RunRecordPath());
    const std::size_t from = std::min(record_read_, record.size());
    record_read_ = record.size();
    return record.substr(from);
  }

  // One request, timed, and how its wait for the copy ended.
  CopyWait TimedShutdown(long long* elapsed_ms, std::string* record) {
    NewRecord();
    *elapsed_ms = TimedShutdownMs();
    *record = NewRecord();
    return LastCopyWait(*record);
  }

  // A copy asked to close is gone when the call returns, unless the record
  // says it outlasted the wait; then the call waited the whole bound and the
  // copy still goes by itself.
  void ExpectGoneOrOutlasted(const Process& copy, CopyWait wait, long long elapsed_ms,
                             const std::string& record) {
    SCOPED_TRACE(record);
    ASSERT_NE(wait, CopyWait::NotRecorded);
    if (wait == CopyWait::Ended) {
      EXPECT_EQ(WaitForSingleObject(copy.handle, 0), WAIT_OBJECT_0)
          << "returned before the copy went";
    } else {
      EXPECT_GE(elapsed_ms, kPauseAtLeastMs);
      EXPECT_EQ(WaitForSingleObject(copy.handle, 10000), WAIT_OBJECT_0) << "the copy never went";
    }
  }

  std::wstring application_;
  std::vector<Process> processes_;
  std::size_t record_read_ = 0;
};

TEST_F(ShutdownRunningInstanceTest, NoRunningCopyMeansNoPause) {
  long long first_ms = 0;
  const long long without_copy_ms = FastestOfThreeShutdownsMs(&first_ms);

  // The same call with a copy that answers at once: a conversation, then
  // the pause.
  Process& peer = Start(L"/refuse");
  ASSERT_TRUE(IsRunning(peer));
  const long long with_copy_ms = TimedShutdownMs();
  ASSERT_EQ(Executes().size(), 1u);

  RecordProperty("first_without_copy_ms", std::to_string(first_ms));
  RecordProperty("without_copy_ms", std::to_string(without_copy_ms));
  RecordProperty("with_copy_ms", std::to_string(with_copy_ms));
  EXPECT_GE(with_copy_ms - without_copy_ms, kPauseDifferenceAtLeastMs)
      << "without a copy " << without_copy_ms << " ms, with one " << with_copy_ms << " ms";
}

struct PeerCase {
  const char* name;
  const wchar_t* switches;
  bool quits;
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

class ShutdownPeerTest : public ShutdownRunningInstanceTest,
                         public ::testing::WithParamInterface<PeerCase> {};

TEST_P(ShutdownPeerTest, SendsOneShutdownAndPauses) {
  Process& peer = Start(GetParam().switches);
  ASSERT_TRUE(IsRunning(peer));

  long long elapsed_ms = 0;
  std::string record;
  const CopyWait wait = TimedShutdown(&elapsed_ms, &record);
  RecordProperty("elapsed_ms", std::to_string(elapsed_ms));
  RecordProperty("copy_wait", Describe(wait));
  // A copy that quits is waited for; one that stays gets its second.
  if (GetParam().quits) {
    ExpectGoneOrOutlasted(peer, wait, elapsed_ms, record);
  } else {
    EXPECT_EQ(wait, CopyWait::Outlasted) << record;
    EXPECT_GE(elapsed_ms, kPauseAtLeastMs);
  }

  std::vector<std::string> executes = Executes();
  ASSERT_EQ(executes.size(), 1u);
  EXPECT_EQ(LogField(executes[0], "pid"), std::to_string(peer.id));
  EXPECT_EQ(LogField(executes[0], "bytes"), "22");
  EXPECT_EQ(LogField(executes[0], "hex"), kShutdownHex);

  if (GetParam().quits) {
    DWORD exit_code = 1;
    EXPECT_TRUE(Finish(&peer, 10000, &exit_code));
    EXPECT_EQ(exit_code, 0u);
    EXPECT_EQ(LogLinesOfKind(ReadLogLines(application_), "quit").size(), 1u);
    // Gone for good: its executable can be replaced.
    EXPECT_TRUE(DeleteFileW(application_.c_str()));
  } else {
    EXPECT_TRUE(IsRunning(peer));
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, ShutdownPeerTest,
                         ::testing::Values(PeerCase{"Obeys", L"", true},
                                           PeerCase{"AnswersAfterTheTimeOut", L"/late-ack", true},
                                           PeerCase{"Refuses", L"/refuse", false},
                                           PeerCase{"Ignores", L"/ignore-shutdown", false}),
                         [](const ::testing::TestParamInfo<PeerCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ShutdownRunningInstanceTest, ACopyThatQuitsAtOnceIsNotWaitedOnForASecond) {
  // The same request to a copy that quits at once and to one that stays: a
  // fixed pause would treat them alike, a wait for the copy's process lets
  // the call go on as soon as the first one has gone. The times are only
  // recorded: the benchmark weighs them, a busy machine can stretch either.
  Process& quits = Start(L"");
  long long quits_ms = 0;
  std::string quits_record;
  const CopyWait quits_wait = TimedShutdown(&quits_ms, &quits_record);
  ExpectGoneOrOutlasted(quits, quits_wait, quits_ms, quits_record);
  Process& stays = Start(L"/ignore-shutdown");
  long long stays_ms = 0;
  std::string stays_record;
  EXPECT_EQ(TimedShutdown(&stays_ms, &stays_record), CopyWait::Outlasted) << stays_record;
  EXPECT_TRUE(IsRunning(stays));
  EXPECT_GE(stays_ms, kPauseAtLeastMs);

  RecordProperty("quits_ms", std::to_string(quits_ms));
  RecordProperty("quits_wait", Describe(quits_wait));
  RecordProperty("stays_ms", std::to_string(stays_ms));
}

TEST_F(ShutdownRunningInstanceTest, AWithdrawnRequestReachesNoCopy) {
  // The run found the copy, then failed to write the new executable.
  Process& peer = Start(L"");
  BeginShutdownRequest();
  FinishShutdownRequest(false);
  // The request's thread may still be on its way. It can send only once it
  // has found the copy: wait for that, then give a send the whole bound to
  // land.
  std::string record;
  for (int i = 0; i < 600 && record.find("A running copy answered") == std::string::npos; ++i) {
    Sleep(50);
    record += NewRecord();
  }
  ASSERT_NE(record.find("A running copy answered"), std::string::npos)
      << "the request never found the copy: " << record;
  for (DWORD waited = 0; waited < ShutdownRequestBoundMs && Executes().empty(); waited += 50) {
    Sleep(50);
  }
  EXPECT_TRUE(Executes().empty());
  EXPECT_TRUE(IsRunning(peer));
  record += NewRecord();
  EXPECT_EQ(record.find("Asked it to close"), std::string::npos) << record;
}

TEST_F(ShutdownRunningInstanceTest, SeveralCopiesGetOneRequestBetweenThem) {
  for (int i = 0; i < 3; ++i) Start(L"/ignore-shutdown");

  EXPECT_GE(TimedShutdownMs(), kPauseAtLeastMs);

  std::vector<std::string> executes = Executes();
  ASSERT_EQ(executes.size(), 1u);
  EXPECT_EQ(LogField(executes[0], "hex"), kShutdownHex);
  for (const Process& process : processes_) EXPECT_TRUE(IsRunning(process));
}

TEST_F(ShutdownRunningInstanceTest, AWindowThatStopsAnsweringHoldsTheRequestOnlyUpToTheBound) {
  processes_.emplace_back();
  Process& hung = processes_.back();
  ASSERT_TRUE(StartHungWindow(&hung));

  // Twice the bound: past its timed wait the call has nothing left to do but
  // close a handle, which no busy machine stretches by seconds.
  bool returned = false;
  long long elapsed_ms = 0;
  HANDLE call = CallShutdownWithin(2 * ShutdownRequestBoundMs, &returned, &elapsed_ms);
  ASSERT_NE(call, nullptr);
  // Ending the hung program lets a held broadcast go on, and the call with it.
  Finish(&hung, 0);
  WaitForSingleObject(call, 30000);
  CloseHandle(call);

  RecordProperty("elapsed_ms", std::to_string(elapsed_ms));
  EXPECT_TRUE(returned) << "still waiting after " << elapsed_ms << " ms";
  // The window did hold the request: the run waited out the whole bound.
  EXPECT_GE(elapsed_ms, static_cast<long long>(ShutdownRequestBoundMs) - 50);
}

}  // namespace
