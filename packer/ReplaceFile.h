#pragma once

#include <string>

// Writes `contents` to `path` as a whole or not at all: the bytes go to a new
// file beside it, which is renamed over `path` only once it is complete. On
// failure the new file is removed, whatever was at `path` is untouched, and
// `error` says why.
bool ReplaceFile(const std::string& path, const std::string& contents, std::string* error);
