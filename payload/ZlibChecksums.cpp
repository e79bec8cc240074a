// zlib's inflater calls crc32 (for gzip streams) and adler32 (for zlib
// streams and dictionaries), and Debian's prebuilt zlib brings them as whole
// objects with about 10 KiB of code and tables, most of an installer's
// weight after zlib's inflater itself. Defined here, in an object that every
// Windows program linking the extraction takes ahead of zlib, they keep the
// linker from taking zlib's own. Should a later zlib need more from those
// objects, the link fails on the doubled names rather than mixing the two.
#include <zlib.h>

#include "payload/Checksums.h"

extern "C" uLong ZEXPORT crc32(uLong crc, const Bytef* buf, uInt len) {
  return Crc32(static_cast<std::uint32_t>(crc), buf, len);
}

extern "C" uLong ZEXPORT adler32(uLong adler, const Bytef* buf, uInt len) {
  return Adler32(static_cast<std::uint32_t>(adler), buf, len);
}
