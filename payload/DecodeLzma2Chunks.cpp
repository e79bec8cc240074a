// The installer's LZMA2 decoder, for the packer's Lzma2Chunks form
// (payload/Lzma2Stream.h). Each LZMA2 chunk is an uncompressed run or an LZMA
// chunk of its own range coder; decoded bytes go into a dictionary of the
// size the stream names (a ring, on the heap: extraction's memory does not
// grow with the program) and from there to the writer, in the order decoded.
// Strict: anything out of the form's order, a distance past the bytes
// decoded, a chunk whose range coder does not end exactly at its stated
// length, or a byte after the end byte, fails the whole stream.
#include <cstdlib>
#include <cstring>

#include "payload/Lzma2Stream.h"
#include "payload/PackageLayout.h"
#include "payload/PayloadDecoder.h"

const std::uint8_t DecodedCompression = Lzma2Chunks;
const std::uint8_t UndoneFilters = X86BranchFilter | Base64Filter;

namespace {

using Probability = std::uint16_t;

constexpr unsigned ProbabilityBits = 11;
constexpr unsigned AdaptShift = 5;
constexpr std::uint32_t RangeTop = 1u << 24;
constexpr unsigned States = 12;
constexpr unsigned MaxPositionStates = 16;
constexpr unsigned LiteralCoderSize = 0x300;
// LZMA2 allows lc + lp <= 4.
constexpr unsigned MaxLiteralCoders = 16;
constexpr unsigned MinMatch = 2;

struct LengthModel {
  Probability choice;
  Probability choice2;
  Probability low[MaxPositionStates][8];
  Probability mid[MaxPositionStates][8];
  Probability high[256];
};

// Every probability of the model, so that a state reset sets them in one
// loop.
struct Model {
  Probability isMatch[States][MaxPositionStates];
  Probability isRep[States];
  Probability isRep0[States];
  Probability isRep1[States];
  Probability isRep2[States];
  Probability isRep0Long[States][MaxPositionStates];
  Probability distanceSlot[4][64];
  // Reverse bit trees of the low bits of distances from 4 to 127.
  Probability distanceLow[114];
  Probability align[16];
  LengthModel matchLength;
  LengthModel repLength;
  Probability literal[MaxLiteralCoders * LiteralCoderSize];
};

struct RangeDecoder {
  const unsigned char* bytes;
  std::uint32_t count;
  std::uint32_t read;
  std::uint32_t range;
  std::uint32_t code;
};

// Reading past the chunk's end gives zeros; the chunk then fails its check
// of where the range coder ended. The installer is built for size, where the
// compiler would call this and DecodeBit for every bit: inlined, they take a
// fifth off the decoding time for about 1.5 KB of code (measured natively on
// an 8.8 MB program's stream).
__attribute__((always_inline)) inline void Normalize(RangeDecoder& rc) {
  if (rc.range < RangeTop) {
    rc.range <<= 8;
    rc.code = (rc.code << 8) | (rc.read < rc.count ? rc.bytes[rc.read] : 0);
    ++rc.read;
  }
}

__attribute__((always_inline)) inline unsigned DecodeBit(RangeDecoder& rc,
                                                         Probability* probability) {
  Normalize(rc);
  const std::uint32_t bound = (rc.range >> ProbabilityBits) * *probability;
  if (rc.code < bound) {
    rc.range = bound;
    *probability += ((1u << ProbabilityBits) - *probability) >> AdaptShift;
    return 0;
  }
  rc.range -= bound;
  rc.code -= bound;
  *probability -= *probability >> AdaptShift;
  return 1;
}

// A bit tree of `bits` levels, most significant bit first.
inline std::uint32_t DecodeTree(RangeDecoder& rc, Probability* probabilities, unsigned bits) {
  std::uint32_t symbol = 1;
  for (unsigned i = 0; i < bits; ++i)
    symbol = (symbol << 1) | DecodeBit(rc, probabilities + symbol);
  return symbol - (1u << bits);
}

// A bit tree read least significant bit first; its nodes 1 and up lie at
// `probabilities` and up.
std::uint32_t DecodeReverseTree(RangeDecoder& rc, Probability* probabilities, unsigned bits) {
  std::uint32_t node = 1;
  std::uint32_t value = 0;
  for (unsigned i = 0; i < bits; ++i) {
    const unsigned bit = DecodeBit(rc, probabilities + node - 1);
    node = (node << 1) | bit;
    value |= bit << i;
  }
  return value;
}

std::uint32_t DecodeLength(RangeDecoder& rc, LengthModel& model, unsigned positionState) {
  if (DecodeBit(rc, &model.choice) == 0) {
    return MinMatch + DecodeTree(rc, model.low[positionState], 3);
  }
  if (DecodeBit(rc, &model.choice2) == 0) {
    return MinMatch + 8 + DecodeTree(rc, model.mid[positionState], 3);
  }
  return MinMatch + 16 + DecodeTree(rc, model.high, 8);
}

// The distance less one of a match of `length`; 0xFFFFFFFF is LZMA's end
// marker, which LZMA2 chunks don't carry.
std::uint32_t DecodeDistance(RangeDecoder& rc, Model& model, std::uint32_t length) {
  const unsigned lengthState = length - MinMatch < 3 ? length - MinMatch : 3;
  const std::uint32_t slot = DecodeTree(rc, model.distanceSlot[lengthState], 6);
  if (slot < 4) return slot;
  const unsigned lowBits = (slot >> 1) - 1;
  std::uint32_t distance = (2 | (slot & 1)) << lowBits;
  if (slot < 14) {
    return distance + DecodeReverseTree(rc, model.distanceLow + distance - slot, lowBits);
  }
  // The middle bits with even odds, then the low four through the align tree.
  for (unsigned i = lowBits - 4; i > 0; --i) {
    Normalize(rc);
    rc.range >>= 1;
    const std::uint32_t bit = rc.code >= rc.range;
    if (bit) rc.code -= rc.range;
    distance += bit << (i + 3);
  }
  return distance + DecodeReverseTree(rc, model.align, 4);
}

struct Decoder {
  // The dictionary: a ring of `size` bytes, `position` the next to write,
  // `flushed` where the bytes not yet handed to the writer start, and `full`
  // once the ring has wrapped since the last reset.
  unsigned char* dictionary;
  std::uint32_t size;
  std::uint32_t position;
  std::uint32_t flushed;
  bool full;
  BlockWriter write;
  void* context;

