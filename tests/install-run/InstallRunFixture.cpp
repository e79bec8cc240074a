#include "tests/install-run/InstallRunFixture.h"

#include <shlobj.h>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr wchar_t CurrentVersionKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion";
constexpr wchar_t ProgramFilesValue[] = L"ProgramFilesDir";
constexpr wchar_t FallbackProgramFiles[] = L"c:\\program files";
constexpr wchar_t ProgramFilesAside[] = L"c:\\tessaline-program-files-aside";

std::wstring ReadProgramFilesDir() {
  wchar_t value[1024] = {};
  DWORD size = sizeof value - sizeof(wchar_t);
  RegGetValueW(HKEY_LOCAL_MACHINE, CurrentVersionKey, ProgramFilesValue, RRF_RT_REG_SZ, nullptr,
               value, &size);
  return value;
}

void WriteProgramFilesDir(const std::wstring& folder) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, CurrentVersionKey, 0, KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  RegSetValueExW(key, ProgramFilesValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

}  // namespace

std::string Utf8(const std::wstring& text) {
  std::string out(text.size() * 4, '\0');
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         &out[0], static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(length > 0 ? length : 0);
  return out;
}

std::string InstallStartLine(const std::vector<std::string>& lines) {
  for (const std::string& line : LogLinesOfKind(lines, "start")) {
    if (LogField(line, "cmdline").find("/install") != std::string::npos) return line;
  }
  return "";
}

void InstallRun::SetUp() {
  savedProgramFilesDir_ = ReadProgramFilesDir();
  ASSERT_TRUE(TerminateProcessesNamed(TESSALINE_EXECUTABLE_FILE));
  ASSERT_TRUE(RemoveTree(ProgramFiles() + L"\\" + TESSALINE_APPLICATION_NAME));
  ASSERT_TRUE(RemoveTree(UserPrograms() + L"\\" + TESSALINE_APPLICATION_NAME));
  ClearPendingFileRenameOperations();
  currentDirectory_ = ScratchFolder(L"tessaline-current-directory");
  runTemp_ = ScratchFolder(L"tessaline-run-temp");
  probe_ = L"probe-" + std::to_wstring(GetTickCount64());
}

void InstallRun::TearDown() {
  TerminateProcessesNamed(TESSALINE_EXECUTABLE_FILE);
  // The application's folder where the case pointed the program-files folder,
  // then where the prefix keeps it.
  RemoveTree(AppFolder());
  WriteProgramFilesDir(savedProgramFilesDir_);
  RemoveTree(AppFolder());
  RemoveTree(UserPrograms() + L"\\" + TESSALINE_APPLICATION_NAME);
  ClearPendingFileRenameOperations();
  for (const std::wstring& folder : scratch_) RemoveTree(folder);
  if (programFilesAside_) {
    RemoveTree(FallbackProgramFiles);
    EXPECT_TRUE(MoveFileW(ProgramFilesAside, (L"c:\\" + programFilesName_).c_str()));
  }
}

bool InstallRun::MoveProgramFilesAside() {
  // It comes back under its own name, in its own case: Wine keeps the case
  // that a folder is created with.
  WIN32_FIND_DATAW found = {};
  HANDLE search = FindFirstFileW(FallbackProgramFiles, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  programFilesName_ = found.cFileName;
  programFilesAside_ = MoveFileW(FallbackProgramFiles, ProgramFilesAside) != 0;
  return programFilesAside_;
}

std::wstring InstallRun::Installer() { return WindowsPathOfBuildFile(TESSALINE_INSTALLER_FILE); }

std::wstring InstallRun::DeltaInstaller() {
  return WindowsPathOfBuildFile(TESSALINE_DELTA_INSTALLER_FILE);
}

std::wstring InstallRun::LzmaDeltaInstaller() {
  return WindowsPathOfBuildFile(TESSALINE_LZMA_DELTA_INSTALLER_FILE);
}

std::wstring InstallRun::UserInstaller() {
  return WindowsPathOfBuildFile(TESSALINE_USER_INSTALLER_FILE);
}

std::wstring InstallRun::StartArgumentsInstaller() {
  return WindowsPathOfBuildFile(TESSALINE_START_ARGUMENTS_INSTALLER_FILE);
}

std::wstring InstallRun::BareStartInstaller() {
  return WindowsPathOfBuildFile(TESSALINE_BARE_START_INSTALLER_FILE);
}

std::wstring InstallRun::NoStartInstaller() {
  return WindowsPathOfBuildFile(TESSALINE_NO_START_INSTALLER_FILE);
}

std::wstring InstallRun::DamagedInstaller(const char* damage) {
  const std::string file = std::string(TESSALINE_DAMAGED_FOLDER) + "/" + damage + ".exe";
  return WindowsPathOfBuildFile(file.c_str());
}

std::wstring InstallRun::BrokenInstaller() { return DamagedInstaller("cut"); }

std::wstring InstallRun::FlippedDataInstaller() { return DamagedInstaller("flip-data"); }

std::wstring InstallRun::FlippedCrcInstaller() { return DamagedInstaller("flip-crc"); }

std::wstring InstallRun::UnfilledTemplate() {
  return WindowsPathOfBuildFile(TESSALINE_TEMPLATE_FILE);
}

std::wstring InstallRun::FlippedHeaderInstaller() { return DamagedInstaller("flip-header"); }

std::wstring InstallRun::OverlongInstaller() { return DamagedInstaller("overlong"); }

std::wstring InstallRun::LongInstaller() {
  return WindowsPathOfBuildFile(TESSALINE_LONG_INSTALLER_FILE);
}

std::wstring InstallRun::LzmaInstaller() {
  return WindowsPathOfBuildFile(TESSALINE_LZMA_INSTALLER_FILE);
}

std::string InstallRun::LzmaProgramBytes() {
  return ReadFileContent(WindowsPathOfBuildFile(TESSALINE_LZMA_PROGRAM_FILE));
}

std::string InstallRun::PackagedBytes() {
  return ReadFileContent(WindowsPathOfBuildFile(TESSALINE_PACKAGED_FILE));
}

std::wstring InstallRun::ProgramFiles() {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, folder))) {
    return L"c:\\program files";
  }
  return folder;
}

