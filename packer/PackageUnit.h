#pragma once

#include <string>
#include <vector>

// The C++ source of a package unit: the definitions of PayloadBytes,
// PayloadLength, ApplicationName and ExecutableName that
// payload/PayloadPackage.h declares, and nothing else. The text is ASCII
// whatever the names hold, and depends only on the arguments, so the same
// inputs always give the same bytes. `inputName` only goes into the heading
// comment; give it without folders so that the text doesn't depend on them.
std::string PackageUnitText(const std::string& inputName,
                            const std::vector<unsigned char>& compressed,
                            const std::u16string& applicationName,
                            const std::u16string& executableName);

// A char16_t string literal (u"...") that gives exactly `text` and is ASCII.
std::string Utf16Literal(const std::u16string& text);
