#include "packer/ProgramStream.h"

#include "packer/Base64Runs.h"
#include "packer/LzmaCompression.h"
#include "packer/PayloadCompression.h"
#include "payload/PackageLayout.h"
#include "payload/X86BranchFilter.h"

namespace {

std::vector<unsigned char> Filtered(std::vector<unsigned char> bytes, bool encoding) {
  X86BranchState state{};
  ConvertX86Branches(&state, bytes.data(), bytes.size(), encoding);
  return bytes;
}

}  // namespace

bool CompressProgram(const std::vector<unsigned char>& input, std::uint8_t compression,
                     std::uint8_t filter, std::vector<unsigned char>* stream, std::string* error,
                     std::vector<double>* pieceMilliseconds, std::uint32_t form) {
  if ((filter & Base64Filter) != 0) {
    std::vector<unsigned char> table;
    const std::vector<unsigned char> stored = StoreBase64Decoded(input, &table);
    std::vector<unsigned char> coded;
    if (!CompressProgram(stored, compression, filter & ~Base64Filter, &coded, error,
                         pieceMilliseconds, form)) {
      return false;
    }
    *stream = std::move(table);
    stream->insert(stream->end(), coded.begin(), coded.end());
    return true;
  }
  const bool x86 = (filter & X86BranchFilter) != 0;
  if (compression == Lzma2Chunks) {
    return CompressLzmaPayload(
        input, x86, stream, error, pieceMilliseconds,
        form == DeltaFromBase ? PatchLzmaSettings() : ProgramLzmaSettings(input.size()));
  }
  return CompressPayload(x86 ? Filtered(input, true) : input, stream, error, pieceMilliseconds);
}

bool DecodesToProgram(const std::vector<unsigned char>& stream,
                      const std::vector<unsigned char>& input, std::uint8_t compression,
                      std::uint8_t filter) {
  if ((filter & Base64Filter) != 0) {
    // The table is the one these runs give, the packer's own writing of the
    // runs gives the program back, and the rest decodes to what is stored.
    std::vector<unsigned char> expectedTable;
    const std::vector<unsigned char> stored = StoreBase64Decoded(input, &expectedTable);
    std::vector<unsigned char> table;
    std::vector<unsigned char> coded;
    std::vector<unsigned char> program;
    return SplitBase64Table(stream, &table, &coded) && table == expectedTable &&
           WriteBase64Runs(table, stored, &program) && program == input &&
           DecodesToProgram(coded, stored, compression, filter & ~Base64Filter);
  }
  const bool x86 = (filter & X86BranchFilter) != 0;
  if (compression == Lzma2Chunks) return LzmaDecodesTo(stream, input, x86);
  if (!x86) return InflatesTo(stream, input);
  // zlib gives the filtered program back; the undoing is the installer's.
  const std::vector<unsigned char> filtered = Filtered(input, true);
  return InflatesTo(stream, filtered) && Filtered(filtered, false) == input;
}
