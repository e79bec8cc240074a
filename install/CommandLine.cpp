#include "install/CommandLine.h"

#include <windows.h>

namespace {

bool IsBlank(wchar_t unit) { return unit == L' ' || unit == L'\t'; }

// Whether the word of `length` units at `word` is `name`, in any case.
bool IsWord(const wchar_t* word, int length, const wchar_t* name) {
  return length == lstrlenW(name) && CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, word, length,
                                                    name, length) == CSTR_EQUAL;
}

}  // namespace

bool IsUnattendedRun(const wchar_t* commandLine) {
  // The program's name, quoted or not, as the system itself splits it off.
  const wchar_t* at = commandLine;
  if (*at == L'"') {
    for (++at; *at && *at != L'"'; ++at) {
    }
    if (*at) ++at;
  }
  for (; *at && !IsBlank(*at); ++at) {
  }
  while (*at) {
    while (IsBlank(*at)) ++at;
    const wchar_t* word = at;
    while (*at && !IsBlank(*at)) ++at;
    const int length = static_cast<int>(at - word);
    if (IsWord(word, length, L"/S") || IsWord(word, length, L"/quiet")) return true;
  }
  return false;
}
