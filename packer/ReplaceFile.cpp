#include "packer/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool WriteAll(int descriptor, const std::string& contents) {
  const char* position = contents.data();
  std::size_t remaining = contents.size();
  while (remaining > 0) {
    const ssize_t written = write(descriptor, position, remaining);
    if (written < 0 && errno == EINTR) continue;
    if (written == 0) errno = EIO;
    if (written <= 0) return false;
    position += written;
    remaining -= static_cast<std::size_t>(written);
  }
  return true;
}

std::string Failure(const char* action, const std::string& path) {
  return std::string("cannot ") + action + " '" + path + "': " + std::strerror(errno);
}

}  // namespace

bool ReplaceFile(const std::string& path, const std::string& contents, std::string* error) {
  std::string pattern = path + ".XXXXXX";
  std::vector<char> temporary(pattern.begin(), pattern.end());
  temporary.push_back('\0');
  const int descriptor = mkstemp(temporary.data());
  if (descriptor < 0) {
    *error = Failure("write", path);
    return false;
  }
  // mkstemp makes the file private; the output gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(descriptor, 0666 & ~mask) == 0;
  if (!ok) *error = Failure("set permissions of", temporary.data());
  if (ok && !WriteAll(descriptor, contents)) {
    *error = Failure("write", temporary.data());
    ok = false;
  }
  if (close(descriptor) != 0 && ok) {
    *error = Failure("write", temporary.data());
    ok = false;
  }
  if (ok && std::rename(temporary.data(), path.c_str()) != 0) {
    *error = Failure("replace", path);
    ok = false;
  }
  if (!ok) unlink(temporary.data());
  return ok;
}