std::wstring InstallRun::UserPrograms() {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) {
    return L"";
  }
  return std::wstring(folder) + L"\\Programs";
}

void InstallRun::SetProgramFilesDir(const std::wstring& folder) { WriteProgramFilesDir(folder); }

std::wstring InstallRun::ScratchFolder(const std::wstring& name) {
  const std::wstring folder = TempFolder() + L"\\" + name;
  RemoveTree(folder);
  CreateFolders(folder);
  scratch_.push_back(folder);
  return folder;
}

bool InstallRun::CreateFolders(const std::wstring& path) {
  const std::wstring full = path.rfind(L"\\\\?\\", 0) == 0 ? path : L"\\\\?\\" + path;
  for (std::size_t at = full.find(L'\\', 7); at != std::wstring::npos;
       at = full.find(L'\\', at + 1)) {
    CreateDirectoryW(full.substr(0, at).c_str(), nullptr);
  }
  CreateDirectoryW(full.c_str(), nullptr);
  return FolderExists(path);
}

bool InstallRun::StartInstalledCopy(const std::wstring& switches, Process* running) {
  return CreateFolders(AppFolder()) &&
         CopyFileW(WindowsPathOfBuildFile(TESSALINE_PACKAGED_FILE).c_str(), Target().c_str(),
                   FALSE) &&
         StartApplication(Target(), switches, running);
}

std::string InstallRun::OlderBuildBytes() { return PackagedBytes() + "\r\nan older build\r\n"; }

bool InstallRun::InstallOlderBuild(Process* running) {
  return CreateFolders(AppFolder()) && WriteFileContent(Target(), OlderBuildBytes()) &&
         (running == nullptr || StartApplication(Target(), L"", running));
}

std::vector<std::wstring> InstallRun::StrayEntries() const {
  std::vector<std::wstring> stray;
  for (const std::wstring& name : FolderEntries(AppFolder())) {
    if (name != TESSALINE_EXECUTABLE_FILE &&
        name != std::wstring(TESSALINE_EXECUTABLE_FILE) + L".log") {
      stray.push_back(name);
    }
  }
  return stray;
}

void InstallRun::ExpectSetAsideDeletedOrQueued(const std::string& log) const {
  const std::wstring setAside = AppFolder() + L"\\QueuedToDelete0.dat";
  EXPECT_NE(log.find("Set the old executable aside as " + Utf8(setAside)), std::string::npos)
      << log;
  if (log.find("it goes at the next run") != std::string::npos) {
    EXPECT_EQ(StrayEntries(), std::vector<std::wstring>{L"QueuedToDelete0.dat"});
    // An install of one user's own doesn't register for the restart.
    const bool registered = log.find("it goes at the next run or restart") != std::string::npos;
    EXPECT_EQ(registered, !perUser_) << log;
    EXPECT_EQ(PendingDeletions(),
              registered ? std::vector<std::wstring>{setAside} : std::vector<std::wstring>{});
  } else {
    EXPECT_EQ(StrayEntries(), std::vector<std::wstring>{}) << log;
    EXPECT_TRUE(PendingDeletions().empty());
  }
}

