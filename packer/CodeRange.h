#pragma once

#include <cstdint>
#include <vector>

// The bytes of `image` that are code, [*start, *end): from the first to the
// end of the last section a PE image marks as code or executable, within the
// file. Empty (0, 0) when `image` is no PE image, or its section table lies
// outside it.
void CodeRange(const std::vector<unsigned char>& image, std::uint32_t* start, std::uint32_t* end);
