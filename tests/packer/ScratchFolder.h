#pragma once

#include <string>

// A new empty folder under the system's temporary folder, for one test.
std::string MakeScratchFolder();
void RemoveScratchFolder(const std::string& folder);

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& contents);
bool FileExists(const std::string& path);
