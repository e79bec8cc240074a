#include "StreamMaking.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#if defined(TESSALINE_HOST_STREAMS)
#include <libdeflate.h>
#include <unistd.h>
#endif

Bytes MakeContent(std::size_t size, bool incompressible) {
  Bytes content(size);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    content[i] = incompressible ? static_cast<unsigned char>(state >> 24)
                                : static_cast<unsigned char>("tessaline "[(state >> 28) % 10]);
  }
  return content;
}

namespace {

Bytes Deflate(const Bytes& content, int windowBits, int finalFlush, gz_header* header = nullptr) {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  if (header != nullptr) deflateSetHeader(&stream, header);
  Bytes out(deflateBound(&stream, content.size()) + 64);
  stream.next_in = const_cast<unsigned char*>(content.data());
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, finalFlush);
  if (result != Z_STREAM_END && result != Z_OK) throw std::runtime_error("deflate");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

Bytes RawDeflate(const Bytes& content) { return Deflate(content, -15, Z_FINISH); }

Bytes ZlibWrapped(const Bytes& content) { return Deflate(content, 15, Z_FINISH); }

Bytes Gzip(const Bytes& content, const std::string& gzipName) {
  if (gzipName.empty()) return Deflate(content, 16 + 15, Z_FINISH);
  gz_header header{};
  std::vector<char> name(gzipName.begin(), gzipName.end());
  name.push_back('\0');
  header.name = reinterpret_cast<Bytef*>(name.data());
  header.os = 3;
  return Deflate(content, 16 + 15, Z_FINISH, &header);
}

Bytes RawDeflateThenCorrupt(const Bytes& content) {
  // A full flush ends on a byte boundary with no final block, so the next
  // byte starts a new block header: 0x07 is "final, reserved type 3".
  Bytes stream = Deflate(content, -15, Z_FULL_FLUSH);
  stream.push_back(0x07);
  stream.insert(stream.end(), 64, 0xAA);
  return stream;
}

#if defined(TESSALINE_HOST_STREAMS)
Bytes LibdeflateRaw(const Bytes& content) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(12);
  Bytes out(libdeflate_deflate_compress_bound(compressor, content.size()));
  const std::size_t size = libdeflate_deflate_compress(compressor, content.data(), content.size(),
                                                       out.data(), out.size());
  libdeflate_free_compressor(compressor);
  out.resize(size);
  return out;
}

namespace {

Bytes RunShell(const Bytes& content, const std::string& commandOnFile) {
  char path[] = "/tmp/extraction-gzip-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
    throw std::runtime_error("temporary file");
  close(fd);
  std::string command = commandOnFile;
  for (std::size_t at = 0; (at = command.find("FILE", at)) != std::string::npos;) {
    command.replace(at, 4, path);
    at += sizeof path - 1;
  }
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("gzip");
  Bytes out;
  unsigned char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.insert(out.end(), buffer, buffer + got);
  const int status = pclose(pipe);
  std::remove(path);
  if (status != 0) throw std::runtime_error(command);
  return out;
}

}  // namespace

Bytes GzipCommand(const Bytes& content) { return RunShell(content, "gzip -9 -c FILE"); }

Bytes GzipCommandTwoMembers(const Bytes& content, std::size_t split) {
  const std::string head = std::to_string(split);
  const std::string tail = std::to_string(split + 1);
  return RunShell(content, "(head -c " + head + " FILE | gzip; tail -c +" + tail + " FILE | gzip)");
}
#endif
