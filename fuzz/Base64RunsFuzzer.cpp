// The base64 filter on any program: the runs the packer stores as bytes must
// come back as the same text, through the packer's own writing and through
// the installer's expansion fed in blocks of any size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "packer/Base64Runs.h"
#include "payload/Base64Expansion.h"

namespace {

using Bytes = std::vector<unsigned char>;

[[noreturn]] void Fail(const char* problem) {
  std::fprintf(stderr, "base64_runs: %s\n", problem);
  std::abort();
}

bool Collect(void* context, const unsigned char* bytes, std::size_t count) {
  auto* out = static_cast<Bytes*>(context);
  out->insert(out->end(), bytes, bytes + count);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the blocks the expansion is fed in.
  const std::size_t block = 1 + data[0] % 64;
  const Bytes program(data + 1, data + size);
  Bytes table;
  const Bytes stored = StoreBase64Decoded(program, &table);
  if (stored.size() > program.size()) Fail("stored more bytes than the program has");
  Bytes written;
  if (!WriteBase64Runs(table, stored, &written) || written != program) {
    Fail("the packer's writing of the runs differs from the program");
  }
  if (Base64TableLength(table.data(), static_cast<std::uint32_t>(table.size())) != table.size()) {
    Fail("the installer does not read the packer's table whole");
  }
  Bytes expanded;
  Base64Expansion expansion;
  StartBase64Expansion(&expansion, table.data(), Collect, &expanded);
  for (std::size_t at = 0; at < stored.size(); at += block) {
    const std::size_t take = stored.size() - at < block ? stored.size() - at : block;
    if (!WriteBase64Expanded(&expansion, stored.data() + at, take)) Fail("a write was refused");
  }
  if (!EndBase64Expansion(&expansion) || expanded != program) {
    Fail("the installer's expansion differs from the program");
  }
  return 0;
}
