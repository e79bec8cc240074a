// Runs over a working installation: whatever goes wrong, the old program
// stays whole and, when it was running, keeps running.
#include <gtest/gtest.h>

#include <string>

#include "install/Install.h"
#include "tests/install-run/InstallRunFixture.h"

namespace {

constexpr wchar_t UnknownError[] = L"Unknown error occurred";

enum class Old { NotRunning, Running };

struct FailedUpdateCase {
  const char* name;
  // How the installer is damaged (make_broken_package.py).
  const char* damage;
  Old old;
};

void PrintTo(const FailedUpdateCase& c, std::ostream* os) { *os << c.name; }

class FailedUpdate : public InstallRun, public testing::WithParamInterface<FailedUpdateCase> {};

// What every failed update leaves: the old executable byte for byte, nothing
// beside it but what the case expects (`expectedStray`), nothing registered,
// and the running copy (if any) never asked to close and still running, the
// only one.
void ExpectOldProgramKept(const std::wstring& target, const std::string& oldBytes,
                          const std::vector<std::wstring>& stray, Process* running,
                          const std::vector<std::wstring>& expectedStray = {}) {
  EXPECT_TRUE(ReadFileContent(target) == oldBytes) << "the old build is gone";
  EXPECT_EQ(stray, expectedStray);
  EXPECT_TRUE(PendingDeletions().empty());
  const std::vector<std::string> lines = ReadLogLines(target);
  EXPECT_TRUE(LogLinesOfKind(lines, "execute").empty()) << "the running copy was asked to close";
  EXPECT_TRUE(InstallStartLine(lines).empty()) << "something was started with /install";
  if (running != nullptr) {
    EXPECT_TRUE(IsRunning(*running));
    EXPECT_EQ(CountProcessesNamed(TESSALINE_EXECUTABLE_FILE), 1);
  } else {
    EXPECT_FALSE(AnyProcessNamed(TESSALINE_EXECUTABLE_FILE));
  }
}

TEST_P(FailedUpdate, KeepsTheOldProgram) {
  Process running;
  const bool startIt = GetParam().old == Old::Running;
  ASSERT_TRUE(InstallOlderBuild(startIt ? &running : nullptr));

  const InstallerRun run = Install(DamagedInstaller(GetParam().damage));
  ExpectSingleErrorBox(run, UnknownError);
  ExpectOldProgramKept(Target(), OlderBuildBytes(), StrayEntries(), startIt ? &running : nullptr);
  Finish(&running, 0);
}

// Damage within a member, which its own CRC-32 and length catch; then damage
// where members meet, which only the stream's exact end and the whole
// program's length and CRC-32 catch: each member that is there is whole.
INSTANTIATE_TEST_SUITE_P(
    DamagedInstaller, FailedUpdate,
    testing::Values(
        FailedUpdateCase{"CutStreamOverAStoppedCopy", "cut", Old::NotRunning},
        FailedUpdateCase{"FlippedDataOverAStoppedCopy", "flip-data", Old::NotRunning},
        FailedUpdateCase{"FlippedDataOverARunningCopy", "flip-data", Old::Running},
        FailedUpdateCase{"FlippedCrcOverAStoppedCopy", "flip-crc", Old::NotRunning},
        FailedUpdateCase{"FlippedCrcOverARunningCopy", "flip-crc", Old::Running},
        FailedUpdateCase{"ProgramLengthOffByOne", "program-length", Old::NotRunning},
        FailedUpdateCase{"SecondMembersFirstByte", "member-magic", Old::NotRunning},
        FailedUpdateCase{"SecondMembersFirstByteOverARunningCopy", "member-magic", Old::Running},
        FailedUpdateCase{"SecondMembersHeaderZeroed", "member-header", Old::NotRunning},
        FailedUpdateCase{"LastMembersFirstByte", "last-member-magic", Old::NotRunning},
        FailedUpdateCase{"FirstMembersLastTrailerByte", "member-trailer", Old::NotRunning},
        FailedUpdateCase{"MemberDropped", "member-dropped", Old::NotRunning},
        FailedUpdateCase{"MembersSwapped", "members-swapped", Old::NotRunning},
        FailedUpdateCase{"MemberRepeated", "member-repeated", Old::NotRunning},
        FailedUpdateCase{"BytesAddedAtTheEnd", "bytes-added", Old::NotRunning},
        FailedUpdateCase{"CutWhereAMemberEnds", "cut-at-boundary", Old::NotRunning},
        // Refused before anything changes on disk: the stream is never read.
        FailedUpdateCase{"StartArgumentsLongerThanACommandLine", "long-start-arguments",
                         Old::Running},
        // The LZMA installer: LZMA2 has no check of its own, so the stream's
        // form, its exact end, the dictionary's bound and the whole
        // program's length and CRC-32 catch each of these.
        FailedUpdateCase{"LzmaCutOverAStoppedCopy", "lzma-cut", Old::NotRunning},
        FailedUpdateCase{"LzmaFlippedDataOverARunningCopy", "lzma-flip-data", Old::Running},
        FailedUpdateCase{"LzmaCutWhereAPieceEnds", "lzma-cut-at-piece", Old::NotRunning},
        FailedUpdateCase{"LzmaPiecesSwapped", "lzma-pieces-swapped", Old::NotRunning},
        FailedUpdateCase{"LzmaBytesAddedAtTheEnd", "lzma-bytes-added", Old::NotRunning},
        FailedUpdateCase{"LzmaDictionaryPastTheBound", "lzma-dictionary", Old::NotRunning},
        FailedUpdateCase{"LzmaFilterDroppedFromTheHeader", "lzma-filter-dropped", Old::Running},
        FailedUpdateCase{"LzmaBase64RunALongerOne", "lzma-base64-run-longer", Old::Running},
        // A delta installer's patch, decoded whole but damaged: the applier
        // or the rebuilt program's check must refuse it.
        FailedUpdateCase{"PatchReachingPastTheBase", "patch-past-base", Old::Running},
        FailedUpdateCase{"PatchSeekingBeforeTheBase", "patch-seek-before-base", Old::NotRunning},
        FailedUpdateCase{"PatchCutInARunsHeader", "patch-cut-in-a-header", Old::NotRunning},
        FailedUpdateCase{"PatchWithADifferenceChanged", "patch-diff-byte", Old::Running}),
    [](const testing::TestParamInfo<FailedUpdateCase>& info) {
      return std::string(info.param.name);
    });

// What stands at the executable's place when a delta installer runs: the
// build its patch was made from, or something else.
enum class Base { RightBuild, Missing, OneByteChanged, CutShort, LaterBuild };

struct DeltaCase {
  const char* name;
  Base base;
  // The patch coded with LZMA, from the LZMA delta template.
  bool lzma;
  // What the run's record says differed.
  const char* recorded;
};

void PrintTo(const DeltaCase& c, std::ostream* os) { *os << c.name; }

int CopiesOnceSettled();

class DeltaUpdate : public InstallRun, public testing::WithParamInterface<DeltaCase> {};

constexpr wchar_t WrongBase[] = L"This update needs the installed version it was made for";

// The right build is updated as a full installer updates it; any other ends
// with 1642 before anything changes, with a running copy never asked to
// close and the program byte for byte as it was.
TEST_P(DeltaUpdate, UpdatesOnlyTheBuildItWasMadeFrom) {
  const DeltaCase& c = GetParam();
  std::string installed = OlderBuildBytes();
  if (c.base == Base::OneByteChanged) installed[100] ^= 0x01;
  if (c.base == Base::CutShort) installed.pop_back();
  if (c.base == Base::LaterBuild) installed = PackagedBytes();
  Process running;
  if (c.base == Base::Missing) {
    ASSERT_TRUE(CreateFolders(AppFolder()));
    installed.clear();
  } else {
    ASSERT_TRUE(CreateFolders(AppFolder()) && WriteFileContent(Target(), installed) &&
                StartApplication(Target(), L"", &running));
  }

  const InstallerRun run = Install(c.lzma ? LzmaDeltaInstaller() : DeltaInstaller(), L"", false);
  const std::string log = RunLogText();
  EXPECT_NE(log.find(c.recorded), std::string::npos) << log;
  if (c.base == Base::RightBuild) {
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_TRUE(ReadFileContent(Target()) == PackagedBytes()) << "not updated";
    EXPECT_FALSE(InstallStartLine(WaitForHandOver(Target())).empty());
    EXPECT_TRUE(Finish(&running, 5000)) << "the old copy was not closed";
    EXPECT_EQ(LogLinesOfKind(ReadLogLines(Target()), "execute").size(), 1u);
    EXPECT_LT(RecordTimeOf(log, "The installed executable is the version"),
              RecordTimeOf(log, "The new executable is in place"))
        << log;
    ExpectSetAsideDeletedOrQueued(log);
    EXPECT_EQ(CopiesOnceSettled(), 1);
    return;
  }
  EXPECT_EQ(run.exitCode, 1642u);
  ExpectSingleErrorBox(run, WrongBase);
  EXPECT_NE(log.find("Setup ended with exit code 1642"), std::string::npos) << log;
  ExpectOldProgramKept(Target(), installed, StrayEntries(),
                       c.base == Base::Missing ? nullptr : &running);
  if (c.base == Base::Missing) {
    EXPECT_EQ(GetFileAttributesW(Target().c_str()), INVALID_FILE_ATTRIBUTES);
  }
  Finish(&running, 0);
}

INSTANTIATE_TEST_SUITE_P(InstalledBase, DeltaUpdate,
                         testing::Values(DeltaCase{"RightBuild", Base::RightBuild, false,
                                                   "is the version this update was made from"},
                                         DeltaCase{"Missing", Base::Missing, false,
                                                   "The installed executable is missing"},
                                         DeltaCase{"OneByteChanged", Base::OneByteChanged, false,
                                                   "The installed executable's CRC-32 differs"},
                                         DeltaCase{"CutShort", Base::CutShort, false,
                                                   "The installed executable's length differs"},
                                         DeltaCase{"LaterBuild", Base::LaterBuild, false,
                                                   "The installed executable's length differs"},
                                         DeltaCase{"LzmaRightBuild", Base::RightBuild, true,
                                                   "is the version this update was made from"},
                                         DeltaCase{"LzmaOneByteChanged", Base::OneByteChanged, true,
                                                   "The installed executable's CRC-32 differs"}),
                         [](const testing::TestParamInfo<DeltaCase>& info) {
                           return std::string(info.param.name);
                         });

// Unattended, a wrong base shows no box; the code and the record tell. On a
// machine where nothing was installed, not even the folder is made.
TEST_F(InstallRun, AnUnattendedDeltaWhereNothingIsInstalledShowsNoBoxAndMakesNothing) {
  const InstallerRun run = Install(DeltaInstaller(), L"/S", false);
  EXPECT_EQ(run.exitCode, 1642u);
  EXPECT_TRUE(run.boxes.empty());
  const std::string log = RunLogText();
  EXPECT_NE(log.find("The installed executable is missing"), std::string::npos) << log;
  EXPECT_NE(log.find("exit code 1642, unattended: no box shown"), std::string::npos) << log;
  EXPECT_FALSE(FolderExists(AppFolder()));
}

enum class OnTheDisk { NothingButAFiller, AStoppedCopy, ARunningCopy };

class FullDisk : public InstallRun, public testing::WithParamInterface<OnTheDisk> {};

// The small file system holds one executable and half of another: the new
// one can't be written beside the old one, nor on a first install beside a
// file of the same size.
TEST_P(FullDisk, IsAFailedRunThatKeepsTheOldProgram) {
  std::string unavailable;
  bool required = false;
  const std::wstring disk = SmallDisk(&unavailable, &required);
  if (disk.empty() && required) FAIL() << unavailable;
  if (disk.empty()) GTEST_SKIP() << unavailable;
  SetProgramFilesDir(disk);
  Process running;
  switch (GetParam()) {
    case OnTheDisk::NothingButAFiller:
      ASSERT_TRUE(WriteFileContent(disk + L"\\filler", OlderBuildBytes()));
      break;
    case OnTheDisk::AStoppedCopy:
      ASSERT_TRUE(InstallOlderBuild());
      break;
    case OnTheDisk::ARunningCopy:
      ASSERT_TRUE(InstallOlderBuild(&running));
      break;
  }

  const InstallerRun run = Install(Installer());
  ExpectSingleErrorBox(run, UnknownError);
  // The record tells a full disk from a damaged package. (The code is the
  // system's: Wine's short write to a full Linux disk leaves it at 0.)
  const std::string log = RunLogText();
  EXPECT_NE(log.find("Writing the new executable to the disk failed (error "), std::string::npos)
      << log;
  EXPECT_EQ(log.find("damaged"), std::string::npos) << log;
  if (GetParam() == OnTheDisk::NothingButAFiller) {
    EXPECT_EQ(FolderEntries(AppFolder()), std::vector<std::wstring>{});
    EXPECT_TRUE(NothingStarted(Target()));
  } else {
    ExpectOldProgramKept(Target(), OlderBuildBytes(), StrayEntries(),
                         GetParam() == OnTheDisk::ARunningCopy ? &running : nullptr);
  }
  Finish(&running, 0);
  TerminateProcessesNamed(TESSALINE_EXECUTABLE_FILE);
  RemoveTree(AppFolder());
  DeleteFileW((disk + L"\\filler").c_str());
}

INSTANTIATE_TEST_SUITE_P(SmallDisk, FullDisk,
                         testing::Values(OnTheDisk::NothingButAFiller, OnTheDisk::AStoppedCopy,
                                         OnTheDisk::ARunningCopy),
                         [](const testing::TestParamInfo<OnTheDisk>& info) {
                           switch (info.param) {
                             case OnTheDisk::NothingButAFiller:
                               return std::string("FirstInstall");
                             case OnTheDisk::AStoppedCopy:
                               return std::string("OverAStoppedCopy");
                             case OnTheDisk::ARunningCopy:
                               return std::string("OverARunningCopy");
                           }
                           return std::string();
                         });

TEST_F(InstallRun, AnInstallerEndedWhileWritingLeavesTheOldProgramForTheNextRun) {
  Process running;
  ASSERT_TRUE(InstallOlderBuild(&running));

  // The large installer's payload takes seconds to write: it is ended as
  // soon as its file beside the old one holds bytes.
  Process installer;
  ASSERT_TRUE(StartProcess(L"\"" + LargeInstaller() + L"\"", &installer));
  const std::wstring written = Target() + L".new";
  bool writing = false;
  for (int i = 0; i < 1200 && !writing && IsRunning(installer); ++i) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    writing = GetFileAttributesExW(written.c_str(), GetFileExInfoStandard, &data) &&
              (data.nFileSizeLow != 0 || data.nFileSizeHigh != 0);
    if (!writing) Sleep(25);
  }
  ASSERT_TRUE(writing) << "the large installer ended before it was seen writing";
  Finish(&installer, 0);

