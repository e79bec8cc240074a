#include "bench/speed/NamedStreams.h"

#include <cstdio>
#include <cstdlib>

void ForEachNamedStream(
    const char* variable,
    const std::function<void(const std::string& name, const std::string& path)>& use) {
  const char* value = std::getenv(variable);
  const std::string list = value == nullptr ? "" : value;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string entry = list.substr(start, end - start);
    const std::size_t equals = entry.find('=');
    if (equals != std::string::npos && equals > 0) {
      use(entry.substr(0, equals), entry.substr(equals + 1));
    } else if (!entry.empty()) {
      std::fprintf(stderr, "%s: ignoring \"%s\" (want name=path)\n", variable, entry.c_str());
    }
    start = end + 1;
  }
}
