#pragma once

#include <cstdint>

// The package the stub carries: the application's executable as a compressed
// stream (the packer writes gzip members, whose CRC-32 and length extraction
// checks; raw deflate is accepted too) and the names it is installed under.
// The installer reads them in place from its image (ReadPackage, in
// install/PackageSection.cpp); a test that links the install steps without
// an image defines them itself.
extern const unsigned char* PayloadBytes;
extern std::int32_t PayloadLength;
extern const char16_t* ApplicationName;
extern const char16_t* ExecutableName;
// MachineScope or UserScope (PackageLayout.h).
extern std::uint32_t InstallScope;

// Finds the package in the installer's own image and sets the five above.
// False when it is missing (an unfilled template), its header is damaged or
// it names a scope this installer doesn't know.
bool ReadPackage();
