#pragma once

#include <cstdint>
#include <vector>

// Appends `value` as a varint: 7 bits a byte, low bits first, the high bit
// set on every byte but the last. The patch's and the base64 table's form.
inline void PutVarint(std::vector<unsigned char>* out, std::uint32_t value) {
  while (value >= 0x80) {
    out->push_back(static_cast<unsigned char>(value | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<unsigned char>(value));
}
