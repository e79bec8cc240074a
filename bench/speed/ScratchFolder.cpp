#include "bench/speed/ScratchFolder.h"

#include <stdlib.h>

#include <filesystem>
#include <vector>

ScratchFolder::ScratchFolder() {
  const std::string pattern =
      (std::filesystem::temp_directory_path() / "tessaline-bench-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) != nullptr) path_ = name.data();
}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}
