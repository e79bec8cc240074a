#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "install/Install.h"
#include "tests/install-steps/SampleApplication.h"
#include "tests/windows-support/WindowsSupport.h"

namespace {

// "Shutdown()" and its terminator in UTF-16LE.
const char kShutdownHex[] = "530068007500740064006f0077006e00280029000000";

// Wide margins: the clock only tells "no pause" from "about a second".
constexpr long long kNoPauseBelowMs = 700;
constexpr long long kPauseAtLeastMs = 900;

long long TimedShutdownMs() {
  auto start = std::chrono::steady_clock::now();
  ShutdownRunningInstance();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

class ShutdownRunningInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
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

  std::wstring application_;
  std::vector<Process> processes_;
};

TEST_F(ShutdownRunningInstanceTest, NoRunningCopyMeansNoPause) {
  EXPECT_LT(TimedShutdownMs(), kNoPauseBelowMs);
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

  EXPECT_GE(TimedShutdownMs(), kPauseAtLeastMs);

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

TEST_F(ShutdownRunningInstanceTest, SeveralCopiesGetOneRequestBetweenThem) {
  for (int i = 0; i < 3; ++i) Start(L"/ignore-shutdown");

  EXPECT_GE(TimedShutdownMs(), kPauseAtLeastMs);

  std::vector<std::string> executes = Executes();
  ASSERT_EQ(executes.size(), 1u);
  EXPECT_EQ(LogField(executes[0], "hex"), kShutdownHex);
  for (const Process& process : processes_) EXPECT_TRUE(IsRunning(process));
}

}  // namespace