  Model model;
  unsigned literalContextBits;
  std::uint32_t literalPositionMask;
  std::uint32_t positionMask;
  unsigned state;
  std::uint32_t rep[4];
};

bool Flush(Decoder& d) {
  const std::uint32_t count = d.position - d.flushed;
  const bool written = count == 0 || d.write(d.context, d.dictionary + d.flushed, count);
  d.flushed = d.position;
  return written;
}

// Hands the full ring's bytes to the writer and starts it again.
bool Wrap(Decoder& d) {
  const bool written = Flush(d);
  d.position = 0;
  d.flushed = 0;
  d.full = true;
  return written;
}

// Puts one byte into the dictionary.
inline bool Put(Decoder& d, unsigned char byte) {
  d.dictionary[d.position++] = byte;
  return d.position < d.size || Wrap(d);
}

// The byte `distance` + 1 back; the caller has checked that it is there.
inline unsigned char Back(const Decoder& d, std::uint32_t distance) {
  const std::uint32_t at =
      d.position > distance ? d.position - distance - 1 : d.position + d.size - distance - 1;
  return d.dictionary[at];
}

// Copies `length` bytes from the last distance, which the caller has
// checked. The ring's ends are kept in locals: a store through a byte
// pointer could change any field of the decoder, as far as the compiler
// knows, so a copy through the fields would read them all again each byte.
bool CopyMatch(Decoder& d, std::uint32_t length) {
  unsigned char* const dictionary = d.dictionary;
  const std::uint32_t size = d.size;
  std::uint32_t to = d.position;
  std::uint32_t from = to > d.rep[0] ? to - d.rep[0] - 1 : to + size - d.rep[0] - 1;
  for (; length > 0; --length) {
    dictionary[to] = dictionary[from];
    if (++from == size) from = 0;
    if (++to == size) {
      d.position = to;
      if (!Wrap(d)) return false;
      to = 0;
    }
  }
  d.position = to;
  return true;
}

void ResetDictionary(Decoder& d) {
  d.position = 0;
  d.flushed = 0;
  d.full = false;
}

void ResetState(Decoder& d) {
  Probability* probabilities = reinterpret_cast<Probability*>(&d.model);
  for (std::size_t i = 0; i < sizeof d.model / sizeof(Probability); ++i) {
    probabilities[i] = 1u << (ProbabilityBits - 1);
  }
  d.state = 0;
  d.rep[0] = d.rep[1] = d.rep[2] = d.rep[3] = 0;
}

// lc, lp and pb as one byte, (pb * 5 + lp) * 9 + lc, with lc + lp <= 4.
bool SetProperties(Decoder& d, unsigned byte) {
  if (byte >= 9 * 5 * 5) return false;
  const unsigned lc = byte % 9;
  const unsigned lp = byte / 9 % 5;
  const unsigned pb = byte / 45;
  if (lc + lp > 4) return false;
  d.literalContextBits = lc;
  d.literalPositionMask = (1u << lp) - 1;
  d.positionMask = (1u << pb) - 1;
  return true;
}

bool DecodeLiteral(Decoder& d, RangeDecoder& rc) {
  const unsigned previous = d.full || d.position > 0 ? Back(d, 0) : 0;
  Probability* coder =
      d.model.literal +
      LiteralCoderSize * (((d.position & d.literalPositionMask) << d.literalContextBits) +
                          (previous >> (8 - d.literalContextBits)));
  std::uint32_t symbol = 1;
  if (d.state < 7) {
    while (symbol < 0x100) symbol = (symbol << 1) | DecodeBit(rc, coder + symbol);
  } else {
    // After a match, the byte at the last distance guides the bits until
    // the first that differs from it.
    std::uint32_t match = Back(d, d.rep[0]);
    std::uint32_t offset = 0x100;
    while (symbol < 0x100) {
      match <<= 1;
      const std::uint32_t matchBit = match & offset;
      const unsigned bit = DecodeBit(rc, coder + offset + matchBit + symbol);
      symbol = (symbol << 1) | bit;
      offset &= bit ? matchBit : ~matchBit;
    }
  }
  d.state = d.state < 4 ? 0 : d.state < 10 ? d.state - 3 : d.state - 6;
  return Put(d, static_cast<unsigned char>(symbol));
}

// Decodes one LZMA chunk of `packed` bytes at `bytes` to exactly `unpacked`
// bytes.
bool DecodeLzmaChunk(Decoder& d, const unsigned char* bytes, std::uint32_t packed,
                     std::uint32_t unpacked) {
  // The range coder starts with a zero byte and four bytes of code.
  if (packed < 5 || bytes[0] != 0) return false;
  RangeDecoder rc = {
      bytes, packed, 5, 0xFFFFFFFF,
      static_cast<std::uint32_t>(bytes[1]) << 24 | bytes[2] << 16 | bytes[3] << 8 | bytes[4]};
  while (unpacked > 0) {
    const unsigned positionState = d.position & d.positionMask;
    if (DecodeBit(rc, &d.model.isMatch[d.state][positionState]) == 0) {
      if (!DecodeLiteral(d, rc)) return false;
      --unpacked;
      continue;
    }
    std::uint32_t length;
    if (DecodeBit(rc, &d.model.isRep[d.state]) == 0) {
      length = DecodeLength(rc, d.model.matchLength, positionState);
      d.rep[3] = d.rep[2];
      d.rep[2] = d.rep[1];
      d.rep[1] = d.rep[0];
      d.rep[0] = DecodeDistance(rc, d.model, length);
      d.state = d.state < 7 ? 7 : 10;
    } else {
      if (DecodeBit(rc, &d.model.isRep0[d.state]) == 0) {
        if (DecodeBit(rc, &d.model.isRep0Long[d.state][positionState]) == 0) {
          // One byte from the last distance.
          if ((!d.full && d.rep[0] >= d.position) || d.rep[0] >= d.size) return false;
          d.state = d.state < 7 ? 9 : 11;
          if (!Put(d, Back(d, d.rep[0]))) return false;
          --unpacked;
          continue;
        }
      } else {
        std::uint32_t distance;
        if (DecodeBit(rc, &d.model.isRep1[d.state]) == 0) {
          distance = d.rep[1];
        } else {
          if (DecodeBit(rc, &d.model.isRep2[d.state]) == 0) {
            distance = d.rep[2];
          } else {
            distance = d.rep[3];
            d.rep[3] = d.rep[2];
          }
          d.rep[2] = d.rep[1];
        }
        d.rep[1] = d.rep[0];
        d.rep[0] = distance;
      }
      length = DecodeLength(rc, d.model.repLength, positionState);
      d.state = d.state < 7 ? 8 : 11;
    }
    // The match must lie in the bytes decoded since the dictionary's reset
    // and end within the chunk (the end marker's distance fails here too).
    if (length > unpacked || (!d.full && d.rep[0] >= d.position) || d.rep[0] >= d.size) {
      return false;
    }
    unpacked -= length;
    if (!CopyMatch(d, length)) return false;
  }
  // The coder normalises after its last bit as after every other.
  Normalize(rc);
  return rc.read == rc.count && rc.code == 0;
}

bool CopyUncompressed(Decoder& d, const unsigned char* bytes, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!Put(d, bytes[i])) return false;
  }
  return true;
}

