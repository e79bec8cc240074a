#include "bench/speed/SampleData.h"

#include <libdeflate.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

constexpr int StrongestLevel = 12;
constexpr std::size_t SyntheticSize = 4 << 20;
constexpr const char* WineExecutableName = "comctl32.dll";

std::vector<unsigned char> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
}

// Multiarch folders differ between machines, so every /usr/lib/*/wine/*-windows
// is tried; the 64-bit build comes first to keep figures comparable.
std::filesystem::path FindWineExecutable() {
  namespace fs = std::filesystem;
  const fs::path preferred =
      fs::path("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows") / WineExecutableName;
  std::error_code ignored;
  if (fs::is_regular_file(preferred, ignored)) return preferred;
  for (const auto& arch : fs::directory_iterator("/usr/lib", ignored)) {
    for (const auto& flavour : fs::directory_iterator(arch.path() / "wine", ignored)) {
      const fs::path candidate = flavour.path() / WineExecutableName;
      if (fs::is_regular_file(candidate, ignored)) return candidate;
    }
  }
  return {};
}

}  // namespace

const std::vector<unsigned char>& WineExecutable(std::string* path) {
  static const std::filesystem::path found = FindWineExecutable();
  static const std::vector<unsigned char> bytes =
      found.empty() ? std::vector<unsigned char>() : ReadFile(found);
  *path = found.empty() ? std::string("/usr/lib/*/wine/*/") + WineExecutableName : found.string();
  return bytes;
}

const std::vector<unsigned char>& SyntheticData() {
  static const std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> out;
    out.reserve(SyntheticSize + 128);
    std::uint32_t state = 12345;
    char line[128];
    for (int n = 0; out.size() < SyntheticSize; ++n) {
      state = state * 1664525U + 1013904223U;
      const int length = std::snprintf(
          line, sizeof line, "%08d level=%s unit=%u C:\\Program Files\\App\\file%u.dat\n", n,
          (state >> 30) == 0 ? "warn" : "info", (state >> 8) % 97, (state >> 16) % 1000);
      out.insert(out.end(), line, line + length);
    }
    out.resize(SyntheticSize);
    return out;
  }();
  return bytes;
}

std::vector<unsigned char> RawDeflateOf(const std::vector<unsigned char>& bytes) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(StrongestLevel);
  if (compressor == nullptr) return {};
  std::vector<unsigned char> out(libdeflate_deflate_compress_bound(compressor, bytes.size()));
  const std::size_t size =
      libdeflate_deflate_compress(compressor, bytes.data(), bytes.size(), out.data(), out.size());
  libdeflate_free_compressor(compressor);
  out.resize(size);
  return out;
}

std::vector<unsigned char> GzipOf(const std::vector<unsigned char>& bytes) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(StrongestLevel);
  if (compressor == nullptr) return {};
  std::vector<unsigned char> out(libdeflate_gzip_compress_bound(compressor, bytes.size()));
  const std::size_t size =
      libdeflate_gzip_compress(compressor, bytes.data(), bytes.size(), out.data(), out.size());
  libdeflate_free_compressor(compressor);
  out.resize(size);
  return out;
}
