#include "packer/Base64Runs.h"

#include <cstdint>
#include <string>

#include "packer/Varint.h"

namespace {

const std::string Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Shorter runs are names, words and numbers more often than base64, and
// each run costs its entry in the table.
constexpr std::size_t MinRunCharacters = 256;
// Base64 of bytes has capitals and small letters about alike (26 in 64
// each for bytes at random, capitals far more for bytes with many zeros,
// WebAssembly's), and digits. A program's names run together (Go's tables
// of them, say) and its paths are mostly small letters, hex has no capitals:
// their bytes would code worse than their text.
bool LooksLikeBase64(const unsigned char* text, std::size_t count) {
  std::size_t upper = 0;
  std::size_t lower = 0;
  std::size_t digits = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char c = text[i];
    upper += c >= 'A' && c <= 'Z';
    lower += c >= 'a' && c <= 'z';
    digits += c >= '0' && c <= '9';
  }
  return upper * 5 >= count && lower * 2 <= count && digits > 0;
}

struct Sextets {
  signed char of[256];
  Sextets() {
    for (int c = 0; c < 256; ++c) of[c] = -1;
    for (std::size_t i = 0; i < Alphabet.size(); ++i) {
      of[static_cast<unsigned char>(Alphabet[i])] = static_cast<signed char>(i);
    }
  }
};

// The character's six bits, or -1 for a character outside the alphabet.
int SextetOf(unsigned char character) {
  static const Sextets sextets;
  return sextets.of[character];
}

std::string Encode(const unsigned char* bytes, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; i += 3) {
    const std::size_t n = count - i < 3 ? count - i : 3;
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < 3; ++k) bits = bits << 8 | (k < n ? bytes[i + k] : 0);
    for (std::size_t k = 0; k < 4; ++k)
      text += k <= n ? Alphabet[(bits >> (18 - 6 * k)) & 63] : '=';
  }
  return text;
}

// The bytes that the text of `count` characters (a multiple of 4) stands for,
// if it is base64 that encodes back to itself.
bool Decode(const unsigned char* text, std::size_t count, std::vector<unsigned char>* bytes) {
  bytes->clear();
  for (std::size_t i = 0; i < count; i += 4) {
    std::uint32_t bits = 0;
    std::size_t padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int sextet = text[i + k] == '=' ? 0 : SextetOf(text[i + k]);
      if (text[i + k] == '=') ++padding;
      if (sextet < 0) return false;
      bits = bits << 6 | static_cast<std::uint32_t>(sextet);
    }
    for (std::size_t k = 0; k < 3 - padding; ++k) {
      bytes->push_back(static_cast<unsigned char>(bits >> (16 - 8 * k)));
    }
  }
  return !bytes->empty() && Encode(bytes->data(), bytes->size()) ==
                                std::string(reinterpret_cast<const char*>(text), count);
}

bool GetVarint(const std::vector<unsigned char>& in, std::size_t* at, std::uint32_t* value) {
  std::uint64_t result = 0;
  for (unsigned shift = 0; shift < 35; shift += 7) {
    if (*at >= in.size()) return false;
    const unsigned char byte = in[(*at)++];
    result |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) {
      if (result > UINT32_MAX) return false;
      *value = static_cast<std::uint32_t>(result);
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<unsigned char> StoreBase64Decoded(const std::vector<unsigned char>& program,
                                              std::vector<unsigned char>* table) {
  std::vector<unsigned char> stored;
  std::vector<unsigned char> entries;
  std::uint32_t runs = 0;
  std::size_t copiedTo = 0;    // program bytes before this are in `stored`
  std::size_t plainSince = 0;  // where in `stored` the bytes since the last run start
  std::vector<unsigned char> bytes;
  std::size_t at = 0;
  while (at < program.size()) {
    if (SextetOf(program[at]) < 0) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < program.size() && SextetOf(program[end]) >= 0) ++end;
    std::size_t padded = end;
    while (padded < program.size() && padded - end < 2 && program[padded] == '=') ++padded;
    // The text ends where its padding does; a name or word run into its
    // start is left out, to a length of whole groups of four.
    const std::size_t start = at + (padded - at) % 4;
    if (padded - start >= MinRunCharacters &&
        LooksLikeBase64(program.data() + start, padded - start) &&
        Decode(program.data() + start, padded - start, &bytes)) {
      stored.insert(stored.end(), program.begin() + copiedTo, program.begin() + start);
      PutVarint(&entries, static_cast<std::uint32_t>(stored.size() - plainSince));
      PutVarint(&entries, static_cast<std::uint32_t>(bytes.size()));
      stored.insert(stored.end(), bytes.begin(), bytes.end());
      plainSince = stored.size();
      copiedTo = padded;
      ++runs;
    }
    at = padded > end ? padded : end;
  }
  stored.insert(stored.end(), program.begin() + copiedTo, program.end());
  table->clear();
  PutVarint(table, runs);
  table->insert(table->end(), entries.begin(), entries.end());
  return stored;
}

bool WriteBase64Runs(const std::vector<unsigned char>& table,
                     const std::vector<unsigned char>& decoded,
                     std::vector<unsigned char>* program) {
  program->clear();
  std::size_t at = 0;
  std::uint32_t runs;
  if (!GetVarint(table, &at, &runs)) return false;
  std::size_t from = 0;
  for (std::uint32_t i = 0; i < runs; ++i) {
    std::uint32_t plain;
    std::uint32_t length;
    if (!GetVarint(table, &at, &plain) || !GetVarint(table, &at, &length) || length == 0 ||
        plain > decoded.size() - from || length > decoded.size() - from - plain) {
      return false;
    }
    program->insert(program->end(), decoded.begin() + from, decoded.begin() + from + plain);
    const std::string text = Encode(decoded.data() + from + plain, length);
    program->insert(program->end(), text.begin(), text.end());
    from += plain + length;
  }
  program->insert(program->end(), decoded.begin() + from, decoded.end());
  return at == table.size();
}

bool SplitBase64Table(const std::vector<unsigned char>& stream, std::vector<unsigned char>* table,
                      std::vector<unsigned char>* coded) {
  std::size_t at = 0;
  std::uint32_t runs;
  if (!GetVarint(stream, &at, &runs) || runs > stream.size()) return false;
  for (std::uint64_t values = 2 * std::uint64_t{runs}; values > 0; --values) {
    std::uint32_t value;
    if (!GetVarint(stream, &at, &value)) return false;
  }
  table->assign(stream.begin(), stream.begin() + at);
  coded->assign(stream.begin() + at, stream.end());
  return true;
}
