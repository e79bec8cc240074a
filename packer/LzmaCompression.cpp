#include "packer/LzmaCompression.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>

#include "packer/PiecesOnAllCores.h"
#include "payload/Lzma2Stream.h"
#include "payload/X86BranchFilter.h"

namespace {

constexpr std::size_t BlockSize = 1 << 16;

// The smallest dictionary byte whose size holds `bytes`: a small program
// asks the installer for no more memory than it needs.
std::uint8_t DictionaryProperty(std::uint32_t bytes) {
  std::uint8_t property = 0;
  while (DictionaryBytes(property) != 0 && DictionaryBytes(property) < bytes) ++property;
  return property;
}

// The contexts in force at `at`.
LiteralContexts ContextsAt(const std::vector<ContextRegion>& regions, std::size_t at) {
  LiteralContexts contexts = regions.front().contexts;
  for (const ContextRegion& region : regions) {
    if (region.start > at) break;
    contexts = region.contexts;
  }
  return contexts;
}

// Codes `length` bytes at `start`, the program's bytes from `offset` on,
// after the `beforeLength` bytes at `before` as the coder's dictionary. At
// each region's start inside it, the coder ends its chunk and takes the
// region's contexts (liblzma then writes a chunk with the new properties).
bool CodePiece(const unsigned char* start, std::size_t length, std::size_t offset,
               const unsigned char* before, std::size_t beforeLength, std::uint32_t dictionaryBytes,
               const LzmaSettings& settings, const std::vector<ContextRegion>& regions,
               std::vector<unsigned char>* out) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, settings.preset)) return false;
  options.dict_size = dictionaryBytes;
  if (settings.niceLength != 0) options.nice_len = settings.niceLength;
  if (settings.depth != 0) options.depth = settings.depth;
  if (settings.matchFinder != 0) options.mf = static_cast<lzma_match_finder>(settings.matchFinder);
  const LiteralContexts first = ContextsAt(regions, offset);
  options.lc = first.lc;
  options.lp = first.lp;
  options.pb = first.pb;
  options.preset_dict = beforeLength > 0 ? before : nullptr;
  options.preset_dict_size = static_cast<std::uint32_t>(beforeLength);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&stream, filters) != LZMA_OK) return false;
  out->resize(length + length / 8 + 65536);
  stream.next_out = out->data();
  stream.avail_out = out->size();
  std::size_t done = 0;
  bool coded = true;
  while (coded) {
    std::size_t end = length;
    for (const ContextRegion& region : regions) {
      if (region.start > offset + done && region.start < offset + length) {
        end = region.start - offset;
        break;
      }
    }
    stream.next_in = start + done;
    stream.avail_in = end - done;
    const lzma_action action = end == length ? LZMA_FINISH : LZMA_SYNC_FLUSH;
    lzma_ret result;
    do {
      result = lzma_code(&stream, action);
    } while (result == LZMA_OK && stream.avail_out > 0);
    if (result != LZMA_STREAM_END) coded = false;
    if (!coded || end == length) break;
    done = end;
    const LiteralContexts next = ContextsAt(regions, offset + done);
    options.lc = next.lc;
    options.lp = next.lp;
    options.pb = next.pb;
    options.preset_dict = nullptr;
    options.preset_dict_size = 0;
    coded = lzma_filters_update(&stream, filters) == LZMA_OK;
  }
  out->resize(stream.total_out);
  lzma_end(&stream);
  return coded;
}

}  // namespace

LzmaSettings ProgramLzmaSettings(std::size_t programBytes) {
  LzmaSettings settings;
  if (programBytes > settings.pieceBytes) {
    settings.niceLength = 0;
    settings.depth = 0;
    settings.chooseContexts = true;
  }
  return settings;
}

LzmaSettings PatchLzmaSettings() {
  LzmaSettings settings;
  settings.niceLength = 273;
  settings.depth = 400;
  settings.positionBits = 0;
  return settings;
}

bool CompressLzmaPayload(const std::vector<unsigned char>& input, bool x86Filter,
                         std::vector<unsigned char>* output, std::string* error,
                         std::vector<double>* pieceMilliseconds, const LzmaSettings& settings) {
  std::vector<unsigned char> filtered = input;
  if (x86Filter) {
    X86BranchState state{};
    ConvertX86Branches(&state, filtered.data(), filtered.size(), true);
  }
  const std::uint8_t property = DictionaryProperty(static_cast<std::uint32_t>(
      std::min<std::size_t>(settings.dictionaryBytes, std::max<std::size_t>(input.size(), 1))));
  const std::uint32_t dictionary = DictionaryBytes(property);
  const std::uint32_t presetDictionary = std::min(settings.presetDictionaryBytes, dictionary);
  const std::vector<ContextRegion> regions =
      settings.chooseContexts ? ChooseContextRegions(filtered.data(), filtered.size())
                              : std::vector<ContextRegion>{{0, {3, 0, settings.positionBits}}};
  const std::size_t pieceBytes = settings.pieceBytes;
  const std::size_t count = input.empty() ? 1 : (input.size() + pieceBytes - 1) / pieceBytes;
  std::vector<std::vector<unsigned char>> pieces(count);
  const bool coded = CodePiecesOnAllCores(
      count,
      [&](std::size_t piece) {
        const std::size_t from = piece * pieceBytes;
        const std::size_t length = std::min(pieceBytes, filtered.size() - from);
        const std::size_t before = std::min<std::size_t>(from, presetDictionary);
        return CodePiece(filtered.data() + from, length, from, filtered.data() + from - before,
                         before, dictionary, settings, regions, &pieces[piece]);
      },
      pieceMilliseconds);
  output->clear();
  if (!coded) {
    *error = "the LZMA2 coder failed (out of memory?)";
    return false;
  }
  output->push_back(property);
  // Each piece's own end byte goes, but the last piece's: one stream.
  for (const auto& piece : pieces) {
    if (piece.empty() || piece.back() != 0) {
      *error = "the LZMA2 coder gave a piece without its end byte";
      output->clear();
      return false;
    }
    output->insert(output->end(), piece.begin(), piece.end() - 1);
  }
  output->push_back(0);
  return true;
}

bool LzmaDecodesTo(const std::vector<unsigned char>& compressed,
                   const std::vector<unsigned char>& original, bool x86Filter) {
  if (compressed.empty() || DictionaryBytes(compressed[0]) == 0) return false;
  lzma_options_lzma options{};
  options.dict_size = DictionaryBytes(compressed[0]);
  const lzma_filter filters[] = {
      {LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&stream, x86Filter ? filters : filters + 1) != LZMA_OK) return false;
  stream.next_in = compressed.data() + 1;
  stream.avail_in = compressed.size() - 1;
  std::vector<unsigned char> block(BlockSize);
  std::size_t produced = 0;
  bool same = true;
  lzma_ret result = LZMA_OK;
  while (same && result == LZMA_OK) {
    stream.next_out = block.data();
    stream.avail_out = block.size();
    result = lzma_code(&stream, LZMA_FINISH);
    const std::size_t count = block.size() - stream.avail_out;
    if (count > original.size() - produced ||
        (count > 0 && std::memcmp(block.data(), original.data() + produced, count) != 0)) {
      same = false;
    }
    produced += count;
  }
  const bool whole = result == LZMA_STREAM_END && stream.avail_in == 0;
  lzma_end(&stream);
  return same && whole && produced == original.size();
}
