// Prints what Windows itself reads from an installer: its version
// information through GetFileVersionInfoW and VerQueryValueW, its icon
// group 101 through LoadImageW at each of the three sizes, and what
// WinVerifyTrust says of its Authenticode signature (the HRESULT, in hex).
//
//   read-installer-info.exe Z:\path\to\Setup.exe
//
// One "key=value" line each, in UTF-8; a value Windows does not give is
// printed as "(none)". Exits 0 when the file could be opened at all.
#include <windows.h>
// After windows.h.
#include <softpub.h>
#include <wintrust.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void PrintLine(const std::wstring& key, const std::wstring& value) {
  const std::wstring line = key + L"=" + value + L"\n";
  const int size = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), &bytes[0], size,
                      nullptr, nullptr);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
            &written, nullptr);
}

std::wstring FourPartVersion(DWORD high, DWORD low) {
  wchar_t text[64];
  swprintf(text, 64, L"%u.%u.%u.%u", HIWORD(high), LOWORD(high), HIWORD(low), LOWORD(low));
  return text;
}

void PrintVersionInformation(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  std::vector<unsigned char> block(size == 0 ? 1 : size);
  if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data())) {
    PrintLine(L"version-information", L"(none)");
    return;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) &&
      length >= sizeof(*fixed)) {
    PrintLine(L"fixed-file-version",
              FourPartVersion(fixed->dwFileVersionMS, fixed->dwFileVersionLS));
    PrintLine(L"fixed-product-version",
              FourPartVersion(fixed->dwProductVersionMS, fixed->dwProductVersionLS));
  } else {
    PrintLine(L"fixed-file-version", L"(none)");
  }
  // The strings are looked up through the table the translation names, as
  // Explorer's property page does.
  WORD* translation = nullptr;
  std::wstring table = L"(none)";
  if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                     reinterpret_cast<void**>(&translation), &length) &&
      length >= 4) {
    wchar_t name[16];
    swprintf(name, 16, L"%04X%04X", translation[0], translation[1]);
    table = name;
  }
  PrintLine(L"translation", table);
  const wchar_t* keys[] = {L"CompanyName",      L"FileDescription", L"FileVersion",
                           L"OriginalFilename", L"ProductName",     L"ProductVersion"};
  for (const wchar_t* key : keys) {
    wchar_t* value = nullptr;
    const std::wstring query = L"\\StringFileInfo\\" + table + L"\\" + key;
    if (VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) &&
        value != nullptr) {
      PrintLine(key, value);
    } else {
      PrintLine(key, L"(none)");
    }
  }
}

// "<width>x<height> centre=<AARRGGBB>" of the icon the loader picks for
// `size`, so that the test sees which image of the group was decoded.
std::wstring DescribeIcon(HMODULE module, int size) {
  HICON icon = static_cast<HICON>(
      LoadImageW(module, MAKEINTRESOURCEW(101), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
  if (icon == nullptr) return L"(none)";
  ICONINFO info{};
  std::wstring description = L"(no bitmap)";
  if (GetIconInfo(icon, &info) && info.hbmColor != nullptr) {
    BITMAP bitmap{};
    GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
    std::vector<RGBQUAD> pixels(static_cast<size_t>(bitmap.bmWidth) * bitmap.bmHeight);
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(format.bmiHeader);
    format.bmiHeader.biWidth = bitmap.bmWidth;
    format.bmiHeader.biHeight = -bitmap.bmHeight;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    const int rows = GetDIBits(screen, info.hbmColor, 0, bitmap.bmHeight, pixels.data(), &format,
                               DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    wchar_t text[64];
    const RGBQUAD centre =
        rows == bitmap.bmHeight
            ? pixels[static_cast<size_t>(bitmap.bmHeight / 2) * bitmap.bmWidth + bitmap.bmWidth / 2]
            : RGBQUAD{};
    swprintf(text, 64, L"%dx%d centre=%02X%02X%02X%02X", static_cast<int>(bitmap.bmWidth),
             static_cast<int>(bitmap.bmHeight), centre.rgbReserved, centre.rgbRed, centre.rgbGreen,
             centre.rgbBlue);
    description = text;
  }
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  DestroyIcon(icon);
  return description;
}

// 0 for a valid signature from a trusted root; for a signature whose digest
// holds but whose root isn't trusted, CERT_E_UNTRUSTEDROOT (Wine gives 0);
// for a changed file, TRUST_E_BAD_DIGEST; unsigned, TRUST_E_NOSIGNATURE.
std::wstring VerifyTrust(const std::wstring& path) {
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = path.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  wchar_t text[16];
  swprintf(text, 16, L"%08lX", static_cast<unsigned long>(result));
  return text;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr || count != 2) {
    std::fputs("usage: read-installer-info.exe INSTALLER.exe\n", stderr);
    return 2;
  }
  const std::wstring path = arguments[1];
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) {
    std::fputs("cannot open the installer\n", stderr);
    return 1;
  }
  PrintVersionInformation(path);
  for (int size : {48, 32, 16})
    PrintLine(L"icon" + std::to_wstring(size), DescribeIcon(module, size));
  FreeLibrary(module);
  PrintLine(L"trust", VerifyTrust(path));
  LocalFree(arguments);
  return 0;
}
