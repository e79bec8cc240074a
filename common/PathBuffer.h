#pragma once

// A fixed buffer for one path or command line: the platform's MAX_PATH, so a
// zero-terminated text of at most 259 UTF-16 code units.
constexpr unsigned PathBufferCapacity = 260;
using PathBuffer = char16_t[PathBufferCapacity];