bool DecodeChunks(Decoder& d, const unsigned char* bytes, std::uint32_t count) {
  bool needDictionaryReset = true;
  bool needProperties = true;
  std::uint32_t at = 0;
  while (at < count) {
    const unsigned control = bytes[at];
    if (control == 0x00) return at + 1 == count && Flush(d);
    // Uncompressed chunks (1 with a dictionary reset, 2 without) or LZMA
    // chunks (0x80 and up); 3 to 0x7F are no chunk at all.
    if (control > 2 && control < 0x80) return false;
    const std::uint32_t headerSize = control < 0x80 ? 3 : control < 0xC0 ? 5 : 6;
    if (count - at <= headerSize) return false;
    const unsigned char* header = bytes + at;
    if (control == 1 || control >= 0xE0) {
      if (!Flush(d)) return false;
      ResetDictionary(d);
      needDictionaryReset = false;
      // A new dictionary wants new properties for the next LZMA chunk.
      needProperties = true;
    } else if (needDictionaryReset) {
      return false;
    }
    if (control < 0x80) {
      const std::uint32_t size = (header[1] << 8 | header[2]) + 1u;
      if (count - at - headerSize < size) return false;
      if (!CopyUncompressed(d, header + headerSize, size)) return false;
      at += headerSize + size;
      continue;
    }
    const std::uint32_t unpacked = ((control & 0x1Fu) << 16 | header[1] << 8 | header[2]) + 1;
    const std::uint32_t packed = (header[3] << 8 | header[4]) + 1u;
    if (control >= 0xC0) {
      if (!SetProperties(d, header[5])) return false;
      needProperties = false;
    } else if (needProperties) {
      return false;
    }
    if (control >= 0xA0) ResetState(d);
    if (count - at - headerSize < packed) return false;
    if (!DecodeLzmaChunk(d, header + headerSize, packed, unpacked)) return false;
    at += headerSize + packed;
  }
  // No end byte.
  return false;
}

// The decoder's state is large (the model holds up to 24 KiB of literal
// probabilities): it lies in zero-initialised memory, which takes no bytes
// of the installer's file. Extraction decodes one stream at a time.
Decoder TheDecoder;

}  // namespace

bool DecodePayload(const unsigned char* bytes, std::uint32_t count, BlockWriter write,
                   void* context) {
  if (count < 2) return false;
  const std::uint32_t size = DictionaryBytes(bytes[0]);
  if (size == 0) return false;
  Decoder& d = TheDecoder;
  d.dictionary = static_cast<unsigned char*>(std::malloc(size));
  if (d.dictionary == nullptr) return false;
  d.size = size;
  d.write = write;
  d.context = context;
  ResetDictionary(d);
  const bool decoded = DecodeChunks(d, bytes + 1, count - 1);
  std::free(d.dictionary);
  return decoded;
}
