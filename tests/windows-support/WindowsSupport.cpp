#include "tests/windows-support/WindowsSupport.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>

#include "tests/windows-support/HungWindowClass.h"

namespace {

constexpr DWORD kPollMs = 20;

std::wstring Utf16(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                                   static_cast<int>(wide.size()));
  wide.resize(length > 0 ? length : 0);
  return wide;
}

bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

// Long paths need the "\\?\" form for the file functions.
std::wstring LongForm(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\", 0) == 0 || path.size() < MAX_PATH - 12) return path;
  return L"\\\\?\\" + path;
}

HKEY OpenSessionManager(REGSAM access) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                    access, &key) != ERROR_SUCCESS) {
    return nullptr;
  }
  return key;
}

}  // namespace

std::wstring WindowsPathOfBuildFile(const char* unix_path) {
  std::wstring path = L"Z:" + Utf16(unix_path);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

bool StartProcess(const std::wstring& command_line, Process* process,
                  const std::wstring& variable_name, const std::wstring& variable_value) {
  // The child inherits the variable; the old value comes back right after.
  std::wstring old_value;
  bool had_old_value = false;
  if (!variable_name.empty()) {
    DWORD size = GetEnvironmentVariableW(variable_name.c_str(), nullptr, 0);
    if (size > 0) {
      old_value.resize(size);
      old_value.resize(GetEnvironmentVariableW(variable_name.c_str(), &old_value[0], size));
      had_old_value = true;
    }
    SetEnvironmentVariableW(variable_name.c_str(), variable_value.c_str());
  }
  std::wstring writable = command_line;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION information = {};
  bool started = CreateProcessW(nullptr, &writable[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                &startup, &information) != 0;
  if (!variable_name.empty()) {
    SetEnvironmentVariableW(variable_name.c_str(), had_old_value ? old_value.c_str() : nullptr);
  }
  if (!started) return false;
  CloseHandle(information.hThread);
  process->handle = information.hProcess;
  process->id = information.dwProcessId;
  return true;
}

bool Finish(Process* process, DWORD timeout_ms, DWORD* exit_code) {
  if (!process->handle) return false;
  bool ended = WaitForSingleObject(process->handle, timeout_ms) == WAIT_OBJECT_0;
  if (!ended) {
    TerminateProcess(process->handle, 1);
    WaitForSingleObject(process->handle, 5000);
  }
  if (exit_code) {
    DWORD code = 0;
    GetExitCodeProcess(process->handle, &code);
    *exit_code = code;
  }
  CloseHandle(process->handle);
  process->handle = nullptr;
  return ended;
}

bool IsRunning(const Process& process) {
  return process.handle && WaitForSingleObject(process.handle, 0) == WAIT_TIMEOUT;
}

bool RunProcess(const std::wstring& command_line, DWORD timeout_ms, DWORD* exit_code,
                const std::wstring& variable_name, const std::wstring& variable_value) {
  Process process;
  if (!StartProcess(command_line, &process, variable_name, variable_value)) return false;
  return Finish(&process, timeout_ms, exit_code);
}

std::wstring LogPathOf(const std::wstring& executable_path) { return executable_path + L".log"; }

std::vector<std::string> ReadLogLines(const std::wstring& executable_path) {
  std::string content = ReadFileContent(LogPathOf(executable_path));
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> LogLinesOfKind(const std::vector<std::string>& lines,
                                        const std::string& kind) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (line.rfind(kind + " ", 0) == 0) found.push_back(line);
  }
  return found;
}

std::string LogField(const std::string& line, const std::string& name) {
  static const char* const kFields[] = {"pid", "cmdline", "cwd", "probe", "bytes", "hex"};
  size_t at = line.find(" " + name + "=");
  if (at == std::string::npos) return "";
  size_t start = at + name.size() + 2;
  size_t end = line.size();
  for (const char* field : kFields) {
    size_t next = line.find(std::string(" ") + field + "=", start);
    if (next != std::string::npos && next < end) end = next;
  }
  return line.substr(start, end - start);
}

namespace {

enum class StartOutcome { kReady, kNeverRan, kFailed };

StartOutcome StartApplicationOnce(const std::wstring& executable_path,
                                  const std::wstring& command_line, Process* process,
                                  DWORD timeout_ms) {
  if (!StartProcess(command_line, process)) return StartOutcome::kFailed;
  const std::string pid = "pid=" + std::to_string(process->id);
  ULONGLONG deadline = GetTickCount64() + timeout_ms;
  while (GetTickCount64() < deadline) {
    for (const std::string& line : ReadLogLines(executable_path)) {
      if (line == "ready " + pid) return StartOutcome::kReady;
    }
    if (!IsRunning(*process)) break;
    Sleep(kPollMs);
  }
  // Say how the copy ended, so that a failed start can be told apart from a
  // slow one, and whether the application's own code ran at all.
  DWORD exit_code = 0;
  GetExitCodeProcess(process->handle, &exit_code);
  bool ran = false;
  std::fprintf(stderr, "StartApplication: %s did not get ready (exit code %lu); the log:\n",
               pid.c_str(), static_cast<unsigned long>(exit_code));
  for (const std::string& line : ReadLogLines(executable_path)) {
    std::fprintf(stderr, "  %s\n", line.c_str());
    if (line.rfind("start " + pid + " ", 0) == 0) ran = true;
  }
  Finish(process, 0);
  return ran ? StartOutcome::kFailed : StartOutcome::kNeverRan;
}

}  // namespace

bool StartApplication(const std::wstring& executable_path, const std::wstring& switches,
                      Process* process, DWORD timeout_ms) {
  std::wstring command_line = L"\"" + executable_path + L"\"";
  if (!switches.empty()) command_line += L" " + switches;
  StartOutcome outcome = StartApplicationOnce(executable_path, command_line, process, timeout_ms);
  // A process that ended before the application's first line is Wine failing
  // to start it, seen rarely on a busy machine; the application never saw
  // the test. One more try, said on stderr; a copy that ran and then failed
  // is not tried again.
  if (outcome == StartOutcome::kNeverRan) {
    std::fprintf(stderr, "StartApplication: the application never ran; starting it once more\n");
    outcome = StartApplicationOnce(executable_path, command_line, process, timeout_ms);
  }
  return outcome == StartOutcome::kReady;
}

bool StartHungWindow(Process* process, DWORD timeout_ms) {
  if (!StartProcess(L"\"" + WindowsPathOfBuildFile(TESSALINE_HUNG_WINDOW_FILE) + L"\"", process)) {
    return false;
  }
  // Looking a window up by class and title sends it nothing, so this can't
  // hang on it.
  ULONGLONG deadline = GetTickCount64() + timeout_ms;
  while (IsRunning(*process) && GetTickCount64() < deadline) {
    for (HWND window = FindWindowExW(nullptr, nullptr, kHungWindowClass, kHungWindowTitle); window;
         window = FindWindowExW(nullptr, window, kHungWindowClass, kHungWindowTitle)) {
      DWORD owner = 0;
      GetWindowThreadProcessId(window, &owner);
      if (owner == process->id) return true;
    }
    Sleep(kPollMs);
  }
  Finish(process, 0);
  return false;
}

int CountProcessesNamed(const std::wstring& executable_name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (SameTextIgnoringCase(entry.szExeFile, executable_name)) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

bool AnyProcessNamed(const std::wstring& executable_name) {
  return CountProcessesNamed(executable_name) > 0;
}

bool TerminateProcessesNamed(const std::wstring& executable_name, DWORD timeout_ms) {
  ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    bool found = false;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
      if (!SameTextIgnoringCase(entry.szExeFile, executable_name)) continue;
      found = true;
      HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
      if (process) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 1000);
        CloseHandle(process);
      }
    }
    CloseHandle(snapshot);
    if (!found) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(kPollMs);
  }
}

