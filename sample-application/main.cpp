#include <windows.h>
// Needs the types that windows.h defines.
#include <ddeml.h>

#include <cwchar>
#include <string>

namespace {

const wchar_t kApplicationName[] = L"" TESSALINE_APPLICATION_NAME;
const wchar_t kShutdownCommand[] = L"Shutdown()";

enum class ShutdownAnswer { kQuit, kIgnore, kLateQuit, kRefuse };

ShutdownAnswer g_answer = ShutdownAnswer::kQuit;
DWORD g_instance = 0;
HSZ g_service = nullptr;
HSZ g_topic = nullptr;
std::wstring g_log_path;
std::wstring g_pid;

// Opened anew for each line and shared fully: several copies append to one
// log, and the folder must stay deletable while a copy runs.
void LogLine(const std::wstring& line) {
  std::wstring text = line + L"\r\n";
  int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr,
                                 0, nullptr, nullptr);
  std::string utf8(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &utf8[0], size,
                      nullptr, nullptr);
  HANDLE file = CreateFileW(g_log_path.c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  CloseHandle(file);
}

std::wstring OwnExecutablePath() {
  std::wstring path(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
  path.resize(length);
  return path;
}

std::wstring CurrentDirectory() {
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  std::wstring directory(size, L'\0');
  directory.resize(GetCurrentDirectoryW(size, &directory[0]));
  return directory;
}

std::wstring ProbeValue() {
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(L"TESSALINE_PROBE", nullptr, 0);
  if (size == 0) {
    return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? L"(unset)" : L"";
  }
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(L"TESSALINE_PROBE", &value[0], size));
  return value;
}

// Switches may stand anywhere, so each is looked for as a whole word of the
// command line.
bool HasSwitch(const wchar_t* command_line, const wchar_t* name) {
  size_t length = std::wcslen(name);
  for (const wchar_t* at = std::wcsstr(command_line, name); at; at = std::wcsstr(at + 1, name)) {
    bool starts = at == command_line || at[-1] == L' ' || at[-1] == L'\t' || at[-1] == L'"';
    wchar_t after = at[length];
    bool ends = after == L'\0' || after == L' ' || after == L'\t' || after == L'"';
    if (starts && ends) return true;
  }
  return false;
}

std::wstring Hex(const BYTE* bytes, DWORD count) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring hex;
  for (DWORD i = 0; i < count; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

// The command counts with or without its terminator, as long as nothing else
// follows it.
bool IsShutdownCommand(const std::string& data) {
  const size_t command_bytes = sizeof(kShutdownCommand) - sizeof(wchar_t);
  if (data.size() < command_bytes) return false;
  if (data.compare(0, command_bytes, reinterpret_cast<const char*>(kShutdownCommand),
                   command_bytes) != 0) {
    return false;
  }
  return data.find_first_not_of('\0', command_bytes) == std::string::npos;
}

HDDEDATA Execute(HDDEDATA data) {
  DWORD size = DdeGetData(data, nullptr, 0, 0);
  std::string bytes(size, '\0');
  if (size > 0) DdeGetData(data, reinterpret_cast<BYTE*>(&bytes[0]), size, 0);
  LogLine(L"execute pid=" + g_pid + L" bytes=" + std::to_wstring(size) + L" hex=" +
          Hex(reinterpret_cast<const BYTE*>(bytes.data()), size));
  if (!IsShutdownCommand(bytes)) return reinterpret_cast<HDDEDATA>(DDE_FNOTPROCESSED);
  switch (g_answer) {
    case ShutdownAnswer::kRefuse:
      return reinterpret_cast<HDDEDATA>(DDE_FNOTPROCESSED);
    case ShutdownAnswer::kIgnore:
      return reinterpret_cast<HDDEDATA>(DDE_FACK);
    case ShutdownAnswer::kLateQuit:
      // Longer than the installer's transaction time-out.
      Sleep(600);
      break;
    case ShutdownAnswer::kQuit:
      break;
  }
  PostQuitMessage(0);
  return reinterpret_cast<HDDEDATA>(DDE_FACK);
}

HDDEDATA CALLBACK DdeCallback(UINT type, UINT, HCONV, HSZ topic, HSZ service, HDDEDATA data,
                              ULONG_PTR, ULONG_PTR) {
  switch (type) {
    case XTYP_CONNECT:
      return reinterpret_cast<HDDEDATA>(
          static_cast<ULONG_PTR>(DdeCmpStringHandles(topic, g_topic) == 0 &&
                                 DdeCmpStringHandles(service, g_service) == 0));
    case XTYP_EXECUTE:
      return Execute(data);
    default:
      return nullptr;
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const wchar_t* command_line = GetCommandLineW();
  if (HasSwitch(command_line, L"/ignore-shutdown")) g_answer = ShutdownAnswer::kIgnore;
  if (HasSwitch(command_line, L"/late-ack")) g_answer = ShutdownAnswer::kLateQuit;
  if (HasSwitch(command_line, L"/refuse")) g_answer = ShutdownAnswer::kRefuse;
  g_log_path = OwnExecutablePath() + L".log";
  g_pid = std::to_wstring(GetCurrentProcessId());
  LogLine(L"start pid=" + g_pid + L" cmdline=" + command_line + L" cwd=" + CurrentDirectory() +
          L" probe=" + ProbeValue());

  if (DdeInitializeW(&g_instance, DdeCallback, APPCLASS_STANDARD, 0) != DMLERR_NO_ERROR) {
    LogLine(L"quit pid=" + g_pid);
    return 1;
  }
  g_service = DdeCreateStringHandleW(g_instance, kApplicationName, CP_WINUNICODE);
  g_topic = DdeCreateStringHandleW(g_instance, L"Topic", CP_WINUNICODE);
  if (!g_service || !g_topic || !DdeNameService(g_instance, g_service, nullptr, DNS_REGISTER)) {
    DdeUninitialize(g_instance);
    LogLine(L"quit pid=" + g_pid);
    return 1;
  }
  LogLine(L"ready pid=" + g_pid);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  DdeNameService(g_instance, g_service, nullptr, DNS_UNREGISTER);
  DdeFreeStringHandle(g_instance, g_topic);
  DdeFreeStringHandle(g_instance, g_service);
  DdeUninitialize(g_instance);
  LogLine(L"quit pid=" + g_pid);
  return 0;
}