  // The killed run's file stands beside the executable, under its own name.
  ExpectOldProgramKept(Target(), OlderBuildBytes(), StrayEntries(), &running,
                       {std::wstring(TESSALINE_EXECUTABLE_FILE) + L".new"});

  // The next run writes over what the killed one left and puts it in place,
  // without waiting: the killed run's lock went with it.
  const InstallerRun run = Install(Installer());
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_EQ(RunLogText().find("waiting for it"), std::string::npos) << RunLogText();
  EXPECT_TRUE(ReadFileContent(Target()) == PackagedBytes()) << "not installed";
  EXPECT_FALSE(InstallStartLine(WaitForHandOver(Target())).empty());
  EXPECT_TRUE(Finish(&running, 5000)) << "the old copy was not closed";
  ExpectSetAsideDeletedOrQueued(RunLogText());
}

// How many copies of the application run, once a copy that is closing has
// had a moment (at most 5 s) to go.
int CopiesOnceSettled() {
  int copies = CountProcessesNamed(TESSALINE_EXECUTABLE_FILE);
  for (int i = 0; i < 100 && copies > 1; ++i) {
    Sleep(50);
    copies = CountProcessesNamed(TESSALINE_EXECUTABLE_FILE);
  }
  return copies;
}

// How an on-access scanner holds a file it reads: for reading, sharing read
// and write but not delete, so that the file can be written but neither
// renamed nor deleted while it reads.
constexpr DWORD ScannerSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Lets go of a held file once the run's record shows that the run met the
// hold and tries again, and `afterMs` later; at the latest after a minute.
struct BriefHold {
  std::wstring record;
  HANDLE held;
  DWORD afterMs;
};

