#include "packer/PackerCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "packer/PackageNames.h"
#include "packer/PackageUnit.h"
#include "packer/PayloadCompression.h"
#include "packer/ReplaceFile.h"

namespace {

constexpr int Failed = 1;
constexpr int UsageError = 2;
// The stub counts the stream's bytes in a signed 32-bit value.
constexpr std::uint64_t MaxBytes = INT32_MAX;

const char HelpText[] =
    "usage: tessaline-pack --name NAME [--executable-name FILE] INPUT OUTPUT\n"
    "\n"
    "Compresses the executable INPUT to a gzip member (libdeflate, level 12; no name or\n"
    "time in its header; its CRC-32 and length let the installer refuse a damaged\n"
    "payload), checks that zlib inflates it back to INPUT byte for byte with the CRC-32\n"
    "and length checked, and writes OUTPUT: a C++ source that includes\n"
    "payload/PayloadPackage.h and defines PayloadBytes, PayloadLength, ApplicationName\n"
    "and ExecutableName. The same inputs always give the same OUTPUT, which is replaced\n"
    "only when everything succeeded.\n"
    "\n"
    "  --name NAME              the application's folder in the program-files folder\n"
    "                           and its DDE service name\n"
    "  --executable-name FILE   the executable's file name there (default: NAME.exe)\n"
    "  --help                   show this text\n"
    "\n"
    "NAME and FILE are UTF-8 and must be usable Windows names: not empty; none of\n"
    "< > : \" / \\ | ? * nor a control character; no trailing dot or space; not a\n"
    "device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9), with or without an\n"
    "extension. Together they may be at most 224 UTF-16 units long, so that\n"
    "\"C:\\Program Files (x86)\\NAME\\FILE\" /install fits the installer's 260-unit paths.\n"
    "INPUT must not be empty and must be smaller than 2 GiB, and its compressed\n"
    "stream must fit in a signed 32-bit count.\n";

int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "tessaline-pack: %s\n", message.c_str());
  return status;
}

int Usage(const std::string& message) {
  return Fail(UsageError, message + " (see tessaline-pack --help)");
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ErrnoText(const char* action, const std::string& path) {
  return std::string("cannot ") + action + " input '" + path + "': " + std::strerror(errno);
}

// Checks the size before reading, so that a huge file costs nothing, and
// again while reading, in case the file grows meanwhile.
bool ReadInput(const std::string& path, std::vector<unsigned char>* bytes, std::string* error) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    *error = ErrnoText("open", path);
    return false;
  }
  struct stat status {};
  bool ok = fstat(descriptor, &status) == 0;
  if (!ok) {
    *error = ErrnoText("inspect", path);
  } else if (!S_ISREG(status.st_mode)) {
    *error = "input '" + path + "' is not a regular file";
    ok = false;
  } else if (static_cast<std::uint64_t>(status.st_size) > MaxBytes) {
    *error = "input '" + path + "' is 2 GiB or larger; the installer holds less than 2 GiB";
    ok = false;
  }
  if (ok) bytes->resize(static_cast<std::size_t>(status.st_size) + 1);
  std::size_t total = 0;
  while (ok) {
    if (total == bytes->size()) bytes->resize(bytes->size() * 2);
    const ssize_t count = read(descriptor, bytes->data() + total, bytes->size() - total);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      *error = ErrnoText("read", path);
      ok = false;
    } else if (count == 0) {
      break;
    } else {
      total += static_cast<std::size_t>(count);
      if (total > MaxBytes) {
        *error = "input '" + path + "' grew to 2 GiB or more while being read";
        ok = false;
      }
    }
  }
  close(descriptor);
  bytes->resize(ok ? total : 0);
  if (ok && total == 0) {
    *error = "input '" + path + "' is empty";
    ok = false;
  }
  return ok;
}

struct Arguments {
  bool help = false;
  bool hasName = false;
  bool hasExecutableName = false;
  std::string name;
  std::string executableName;
  std::vector<std::string> files;
};

// Returns an empty string when the command line is well formed.
std::string ParseArguments(int argc, char** argv, Arguments* arguments) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
      arguments->files.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help") {
      arguments->help = true;
    } else if (argument == "--name" || argument == "--executable-name") {
      const bool isName = argument == "--name";
      bool& seen = isName ? arguments->hasName : arguments->hasExecutableName;
      if (seen) return argument + " given twice";
      if (i + 1 >= argc) return argument + " needs a value";
      seen = true;
      (isName ? arguments->name : arguments->executableName) = argv[++i];
    } else {
      return "unknown option '" + argument + "'";
    }
  }
  if (arguments->help) return std::string();
  if (!arguments->hasName) return "--name is required";
  if (arguments->files.size() != 2) {
    return "expected INPUT and OUTPUT, got " + std::to_string(arguments->files.size()) +
           " file argument(s)";
  }
  return std::string();
}

}  // namespace

int RunPacker(int argc, char** argv) {
  Arguments arguments;
  const std::string usageProblem = ParseArguments(argc, argv, &arguments);
  if (!usageProblem.empty()) return Usage(usageProblem);
  if (arguments.help) {
    std::fputs(HelpText, stdout);
    return std::fflush(stdout) == 0 ? 0 : Failed;
  }
  if (!arguments.hasExecutableName) arguments.executableName = arguments.name + ".exe";

  std::u16string applicationName;
  std::u16string executableName;
  const std::string nameProblem = CheckPackageNames(arguments.name, arguments.executableName,
                                                    &applicationName, &executableName);
  if (!nameProblem.empty()) return Fail(Failed, nameProblem);

  const std::string& input = arguments.files[0];
  const std::string& output = arguments.files[1];
  std::string error;
  std::vector<unsigned char> bytes;
  if (!ReadInput(input, &bytes, &error)) return Fail(Failed, error);

  std::vector<unsigned char> compressed;
  if (!CompressPayload(bytes, &compressed, &error)) return Fail(Failed, error);
  if (compressed.size() > MaxBytes) {
    return Fail(Failed, "the compressed stream is 2 GiB or larger; the installer holds less");
  }
  if (!InflatesTo(compressed, bytes)) {
    return Fail(Failed, "the compressed stream does not inflate back to the input");
  }

  const std::string unit =
      PackageUnitText(BaseName(input), compressed, applicationName, executableName);
  if (!ReplaceFile(output, unit, &error)) return Fail(Failed, error);
  return 0;
}
