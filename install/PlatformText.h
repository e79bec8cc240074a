#pragma once

// The system keeps its text as char16_t; the platform's wide characters are the
// same 16-bit UTF-16 units under another type. These are the one place where
// one is handed over as the other.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

inline const wchar_t* AsPlatformText(const char16_t* text) {
  return reinterpret_cast<const wchar_t*>(text);
}

inline wchar_t* AsPlatformText(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
