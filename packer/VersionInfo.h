#pragma once

#include <string>
#include <vector>

struct VersionFields {
  std::string version;  // one to four numbers of 0-65535, as given
  std::string productName;
  std::string description;
  std::string company;
  std::string originalFilename;
};

// Why `version` is not one to four numbers of 0-65535 separated by dots, or
// an empty string.
std::string VersionProblem(const std::string& version);

// The body of an RT_VERSION resource (VS_VERSIONINFO) for US English text in
// UTF-16: the fixed file and product versions (missing parts 0), then the
// six strings. Returns false with one line in `error` for a bad version or a
// text that isn't UTF-8 or is too long for its 16-bit length.
bool VersionInfo(const VersionFields& fields, std::vector<unsigned char>* body, std::string* error);
