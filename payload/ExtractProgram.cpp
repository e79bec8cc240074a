#include "payload/ExtractProgram.h"

#include <cstdint>
#include <cstring>

#include "payload/Base64Expansion.h"
#include "payload/Checksums.h"
#include "payload/ProgramForm.h"
#include "payload/X86BranchFilter.h"

namespace {

struct CheckedOutput {
  std::FILE* file;
  std::uint32_t left;
  std::uint32_t crc;
  bool writeFailed;
};

// Counts and checksums the program as it goes to the file. Output past the
// program's length stops the decoding there, so that a damaged stream can't
// fill the disk before it is found out.
bool WriteChecked(void* context, const unsigned char* bytes, std::size_t count) {
  auto* output = static_cast<CheckedOutput*>(context);
  if (count > output->left) return false;
  output->left -= static_cast<std::uint32_t>(count);
  output->crc = Crc32(output->crc, bytes, count);
  if (std::fwrite(bytes, 1, count, output->file) == count) return true;
  output->writeFailed = true;
  return false;
}

// The x86 branch filter's undoing between the decoder and the checked
// writer. Its bytes are copied into a buffer of its own (the decoder's
// output is its dictionary, which must stay as decoded); the last bytes of
// each block wait there for the operand they may start.
constexpr std::size_t FilterBufferSize = 1 << 16;

struct UnfilteredOutput {
  BlockWriter next;
  void* nextContext;
  X86BranchState state;
  std::size_t held;
  unsigned char buffer[FilterBufferSize];
};

// Zero-initialised memory: no bytes of the installer's file.
UnfilteredOutput TheUnfilteredOutput;
Base64Expansion TheBase64Expansion;

bool WriteUnfiltered(void* context, const unsigned char* bytes, std::size_t count) {
  auto* output = static_cast<UnfilteredOutput*>(context);
  while (count > 0) {
    const std::size_t take =
        count < FilterBufferSize - output->held ? count : FilterBufferSize - output->held;
    std::memcpy(output->buffer + output->held, bytes, take);
    output->held += take;
    bytes += take;
    count -= take;
    const std::size_t done =
        ConvertX86Branches(&output->state, output->buffer, output->held, false);
    if (!output->next(output->nextContext, output->buffer, done)) return false;
    output->held -= done;
    std::memmove(output->buffer, output->buffer + done, output->held);
  }
  return true;
}

}  // namespace

ExtractResult ExtractProgram(std::FILE* file, const PackageHeader& package,
                             const unsigned char* stream, const unsigned char* base) {
  CheckedOutput output = {file, package.programLength, 0, false};
  // The writers in the order the bytes go through them, last first: the
  // checked file; the base64 runs written as text; the x86 branches undone.
  BlockWriter write = WriteChecked;
  void* context = &output;
  std::uint32_t streamLength = package.payloadLength;
  Base64Expansion& expansion = TheBase64Expansion;
  const bool base64 = (package.filter & Base64Filter) != 0;
  if (base64) {
    const std::uint32_t table = Base64TableLength(stream, streamLength);
    if (table == 0) return ExtractResult::Damaged;
    StartBase64Expansion(&expansion, stream, write, context);
    write = WriteBase64Expanded;
    context = &expansion;
    stream += table;
    streamLength -= table;
  }
  UnfilteredOutput& unfiltered = TheUnfilteredOutput;
  const bool x86 = (package.filter & X86BranchFilter) != 0;
  if (x86) {
    unfiltered.next = write;
    unfiltered.nextContext = context;
    unfiltered.state = X86BranchState{};
    unfiltered.held = 0;
    write = WriteUnfiltered;
    context = &unfiltered;
  }
  PackageHeader coded = package;
  coded.payloadLength = streamLength;
  // The program's last bytes, too short for an operand, stay as they are.
  const bool decoded =
      DecodeProgram(coded, stream, base, write, context) &&
      (!x86 || unfiltered.next(unfiltered.nextContext, unfiltered.buffer, unfiltered.held)) &&
      (!base64 || EndBase64Expansion(&expansion));
  if (output.writeFailed) return ExtractResult::WriteFailed;
  if (!decoded || output.left != 0 || output.crc != package.programCrc) {
    return ExtractResult::Damaged;
  }
  return ExtractResult::Written;
}
