// The packer's reading of a stub template, on any bytes. The first byte
// chooses the width asked for (bit 0: x64) and whether the image's checksum
// is set first (bit 1), so that mutations reach past the checksum. A refusal
// is one line; a template that is taken is filled as the packer fills it,
// and the installer has its checksum right and is no template any more.
// The same bytes as the old build of a delta package: the code range the
// packer reads from its section table lies within it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "packer/CodeRange.h"
#include "packer/ImageBytes.h"
#include "packer/StubTemplate.h"
#include "payload/PackageLayout.h"

namespace {

[[noreturn]] void Fail(const char* problem) {
  std::fprintf(stderr, "stub template: %s\n", problem);
  std::abort();
}

std::vector<unsigned char> SomeResources(std::uint32_t rva, const void*) {
  std::vector<unsigned char> bytes(40, 0);
  Put32(&bytes, 0, rva);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Width width = (data[0] & 1) != 0 ? Width::X64 : Width::X86;
  std::vector<unsigned char> image(data + 1, data + size);
  if ((data[0] & 2) != 0) SetImageChecksum(&image);
  std::uint32_t codeStart, codeEnd;
  CodeRange(image, &codeStart, &codeEnd);
  if (codeStart > codeEnd || codeEnd > image.size()) Fail("a code range outside the image");
  // Either kind the first byte names: the empty header must state it.
  const TemplateKind kind = {
      static_cast<std::uint8_t>((data[0] & 4) != 0 ? Lzma2Chunks : DeflateMembers), FullProgram};
  const std::string problem = TemplateProblem(image, width, kind, "fuzz.exe");
  if (!problem.empty()) {
    if (problem.find('\n') != std::string::npos) Fail("a refusal is not one line");
    return 0;
  }
  const std::vector<unsigned char> package(100, 0x5A);
  const std::vector<unsigned char> filled = FillTemplate(image, package, SomeResources, nullptr);
  std::vector<unsigned char> again = filled;
  SetImageChecksum(&again);
  if (again != filled) Fail("the installer's checksum is wrong");
  if (TemplateProblem(filled, width, kind, "fuzz.exe").find("is an installer") ==
      std::string::npos) {
    Fail("a filled installer passes for a template");
  }
  return 0;
}
