#pragma once

#include <string>
#include <vector>

struct ProcessResult {
  int exitCode = -1;  // -1 when it didn't start or didn't exit by itself
  std::string out;
  std::string err;
};

// Runs `arguments` (the program first, found through PATH) with a time bound
// of two minutes, capturing its standard output and error. `scratch` is a
// folder for the captured streams.
ProcessResult RunProcess(const std::vector<std::string>& arguments, const std::string& scratch);
