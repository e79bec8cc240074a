#include "payload/InflatePayloadToFile.h"

#include <zlib.h>

namespace {

constexpr std::int32_t ChunkSize = 16384;
constexpr unsigned BlockSize = 16384;
constexpr int RawDeflateWindowBits = -15;
constexpr int GzipWindowBits = 16 + 15;

bool IsGzipMember(const unsigned char* bytes, std::int32_t count) {
  return count >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

bool IsFailure(int result) {
  return result == Z_NEED_DICT || result == Z_DATA_ERROR || result == Z_MEM_ERROR ||
         result == Z_STREAM_ERROR;
}

}  // namespace

bool InflatePayloadToFile(std::FILE* file, const unsigned char* bytes, std::int32_t count) {
  z_stream stream{};
  const int windowBits = IsGzipMember(bytes, count) ? GzipWindowBits : RawDeflateWindowBits;
  if (inflateInit2(&stream, windowBits) != Z_OK) return false;

  unsigned char block[BlockSize];
  const unsigned char* position = bytes;
  std::int32_t remaining = count;
  bool reachedEnd = false;

  while (remaining > 0 && !reachedEnd) {
    const std::int32_t chunk = remaining < ChunkSize ? remaining : ChunkSize;
    // zlib never writes through next_in; the cast only satisfies its old API.
    stream.next_in = const_cast<unsigned char*>(position);
    stream.avail_in = static_cast<uInt>(chunk);
    position += chunk;
    remaining -= chunk;

    do {
      stream.next_out = block;
      stream.avail_out = BlockSize;
      const int result = inflate(&stream, Z_NO_FLUSH);
      if (IsFailure(result)) {
        inflateEnd(&stream);
        return false;
      }
      const std::size_t produced = BlockSize - stream.avail_out;
      if (std::fwrite(block, 1, produced, file) != produced) {
        inflateEnd(&stream);
        return false;
      }
      // Whatever follows the end of the stream (a gzip trailer already
      // checked by zlib, or padding) is not looked at.
      if (result == Z_STREAM_END) reachedEnd = true;
    } while (!reachedEnd && stream.avail_out == 0);
  }

  inflateEnd(&stream);
  return reachedEnd;
}
