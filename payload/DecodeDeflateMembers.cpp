#include "payload/InflatePayloadToFile.h"
#include "payload/PackageLayout.h"
#include "payload/PayloadDecoder.h"

// The packer's deflate form: gzip members, one per piece of the program,
// each with its CRC-32 and length, and nothing between or after them.
const std::uint8_t DecodedCompression = DeflateMembers;
const std::uint8_t UndoneFilters = X86BranchFilter | Base64Filter;

bool DecodePayload(const unsigned char* bytes, std::uint32_t count, BlockWriter write,
                   void* context) {
  return InflateStream(bytes, static_cast<std::int32_t>(count), true, write, context);
}
