#include <cpuid.h>
#include <immintrin.h>

#include "bench/speed/crc32/Crc32Variants.h"
#include "payload/Crc32Slicing.h"

namespace {

__attribute__((section(".bss"))) std::uint32_t Slices[16][256];
// 0 not asked yet, 1 no carry-less multiply, 2 the fold runs. Asked once:
// CPUID is slow, and under a hypervisor very slow.
__attribute__((section(".bss"))) int FoldState;

#define TARGET_FOLD __attribute__((target("pclmul,sse4.1")))

// Multiplies the two halves of X by the two constants of K, each a power of
// x modulo the polynomial, and adds NEXT: X moved on by the constants' span.
TARGET_FOLD inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

TARGET_FOLD inline __m128i Load(const unsigned char* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// Four 16-byte lanes folded 64 bytes a step, then into one lane, then
// reduced to 32 bits (Barrett). The constants are those of the reflected
// polynomial 0xEDB88320: x^(512+32), x^(512-32) for the 64-byte step,
// x^(128+32), x^(128-32) for one lane, x^64, and the polynomial with its
// Barrett quotient. COUNT is at least 64; what is left below 16 bytes goes
// to the tables.
TARGET_FOLD std::uint32_t Folded(std::uint32_t crc, const unsigned char* bytes, std::size_t count) {
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i polynomial = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  __m128i x0 = _mm_xor_si128(Load(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = Load(bytes + 16);
  __m128i x2 = Load(bytes + 32);
  __m128i x3 = Load(bytes + 48);
  for (bytes += 64, count -= 64; count >= 64; bytes += 64, count -= 64) {
    x0 = Fold(x0, k1k2, Load(bytes));
    x1 = Fold(x1, k1k2, Load(bytes + 16));
    x2 = Fold(x2, k1k2, Load(bytes + 32));
    x3 = Fold(x3, k1k2, Load(bytes + 48));
  }
  x0 = Fold(Fold(Fold(x0, k3k4, x1), k3k4, x2), k3k4, x3);
  for (; count >= 16; bytes += 16, count -= 16) x0 = Fold(x0, k3k4, Load(bytes));
  // 128 bits to 64, then to 32 plus the polynomial's degree.
  x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), _mm_clmulepi64_si128(x0, k3k4, 0x10));
  x0 = _mm_xor_si128(_mm_srli_si128(x0, 4),
                     _mm_clmulepi64_si128(_mm_and_si128(x0, low32), k5, 0x00));
  __m128i quotient = _mm_clmulepi64_si128(_mm_and_si128(x0, low32), polynomial, 0x10);
  quotient = _mm_clmulepi64_si128(_mm_and_si128(quotient, low32), polynomial, 0x00);
  crc = static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x0, quotient), 1));
  return SlicingStep<16>(Slices, crc, bytes, count);
}

}  // namespace

std::uint32_t Crc32FoldCarryless(std::uint32_t crc, const unsigned char* bytes, std::size_t count) {
  if (bytes == nullptr) return 0;
  if (FoldState == 0) {
    FillSlicingTables(Slices);
    unsigned a, b, c, d;
    FoldState = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) && (c & bit_SSE4_1) ? 2 : 1;
  }
  if (FoldState == 2 && count >= 64) return ~Folded(~crc, bytes, count);
  return ~SlicingStep<16>(Slices, ~crc, bytes, count);
}