DWORD WINAPI LetGoAfterRetries(void* parameter) {
  const BriefHold& hold = *static_cast<BriefHold*>(parameter);
  for (int i = 0; i < 1200; ++i) {
    if (ReadFileContent(hold.record).find("trying again") != std::string::npos) break;
    Sleep(50);
  }
  Sleep(hold.afterMs);
  CloseHandle(hold.held);
  return 0;
}

int RetriesIn(const std::string& log) {
  int retries = 0;
  for (std::size_t at = log.find("trying again"); at != std::string::npos;
       at = log.find("trying again", at + 1)) {
    ++retries;
  }
  return retries;
}

struct HeldFileCase {
  const char* name;
  bool holdWritten;  // the written file, else the old executable
  bool oldRunning;
  const char* retriedStep;
};

void PrintTo(const HeldFileCase& c, std::ostream* os) { *os << c.name; }

class BrieflyHeld : public InstallRun, public testing::WithParamInterface<HeldFileCase> {};

// The scanner holds the file from before the run until 2 s after the run's
// first retry. The written file is held as a leftover of an earlier run that
// the run writes over, so that the hold is there when the run renames it.
TEST_P(BrieflyHeld, IsWaitedOutAndTheUpdateSucceeds) {
  const HeldFileCase& c = GetParam();
  Process running;
  ASSERT_TRUE(InstallOlderBuild(c.oldRunning ? &running : nullptr));
  const std::wstring held = c.holdWritten ? Target() + L".new" : Target();
  if (c.holdWritten) {
    ASSERT_TRUE(WriteFileContent(held, "left by an earlier run"));
  }
  BriefHold hold = {runTemp_ + L"\\" + TESSALINE_APPLICATION_NAME + L"Setup.log",
                    HoldFile(held, ScannerSharing), 2000};
  ASSERT_NE(hold.held, INVALID_HANDLE_VALUE);
  HANDLE letGo = CreateThread(nullptr, 0, LetGoAfterRetries, &hold, 0, nullptr);
  ASSERT_NE(letGo, nullptr);
  const InstallerRun run = Install(Installer());
  WaitForSingleObject(letGo, 90000);
  CloseHandle(letGo);

  EXPECT_TRUE(run.boxes.empty());
  EXPECT_TRUE(ReadFileContent(Target()) == PackagedBytes()) << "not installed";
  EXPECT_FALSE(InstallStartLine(WaitForHandOver(Target())).empty());
  const std::string log = RunLogText();
  EXPECT_GE(RetriesIn(log), 2) << log;
  EXPECT_NE(log.find(c.retriedStep), std::string::npos) << log;
  if (c.oldRunning) {
    EXPECT_TRUE(Finish(&running, 5000)) << "the old copy was not closed";
    EXPECT_EQ(LogLinesOfKind(ReadLogLines(Target()), "execute").size(), 1u);
    ExpectSetAsideDeletedOrQueued(log);
  } else {
    EXPECT_EQ(StrayEntries(), std::vector<std::wstring>{}) << log;
    EXPECT_TRUE(PendingDeletions().empty());
  }
  EXPECT_EQ(CopiesOnceSettled(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Scanner, BrieflyHeld,
    testing::Values(HeldFileCase{"WrittenFileOverARunningCopy", true, true,
                                 "Moving the new executable in failed (error 32), held"},
                    HeldFileCase{"OldExecutable", false, false,
                                 "Setting the old executable aside failed (error 32), held"}),
    [](const testing::TestParamInfo<HeldFileCase>& info) { return std::string(info.param.name); });

TEST_F(InstallRun, AHoldPastTheBoundFailsTheRunBeforeTheCopyIsAsked) {
  Process running;
  ASSERT_TRUE(InstallOlderBuild(&running));
  const std::wstring written = Target() + L".new";
  ASSERT_TRUE(WriteFileContent(written, "left by an earlier run"));
  HANDLE held = HoldFile(written, ScannerSharing);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const InstallerRun run = Install(Installer());
  CloseHandle(held);

  ExpectSingleErrorBox(run, L"Could not create file");
  const std::string log = RunLogText();
  // Tried again until the bound was spent, each try in the record.
  const int first = RecordTimeOf(log, "trying again");
  const int gaveUp = RecordTimeOf(log, "Moving the new executable in failed (error 32)\r");
  ASSERT_GE(first, 0) << log;
  EXPECT_GE(gaveUp - first, static_cast<int>(HeldFileBoundMs) * 9 / 10) << log;
  EXPECT_GE(RetriesIn(log), 10) << log;
  // The written file, held to the end, is left for the next run.
  std::vector<std::wstring> stray = StrayEntries();
  if (log.find("Removing the written executable failed (error 32)") != std::string::npos) {
    EXPECT_EQ(stray, std::vector<std::wstring>{std::wstring(TESSALINE_EXECUTABLE_FILE) + L".new"});
    stray.clear();
  }
  ExpectOldProgramKept(Target(), OlderBuildBytes(), stray, &running);

  // The next run, the hold gone, writes over the leftover and updates.
  const InstallerRun next = Install(Installer());
  EXPECT_TRUE(next.boxes.empty());
  EXPECT_TRUE(ReadFileContent(Target()) == PackagedBytes()) << "not installed";
  EXPECT_TRUE(Finish(&running, 5000)) << "the old copy was not closed";
  ExpectSetAsideDeletedOrQueued(RunLogText());
}

TEST_F(InstallRun, TwoRunsAtOnceEndWithOneCopyRunning) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Process running;
    ASSERT_TRUE(InstallOlderBuild(&running));

    const std::vector<InstallerRun> runs = InstallAtOnce(Installer(), 2);
    for (const InstallerRun& run : runs) {
      EXPECT_EQ(run.boxes.size(), 0u);
      EXPECT_EQ(run.exitCode, 0u);
    }
    EXPECT_TRUE(Finish(&running, 5000)) << "the old copy was not closed";
    EXPECT_TRUE(ReadFileContent(Target()) == PackagedBytes()) << "not installed whole";
    EXPECT_FALSE(InstallStartLine(WaitForHandOver(Target())).empty());
    // Each run set aside the image of the copy it closed.
    ExpectOnlyQueuedSetAsides();
    // The second run closed the copy that the first one started.
    EXPECT_EQ(CopiesOnceSettled(), 1);
    ASSERT_TRUE(TerminateProcessesNamed(TESSALINE_EXECUTABLE_FILE));
    ASSERT_TRUE(RemoveTree(AppFolder()));
    ClearPendingFileRenameOperations();
  }
}

TEST_F(InstallRun, ARunRightAfterAnotherClosesTheCopyItStarted) {
  // The second run starts the moment the first has ended, while the copy
  // that the first one started may still be coming up.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_TRUE(Install(Installer()).boxes.empty());
    EXPECT_TRUE(Install(Installer()).boxes.empty());
    EXPECT_EQ(LogLinesOfKind(ReadLogLines(Target()), "execute").size(), 1u);
    EXPECT_EQ(CopiesOnceSettled(), 1);
    // The second run set aside the image of the copy that the first started.
    ExpectSetAsideDeletedOrQueued(RunLogText());
    ASSERT_TRUE(TerminateProcessesNamed(TESSALINE_EXECUTABLE_FILE));
    ASSERT_TRUE(RemoveTree(AppFolder()));
    ClearPendingFileRenameOperations();
  }
}

}  // namespace
