#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "bench/speed/SampleData.h"
#include "bench/speed/crc32/Crc32Variants.h"
#include "payload/Checksums.h"

namespace {

using Crc32Function = std::uint32_t (*)(std::uint32_t, const unsigned char*, std::size_t);

std::uint32_t ZlibCrc32(std::uint32_t crc, const unsigned char* bytes, std::size_t count) {
  return static_cast<std::uint32_t>(crc32(crc, bytes, static_cast<uInt>(count)));
}

// The payload the installer was designed for is about 2.6 MB; zlib hands the
// check at most one 16 KiB output block at a time, so it is timed that way.
constexpr std::size_t BlockSize = 16384;

void BM_Crc32(benchmark::State& state, Crc32Function function) {
  std::string path;
  const std::vector<unsigned char>& bytes = WineExecutable(&path);
  if (bytes.empty()) {
    state.SkipWithError("no Windows executable from the wine package");
    return;
  }
  const std::uint32_t expected = ZlibCrc32(0, bytes.data(), bytes.size());
  std::uint32_t crc = 0;
  for (auto _ : state) {
    crc = 0;
    for (std::size_t at = 0; at < bytes.size(); at += BlockSize) {
      const std::size_t count = bytes.size() - at < BlockSize ? bytes.size() - at : BlockSize;
      crc = function(crc, bytes.data() + at, count);
    }
    benchmark::DoNotOptimize(crc);
  }
  if (crc != expected) state.SkipWithError("wrong CRC-32");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
}

BENCHMARK_CAPTURE(BM_Crc32, installer, Crc32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Crc32, nibble_table, Crc32NibbleTable)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Crc32, byte_table, Crc32ByteTable)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Crc32, byte_table_built_at_run_time, Crc32ByteTableBuiltAtRunTime)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Crc32, slicing_by_4, Crc32Slicing4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Crc32, slicing_by_4_built_at_run_time, Crc32Slicing4BuiltAtRunTime)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Crc32, slicing_by_8_built_at_run_time, Crc32Slicing8BuiltAtRunTime)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Crc32, slicing_by_16_built_at_run_time, Crc32Slicing16BuiltAtRunTime)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Crc32, fold_carryless, Crc32FoldCarryless)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Crc32, zlib, ZlibCrc32)->Unit(benchmark::kMillisecond);

}  // namespace
