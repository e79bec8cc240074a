#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

// Helpers for tests that run real programs and touch real files under Wine.
// Every wait is bounded; nothing here throws.

// A started process: its handle (owned until Finish or CloseProcess) and id.
struct Process {
  HANDLE handle = nullptr;
  DWORD id = 0;
};

// The path under which Wine shows a file of the build tree: drive Z: is the
// Unix root, so "/a/b" becomes "Z:\a\b".
std::wstring WindowsPathOfBuildFile(const char* unix_path);

// Starts `command_line`. With a non-empty `variable_name`, the child's
// environment has that variable set to `variable_value` as well.
bool StartProcess(const std::wstring& command_line, Process* process,
                  const std::wstring& variable_name = L"",
                  const std::wstring& variable_value = L"");

// Waits up to `timeout_ms` for the process to end and closes its handle. One
// still running then is terminated. True when it ended by itself; its exit
// code goes to `exit_code` when given.
bool Finish(Process* process, DWORD timeout_ms, DWORD* exit_code = nullptr);

// True while the process is still running.
bool IsRunning(const Process& process);

// Starts and finishes a process in one call.
bool RunProcess(const std::wstring& command_line, DWORD timeout_ms, DWORD* exit_code = nullptr,
                const std::wstring& variable_name = L"", const std::wstring& variable_value = L"");

// The sample application logs to "<its executable's full path>.log".
std::wstring LogPathOf(const std::wstring& executable_path);

// The log's lines, without line ends; none when there is no log.
std::vector<std::string> ReadLogLines(const std::wstring& executable_path);

// The lines of one kind ("start", "ready", "execute", "quit").
std::vector<std::string> LogLinesOfKind(const std::vector<std::string>& lines,
                                        const std::string& kind);

// The value of `name` ("pid", "bytes", "hex", "cmdline", "cwd", "probe") in a
// log line: up to the next known field, or to the end. Empty when absent.
std::string LogField(const std::string& line, const std::string& name);

// Starts the application at `executable_path` with `switches` appended and
// waits up to `timeout_ms` until its log says "ready pid=<its pid>". On
// failure the process is terminated.
bool StartApplication(const std::wstring& executable_path, const std::wstring& switches,
                      Process* process, DWORD timeout_ms = 20000);

// Starts a program whose hidden top-level window never answers messages, and
// waits up to `timeout_ms` until that window exists. End it with Finish. On
// failure the process is terminated.
bool StartHungWindow(Process* process, DWORD timeout_ms = 20000);

// True while some process runs from an image file named `executable_name`.
bool AnyProcessNamed(const std::wstring& executable_name);
// How many do.
int CountProcessesNamed(const std::wstring& executable_name);

// Terminates every running process whose image file name is
// `executable_name` (for example "Tessaline.exe") and waits up to
// `timeout_ms` for them to go. True when none is left.
bool TerminateProcessesNamed(const std::wstring& executable_name, DWORD timeout_ms = 10000);

// Removes a folder and everything in it; long paths are fine. True when
// nothing is left (also when there was nothing).
bool RemoveTree(const std::wstring& path);

// The names in a folder, "." and ".." left out, sorted.
std::vector<std::wstring> FolderEntries(const std::wstring& folder);

// Writes `content` to a new file, replacing any old one.
bool WriteFileContent(const std::wstring& path, const std::string& content);

// The file's bytes; empty when it can't be read.
std::string ReadFileContent(const std::wstring& path);

bool FileExists(const std::wstring& path);
bool FolderExists(const std::wstring& path);

// Opens an existing file for reading with the given sharing, so that other
// opens (delete, rename) meet it. INVALID_HANDLE_VALUE on failure.
HANDLE HoldFile(const std::wstring& path, DWORD share_mode);

// The system's temporary folder, without a trailing backslash.
std::wstring TempFolder();

// The pairs (source, target) of
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\PendingFileRenameOperations,
// in order, as stored: "\??\<path>" and, for a deletion, an empty target.
std::vector<std::pair<std::wstring, std::wstring>> PendingFileRenameOperations();

// The paths registered for deletion at the next restart, without "\??\".
std::vector<std::wstring> PendingDeletions();

// Removes the value, so that a test starts from nothing registered.
void ClearPendingFileRenameOperations();
