#include "payload/Base64Expansion.h"

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reads a varint below `end`; false if it runs past it or past 32 bits.
bool ReadVarint(const unsigned char** at, const unsigned char* end, std::uint32_t* value) {
  std::uint32_t result = 0;
  for (unsigned shift = 0; shift < 35; shift += 7) {
    if (*at == end) return false;
    const unsigned char byte = *(*at)++;
    if (shift == 28 && byte > 0x0F) return false;
    result |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
    if (byte < 0x80) {
      *value = result;
      return true;
    }
  }
  return false;
}

bool FlushText(Base64Expansion* x) {
  if (x->textHeld == 0) return true;
  const std::size_t held = x->textHeld;
  x->textHeld = 0;
  return x->next(x->nextContext, x->text, held);
}

bool PutText(Base64Expansion* x, unsigned char character) {
  if (x->textHeld == sizeof x->text && !FlushText(x)) return false;
  x->text[x->textHeld++] = character;
  return true;
}

// Writes the group of `x->grouped` bytes as four characters, '=' for each
// byte short of three.
bool PutGroup(Base64Expansion* x) {
  const std::uint32_t bits = x->group << (8 * (3 - x->grouped));
  for (unsigned i = 0; i < 4; ++i) {
    const unsigned char character =
        i <= x->grouped ? static_cast<unsigned char>(Alphabet[(bits >> (18 - 6 * i)) & 63]) : '=';
    if (!PutText(x, character)) return false;
  }
  x->group = 0;
  x->grouped = 0;
  return true;
}

// Takes the next run from the table, or none.
void NextRun(Base64Expansion* x) {
  x->plainLeft = 0;
  x->binaryLeft = 0;
  if (x->runsLeft > 0) {
    --x->runsLeft;
    // Checked whole by Base64TableLength: these can't run past it.
    ReadVarint(&x->table, x->table + 5, &x->plainLeft);
    ReadVarint(&x->table, x->table + 5, &x->binaryLeft);
  }
  // A run with no bytes before it starts at once.
  x->inRun = x->binaryLeft > 0 && x->plainLeft == 0;
}

}  // namespace

std::uint32_t Base64TableLength(const unsigned char* bytes, std::uint32_t count) {
  const unsigned char* at = bytes;
  const unsigned char* end = bytes + count;
  std::uint32_t runs;
  if (!ReadVarint(&at, end, &runs)) return 0;
  // Each run takes two bytes at least.
  if (runs > count / 2) return 0;
  for (std::uint32_t i = 0; i < runs; ++i) {
    std::uint32_t plain;
    std::uint32_t binary;
    if (!ReadVarint(&at, end, &plain) || !ReadVarint(&at, end, &binary) || binary == 0) return 0;
  }
  return static_cast<std::uint32_t>(at - bytes);
}

void StartBase64Expansion(Base64Expansion* expansion, const unsigned char* table, BlockWriter next,
                          void* nextContext) {
  Base64Expansion& x = *expansion;
  x.next = next;
  x.nextContext = nextContext;
  x.table = table;
  ReadVarint(&x.table, table + 5, &x.runsLeft);
  x.group = 0;
  x.grouped = 0;
  x.textHeld = 0;
  NextRun(&x);
}

bool WriteBase64Expanded(void* context, const unsigned char* bytes, std::size_t count) {
  auto* x = static_cast<Base64Expansion*>(context);
  while (count > 0) {
    if (!x->inRun) {
      // Before a run, or past the last: bytes as they are.
      const bool last = x->binaryLeft == 0;
      const std::size_t take = last || count < x->plainLeft ? count : x->plainLeft;
      if (!FlushText(x) || !x->next(x->nextContext, bytes, take)) return false;
      bytes += take;
      count -= take;
      if (last) continue;
      x->plainLeft -= static_cast<std::uint32_t>(take);
      if (x->plainLeft == 0) x->inRun = true;
      continue;
    }
    x->group = x->group << 8 | *bytes++;
    --count;
    --x->binaryLeft;
    if (++x->grouped == 3 && !PutGroup(x)) return false;
    if (x->binaryLeft == 0) {
      if (x->grouped > 0 && !PutGroup(x)) return false;
      NextRun(x);
    }
  }
  return true;
}

bool EndBase64Expansion(Base64Expansion* expansion) {
  return expansion->runsLeft == 0 && expansion->binaryLeft == 0 && FlushText(expansion);
}