bool RemoveTree(const std::wstring& path) {
  std::wstring long_path = LongForm(path);
  DWORD attributes = GetFileAttributesW(long_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(long_path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileW(long_path.c_str()) != 0;
  for (const std::wstring& name : FolderEntries(path)) RemoveTree(path + L"\\" + name);
  return RemoveDirectoryW(long_path.c_str()) != 0;
}

std::vector<std::wstring> FolderEntries(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(LongForm(folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

bool WriteFileContent(const std::wstring& path, const std::string& content) {
  HANDLE file = CreateFileW(LongForm(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok =
      WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
      written == content.size();
  CloseHandle(file);
  return ok;
}

std::string ReadFileContent(const std::wstring& path) {
  HANDLE file = CreateFileW(LongForm(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
    content.append(buffer, got);
  }
  CloseHandle(file);
  return content;
}

bool FileExists(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(LongForm(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(LongForm(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

HANDLE HoldFile(const std::wstring& path, DWORD share_mode) {
  return CreateFileW(LongForm(path).c_str(), GENERIC_READ, share_mode, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::wstring TempFolder() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  std::wstring folder(buffer, length);
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  return folder;
}

std::vector<std::pair<std::wstring, std::wstring>> PendingFileRenameOperations() {
  std::vector<std::pair<std::wstring, std::wstring>> pairs;
  HKEY key = OpenSessionManager(KEY_QUERY_VALUE);
  if (!key) return pairs;
  DWORD size = 0;
  std::wstring data;
  if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &size) ==
          ERROR_SUCCESS &&
      size > 0) {
    data.resize((size + 1) / sizeof(wchar_t));
    if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr,
                         reinterpret_cast<BYTE*>(&data[0]), &size) != ERROR_SUCCESS) {
      data.clear();
    }
    data.resize(size / sizeof(wchar_t));
  }
  RegCloseKey(key);
  // Empty strings are meaningful here (a deletion's target), so the value is
  // read as source/target pairs; a source that is empty is the list's end.
  std::vector<std::wstring> strings;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find(L'\0', start);
    if (end == std::wstring::npos) end = data.size();
    strings.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  for (size_t i = 0; i < strings.size() && !strings[i].empty(); i += 2) {
    pairs.emplace_back(strings[i], i + 1 < strings.size() ? strings[i + 1] : L"");
  }
  return pairs;
}

std::vector<std::wstring> PendingDeletions() {
  std::vector<std::wstring> paths;
  for (const auto& pair : PendingFileRenameOperations()) {
    if (!pair.second.empty()) continue;
    std::wstring path = pair.first;
    if (path.rfind(L"\\??\\", 0) == 0) path.erase(0, 4);
    paths.push_back(path);
  }
  return paths;
}

void ClearPendingFileRenameOperations() {
  HKEY key = OpenSessionManager(KEY_SET_VALUE);
  if (!key) return;
  RegDeleteValueW(key, L"PendingFileRenameOperations");
  RegCloseKey(key);
}
