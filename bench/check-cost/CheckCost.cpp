// CheckCost.exe: what the gzip form's check costs extraction in the code the
// Windows builds carry (the i686 build is the code that ships), for
// bench/payload_integrity.py to run under Wine. Each round extracts the raw
// deflate form and the gzip member of the same payload, in turn, into NUL,
// and computes the installer's CRC-32 of the original in 16 KiB blocks, as
// the inflater hands them over. It prints the median of each, in
// milliseconds of wall time, as "raw_ms=... gzip_ms=... crc_ms=... bytes=...".
//
//   CheckCost.exe RAW GZIP ORIGINAL [ROUNDS]
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "payload/Checksums.h"
#include "payload/InflatePayloadToFile.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes ReadFile(const char* path) {
  Bytes bytes;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return bytes;
  unsigned char block[65536];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) {
    bytes.insert(bytes.end(), block, block + got);
  }
  std::fclose(file);
  return bytes;
}

double NowMs() {
  static LARGE_INTEGER frequency;
  if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * 1e3 / static_cast<double>(frequency.QuadPart);
}

bool TimeExtraction(const Bytes& stream, std::vector<double>* times) {
  std::FILE* sink = std::fopen("NUL", "wb");
  if (sink == nullptr) return false;
  const double start = NowMs();
  const bool inflated =
      InflatePayloadToFile(sink, stream.data(), static_cast<std::int32_t>(stream.size()));
  times->push_back(NowMs() - start);
  return std::fclose(sink) == 0 && inflated;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: CheckCost.exe RAW GZIP ORIGINAL [ROUNDS]\n");
    return 2;
  }
  const Bytes raw = ReadFile(argv[1]);
  const Bytes gzip = ReadFile(argv[2]);
  const Bytes original = ReadFile(argv[3]);
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 9;
  if (raw.empty() || gzip.empty() || original.empty() || rounds < 1) {
    std::fprintf(stderr, "CheckCost: unreadable or empty input\n");
    return 2;
  }
  constexpr std::size_t Block = 16384;
  std::vector<double> rawMs, gzipMs, crcMs;
  for (int round = 0; round < rounds; ++round) {
    if (!TimeExtraction(raw, &rawMs) || !TimeExtraction(gzip, &gzipMs)) {
      std::fprintf(stderr, "CheckCost: an extraction failed\n");
      return 1;
    }
    const double start = NowMs();
    std::uint32_t crc = 0;
    for (std::size_t at = 0; at < original.size(); at += Block) {
      crc = Crc32(crc, original.data() + at, std::min(Block, original.size() - at));
    }
    crcMs.push_back(NowMs() - start);
    // The packer writes the program in pieces, each a member of its own: the
    // last member's trailer holds the CRC-32 and length of the last piece,
    // which the timed loop above has read on its way.
    const auto Trailer = [&gzip](std::size_t back) {
      const unsigned char* at = gzip.data() + gzip.size() - back;
      return at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24;
    };
    const std::uint32_t stored = Trailer(8);
    const std::size_t lastPiece = std::min<std::size_t>(Trailer(4), original.size());
    crc = Crc32(0, original.data() + original.size() - lastPiece, lastPiece);
    if (crc != stored) {
      std::fprintf(stderr, "CheckCost: CRC-32 %08x, the member says %08x\n",
                   static_cast<unsigned>(crc), static_cast<unsigned>(stored));
      return 1;
    }
  }
  std::printf("raw_ms=%.3f gzip_ms=%.3f crc_ms=%.3f bytes=%u\n", Median(rawMs), Median(gzipMs),
              Median(crcMs), static_cast<unsigned>(original.size()));
  return 0;
}