void InstallRun::ExpectOnlyQueuedSetAsides() const {
  const std::vector<std::wstring> pending = PendingDeletions();
  for (const std::wstring& name : StrayEntries()) {
    EXPECT_TRUE(name.rfind(L"QueuedToDelete", 0) == 0) << Utf8(name);
    EXPECT_NE(std::find(pending.begin(), pending.end(), AppFolder() + L"\\" + name), pending.end())
        << Utf8(name) << " is not registered for the restart";
  }
  for (const std::wstring& path : pending) {
    EXPECT_EQ(path.rfind(AppFolder() + L"\\QueuedToDelete", 0), 0u) << Utf8(path);
  }
}

std::wstring InstallRun::ConsoleInstaller() {
  return WindowsPathOfBuildFile(TESSALINE_CONSOLE_INSTALLER_FILE);
}

std::wstring InstallRun::LargeInstaller() {
  return WindowsPathOfBuildFile(TESSALINE_LARGE_INSTALLER_FILE);
}

std::wstring InstallRun::SmallDisk(std::string* unavailable, bool* required) {
  const std::wstring disk = WindowsPathOfBuildFile(TESSALINE_SMALL_DISK_FOLDER);
  *unavailable = ReadFileContent(disk + L".unavailable");
  *required = unavailable->rfind("required:", 0) == 0;
  return unavailable->empty() ? disk : L"";
}

std::vector<InstallerRun> InstallRun::InstallAtOnce(const std::wstring& installer, int count) {
  InstallerLaunch launch;
  launch.installer = installer;
  launch.currentDirectory = currentDirectory_;
  launch.tempFolder = runTemp_;
  std::vector<InstallerRun> runs = RunInstallersAtOnce(std::vector<InstallerLaunch>(count, launch));
  for (const InstallerRun& run : runs) {
    EXPECT_TRUE(run.ended) << "a run was still running at its time bound";
  }
  return runs;
}

InstallerRun InstallRun::Install(const std::wstring& installer, const std::wstring& arguments,
                                 bool checkExitCode) {
  InstallerLaunch launch;
  launch.installer = installer;
  launch.arguments = arguments;
  launch.currentDirectory = currentDirectory_;
  launch.probeValue = probe_;
  launch.tempFolder = runTemp_;
  InstallerRun run = RunInstaller(launch);
  EXPECT_TRUE(run.ended) << (run.startError != 0 ? "the installer did not start: error " +
                                                       std::to_string(run.startError)
                                                 : "the installer was still running at its "
                                                   "time bound");
  if (checkExitCode) {
    EXPECT_EQ(run.exitCode, run.boxes.empty() ? 0u : 1603u);
  }
  return run;
}

std::string InstallRun::RunLogText() const {
  return ReadFileContent(runTemp_ + L"\\" + TESSALINE_APPLICATION_NAME + L"Setup.log");
}

std::string InstallRun::PreviousRunLogText() const {
  return ReadFileContent(runTemp_ + L"\\" + TESSALINE_APPLICATION_NAME + L"Setup.previous.log");
}

std::vector<std::string> InstallRun::WaitForHandOver(const std::wstring& executable) {
  std::vector<std::string> lines;
  for (int i = 0; i < 400; ++i) {
    lines = ReadLogLines(executable);
    if (!InstallStartLine(lines).empty()) break;
    Sleep(50);
  }
  return lines;
}

std::string InstallRun::WaitForStartLine(const std::wstring& executable) {
  for (int i = 0; i < 400; ++i) {
    const std::vector<std::string> starts = LogLinesOfKind(ReadLogLines(executable), "start");
    if (!starts.empty()) return starts[0];
    Sleep(50);
  }
  return "";
}

bool InstallRun::NothingStarted(const std::wstring& executable) {
  // The run has ended, so a copy that it started exists by now, whether or
  // not it has logged yet: every case begins with none running, and the
  // application runs until it is told to close.
  return !AnyProcessNamed(TESSALINE_EXECUTABLE_FILE) &&
         InstallStartLine(ReadLogLines(executable)).empty();
}

int RecordTimeOf(const std::string& log, const std::string& text) {
  const std::size_t at = log.find(text);
  if (at == std::string::npos) return -1;
  const std::size_t line = log.rfind('\n', at);
  return std::atoi(log.c_str() + (line == std::string::npos ? 0 : line + 1));
}

void ExpectSingleErrorBox(const InstallerRun& run, const std::wstring& text) {
  ASSERT_EQ(run.boxes.size(), 1u);
  const ShownBox& box = run.boxes[0];
  EXPECT_EQ(box.text, text);
  EXPECT_EQ(box.title, L"Error");
  EXPECT_TRUE(box.hasIcon);
  ASSERT_EQ(box.buttons.size(), 1u);
  EXPECT_EQ(box.buttons[0], L"OK");
}
