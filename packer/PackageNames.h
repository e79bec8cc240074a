#pragma once

#include <cstddef>
#include <string>

// The stub keeps paths in 260 UTF-16 units (259 and a terminator) and starts
// `"<program files>\<name>\<file>" /install`. With "C:\Program Files (x86)"
// (22 units) that leaves 224 units for the application's name and the
// executable's file name together.
constexpr std::size_t MaxCombinedNameUnits = 224;

// Decodes strict UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF. Returns false and leaves `out` unspecified for anything else.
bool DecodeUtf8(const std::string& text, std::u16string* out);

// Why `name` can't be a Windows folder or file name, or an empty string when
// it can. `what` names the value in the message.
std::string NameProblem(const std::u16string& name, const char* what);

// Decodes and checks the application's name and the executable's file name.
// Returns an empty string when both are usable, else one line saying why not.
std::string CheckPackageNames(const std::string& applicationUtf8, const std::string& executableUtf8,
                              std::u16string* application, std::u16string* executable);
