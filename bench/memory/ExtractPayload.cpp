// extract_payload STREAM OUTPUT: inflates the raw deflate file STREAM into
// OUTPUT with InflatePayloadToFile, as the stub does, and prints its peak
// resident set. Exit status 0 on success, 1 on any failure.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "payload/InflatePayloadToFile.h"

namespace {

struct Mapping {
  const unsigned char* bytes;
  std::int32_t count;
};

// Mapped, not read: the stub's compressed bytes sit in its image, so a copy
// on the heap would count memory the stub never allocates.
bool MapReadOnly(const char* path, Mapping* mapping) {
  const int descriptor = open(path, O_RDONLY);
  if (descriptor < 0) return false;
  struct stat status {};
  void* address = MAP_FAILED;
  if (fstat(descriptor, &status) == 0 && status.st_size > 0 && status.st_size <= INT32_MAX) {
    address = mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE,
                   descriptor, 0);
  }
  close(descriptor);
  if (address == MAP_FAILED) return false;
  mapping->bytes = static_cast<const unsigned char*>(address);
  mapping->count = static_cast<std::int32_t>(status.st_size);
  return true;
}

// The kernel's split of the current resident set: file-backed pages (the
// mapped stream, the program and its libraries) against anonymous ones
// (heap, stack).
void PrintResidentSplit() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "RssAnon:", 8) == 0 || std::strncmp(line, "RssFile:", 8) == 0) {
      std::fputs(line, stdout);
    }
  }
  std::fclose(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: extract_payload STREAM OUTPUT\n");
    return 1;
  }
  Mapping stream{};
  if (!MapReadOnly(argv[1], &stream)) {
    std::fprintf(stderr, "extract_payload: cannot map %s\n", argv[1]);
    return 1;
  }
  std::FILE* output = std::fopen(argv[2], "wb");
  if (output == nullptr) {
    std::fprintf(stderr, "extract_payload: cannot create %s\n", argv[2]);
    return 1;
  }
  const bool inflated = InflatePayloadToFile(output, stream.bytes, stream.count);
  const bool closed = std::fclose(output) == 0;
  PrintResidentSplit();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("PeakRss: %ld kB\n", usage.ru_maxrss);
  if (!inflated || !closed) {
    std::fprintf(stderr, "extract_payload: inflating %s failed\n", argv[1]);
    return 1;
  }
  return 0;
}
