#pragma once

#include <functional>
#include <string>

// Calls USE with each "name=path" entry of the colon-separated list in the
// environment variable VARIABLE, in order; other entries are reported on
// stderr and skipped. The benchmarks that measure given streams register one
// benchmark per entry.
void ForEachNamedStream(
    const char* variable,
    const std::function<void(const std::string& name, const std::string& path)>& use);
