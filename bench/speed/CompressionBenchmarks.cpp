#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/speed/SampleData.h"
#include "packer/PayloadCompression.h"

namespace {

// What the packer does per payload: compress at the strongest level, then
// prove with the stub's decoder that the stream gives the input back.
void MeasureCompression(benchmark::State& state, const std::vector<unsigned char>& input) {
  std::vector<unsigned char> compressed;
  std::string error;
  for (auto _ : state) {
    if (!CompressPayload(input, &compressed, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    if (!InflatesTo(compressed, input)) {
      state.SkipWithError("the compressed stream does not inflate to its input");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
  state.counters["input_bytes"] = static_cast<double>(input.size());
  state.counters["compressed_bytes"] = static_cast<double>(compressed.size());
  // Compressed size over input size: lower is better.
  state.counters["ratio"] = static_cast<double>(compressed.size()) / input.size();
}

void BM_CompressPayload_Executable(benchmark::State& state) {
  std::string path;
  const std::vector<unsigned char>& input = WineExecutable(&path);
  if (input.empty()) {
    state.SkipWithError(("no Windows executable from the wine package at " + path).c_str());
    return;
  }
  MeasureCompression(state, input);
}

void BM_CompressPayload_Synthetic(benchmark::State& state) {
  MeasureCompression(state, SyntheticData());
}

BENCHMARK(BM_CompressPayload_Executable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressPayload_Synthetic)->Unit(benchmark::kMillisecond);

}  // namespace
