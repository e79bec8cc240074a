#include "install/CommandLine.h"

#include <windows.h>

namespace {

bool IsBlank(wchar_t unit) { return unit == L' ' || unit == L'\t'; }

// Whether the word of `length` units at `word` is `name`, in any case.
// `name` is ASCII in lower case.
bool IsWord(const wchar_t* word, int length, const char* name) {
  for (int i = 0; i < length; ++i) {
    const wchar_t unit = word[i] >= L'A' && word[i] <= L'Z' ? word[i] + (L'a' - L'A') : word[i];
    if (name[i] == '\0' || unit != static_cast<wchar_t>(name[i])) return false;
  }
  return name[length] == '\0';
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
    if (IsWord(word, length, "/s") || IsWord(word, length, "/quiet")) return true;
  }
  return false;
}
