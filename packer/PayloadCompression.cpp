#include "packer/PayloadCompression.h"

#include <libdeflate.h>
#include <zlib.h>

#include <climits>
#include <cstring>

namespace {

constexpr int StrongestLevel = 12;
// zlib's gzip mode: it reads the header and checks the CRC-32 and length.
constexpr int GzipWindowBits = 16 + 15;
constexpr std::size_t BlockSize = 1 << 16;
constexpr std::size_t GzipHeaderSize = 10;

// Magic, method deflate, then no flags and a time of zero: nothing of the
// moment or the input's name goes into the installer.
bool HasFixedGzipHeader(const std::vector<unsigned char>& bytes) {
  static const unsigned char Start[] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0};
  return bytes.size() > GzipHeaderSize && std::memcmp(bytes.data(), Start, sizeof Start) == 0;
}

}  // namespace

bool CompressPayload(const std::vector<unsigned char>& input, std::vector<unsigned char>* output,
                     std::string* error) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(StrongestLevel);
  if (compressor == nullptr) {
    *error = "cannot make a deflate compressor (out of memory?)";
    return false;
  }
  output->resize(libdeflate_gzip_compress_bound(compressor, input.size()));
  const std::size_t size = libdeflate_gzip_compress(compressor, input.data(), input.size(),
                                                    output->data(), output->size());
  libdeflate_free_compressor(compressor);
  if (size == 0) {
    *error = "deflate gave no output";
    output->clear();
    return false;
  }
  output->resize(size);
  return true;
}

bool InflatesTo(const std::vector<unsigned char>& compressed,
                const std::vector<unsigned char>& original) {
  if (compressed.size() > UINT_MAX || !HasFixedGzipHeader(compressed)) return false;
  z_stream stream{};
  if (inflateInit2(&stream, GzipWindowBits) != Z_OK) return false;
  stream.next_in = const_cast<unsigned char*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());

  std::vector<unsigned char> block(BlockSize);
  std::size_t produced = 0;
  bool same = true;
  int result = Z_OK;
  while (same && result == Z_OK) {
    stream.next_out = block.data();
    stream.avail_out = static_cast<uInt>(block.size());
    result = inflate(&stream, Z_NO_FLUSH);
    const std::size_t count = block.size() - stream.avail_out;
    if (result != Z_OK && result != Z_STREAM_END) break;
    if (count > original.size() - produced ||
        (count > 0 && std::memcmp(block.data(), original.data() + produced, count) != 0)) {
      same = false;
    }
    produced += count;
    // No progress with input left means the stream is cut short.
    if (result == Z_OK && count == 0 && stream.avail_in == 0) break;
  }
  inflateEnd(&stream);
  return same && result == Z_STREAM_END && stream.avail_in == 0 && produced == original.size();
}
