// The installer's reading of its package on any bytes: the header, its
// texts, then extraction of the stream. Nothing may be read outside the
// bytes; extraction never writes past the program's length; and a package
// that extraction accepts must be what the packer writes: gzip members, one
// after another, ending at the stream's last byte, that zlib inflates to
// exactly the bytes written (after the x86 branch filter's undoing and the
// base64 runs written as text, when the header asks for them), with the
// header's length and CRC-32.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "payload/ExtractProgram.h"
#include "payload/PayloadPackage.h"
#include "payload/X86BranchFilter.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A few bytes can inflate to gigabytes: the header's length bounds what
// extraction writes, and the fuzzer bounds the lengths it lets through.
constexpr std::uint32_t MaxProgram = 1 << 20;

[[noreturn]] void Fail(const char* problem) {
  std::fprintf(stderr, "package: %s\n", problem);
  std::abort();
}

ssize_t WriteToBytes(void* cookie, const char* data, std::size_t size) {
  auto* out = static_cast<Bytes*>(cookie);
  out->insert(out->end(), data, data + size);
  return static_cast<ssize_t>(size);
}

// zlib's reading of the stream as the packer writes it: members only, the
// last ending at the last byte.
bool ZlibMembers(const unsigned char* data, std::size_t size, Bytes* out) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + 15) != Z_OK) Fail("inflateInit2");
  stream.next_in = const_cast<unsigned char*>(data);
  stream.avail_in = static_cast<uInt>(size);
  unsigned char block[65536];
  bool ended = false;
  for (int result = Z_OK; result == Z_OK && out->size() <= MaxProgram;) {
    stream.next_out = block;
    stream.avail_out = sizeof block;
    result = inflate(&stream, Z_NO_FLUSH);
    out->insert(out->end(), block, block + (sizeof block - stream.avail_out));
    if (result == Z_STREAM_END) {
      if (stream.avail_in == 0) {
        ended = true;
      } else if (stream.avail_in >= 2 && stream.next_in[0] == 0x1F && stream.next_in[1] == 0x8B) {
        result = inflateReset(&stream);
      }
    }
  }
  inflateEnd(&stream);
  return ended;
}

// A plain reading of the base64 filter's table, written from its
// description: a count, then (bytes before, bytes it stands for) per run,
// all varints of at most 32 bits. Where the table ends, or 0.
std::size_t ReadTable(const unsigned char* data, std::size_t size,
                      std::vector<std::pair<std::uint32_t, std::uint32_t>>* runs) {
  std::size_t at = 0;
  const auto varint = [&](std::uint32_t* value) {
    std::uint64_t result = 0;
    for (int i = 0; i < 5; ++i) {
      if (at == size) return false;
      const unsigned char byte = data[at++];
      result |= std::uint64_t{byte & 0x7Fu} << (7 * i);
      if (byte < 0x80) {
        *value = static_cast<std::uint32_t>(result);
        return result <= UINT32_MAX;
      }
    }
    return false;
  };
  std::uint32_t count;
  if (!varint(&count)) return 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::pair<std::uint32_t, std::uint32_t> run;
    if (!varint(&run.first) || !varint(&run.second) || run.second == 0) return 0;
    runs->push_back(run);
  }
  return at;
}

// The runs written as standard base64 with padding, the rest as it is.
bool WriteRunsAsText(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs,
                     const Bytes& decoded, Bytes* program) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t at = 0;
  for (const auto& [plain, length] : runs) {
    if (plain > decoded.size() - at || length > decoded.size() - at - plain) return false;
    program->insert(program->end(), decoded.begin() + at, decoded.begin() + at + plain);
    at += plain;
    for (std::size_t i = 0; i < length; i += 3) {
      const std::size_t n = length - i < 3 ? length - i : 3;
      std::uint32_t bits = 0;
      for (std::size_t k = 0; k < 3; ++k) bits = bits << 8 | (k < n ? decoded[at + i + k] : 0);
      for (std::size_t k = 0; k < 4; ++k) {
        program->push_back(k <= n ? alphabet[(bits >> (18 - 6 * k)) & 63] : '=');
      }
    }
    at += length;
  }
  program->insert(program->end(), decoded.begin() + at, decoded.end());
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size, so that AddressSanitizer sees any
  // read past it.
  const Bytes input(data, data + size);
  if (!ReadPackageAt(input.data(), static_cast<std::uint32_t>(input.size()))) return 0;
  const PackageHeader& header = *Package;
  if (PayloadBytes + PayloadLength > input.data() + input.size()) Fail("the stream runs past");
  if (header.programLength > MaxProgram) return 0;

  Bytes written;
  cookie_io_functions_t functions{nullptr, WriteToBytes, nullptr, nullptr};
  std::FILE* file = fopencookie(&written, "wb", functions);
  if (file == nullptr) Fail("fopencookie");
  const ExtractResult result = ExtractProgram(file, header, PayloadBytes, nullptr);
  std::fclose(file);
  if (written.size() > header.programLength) Fail("wrote past the program's length");
  if (result == ExtractResult::WriteFailed) Fail("a write failed that can't fail");
  if (result != ExtractResult::Written) return 0;

  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  std::size_t table = 0;
  if ((header.filter & Base64Filter) != 0) {
    table = ReadTable(PayloadBytes, static_cast<std::size_t>(PayloadLength), &runs);
    if (table == 0) Fail("accepted a stream with no whole table of base64 runs");
  }
  Bytes reference;
  if (!ZlibMembers(PayloadBytes + table, static_cast<std::size_t>(PayloadLength) - table,
                   &reference)) {
    Fail("accepted a stream that is not gzip members ending at its last byte");
  }
  if ((header.filter & X86BranchFilter) != 0) {
    // Undone over the whole program at once, where the installer goes block
    // by block.
    X86BranchState state = {};
    ConvertX86Branches(&state, reference.data(), reference.size(), false);
  }
  if ((header.filter & Base64Filter) != 0) {
    Bytes decoded;
    decoded.swap(reference);
    if (!WriteRunsAsText(runs, decoded, &reference)) Fail("accepted runs past the stream");
  }
  if (reference != written) Fail("the program differs from zlib's decoding");
  if (written.size() != header.programLength ||
      crc32(0, written.data(), static_cast<uInt>(written.size())) != header.programCrc) {
    Fail("accepted a program of another length or CRC-32");
  }
  return 0;
}
