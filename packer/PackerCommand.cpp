#include "packer/PackerCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "packer/IconImages.h"
#include "packer/ImageBytes.h"
#include "packer/MakePatch.h"
#include "packer/PackageBytes.h"
#include "packer/PackageNames.h"
#include "packer/ProgramStream.h"
#include "packer/ReplaceFile.h"
#include "packer/ResourceSection.h"
#include "packer/StubTemplate.h"
#include "packer/VersionInfo.h"
#include "payload/PackageLayout.h"

namespace {

constexpr int Failed = 1;
constexpr int UsageError = 2;
// The largest program: its package, a little larger at worst, must fit in
// MaxPackageBytes.
constexpr std::uint64_t MaxBytes = 512u << 20;
constexpr std::uint16_t UsEnglish = 0x0409;
constexpr std::uint16_t ManifestType = 24;
constexpr std::uint16_t VersionType = 16;

// Installer.manifest without its comments and layout, put in at build time.
const char Manifest[] =
#include "InstallerManifest.inc"
    ;
// What the manifest asks for the machine scope, and for the user scope
// instead: the user's own rights, so that an update needs no administrator.
constexpr char MachineLevel[] = "\"requireAdministrator\"";
constexpr char UserLevel[] = "\"asInvoker\"";

const char HelpText[] =
    "usage: tessaline-pack --template STUB.exe --arch x86|x64 --name NAME\n"
    "                      [--executable-name FILE] --icon ICON.ico [--version V]\n"
    "                      [--company TEXT] [--description TEXT] [--original-filename FILE]\n"
    "                      [--scope machine|user] [--start-arguments TEXT | --no-start]\n"
    "                      [--compression deflate|lzma] [--filter x86|base64|x86,base64|none]\n"
    "                      [--delta-from OLD.exe] INPUT OUTPUT\n"
    "\n"
    "Writes OUTPUT, the installer of the executable INPUT, from STUB.exe, a stub\n"
    "template of the given width (x86: PE32, x64: PE32+). INPUT is compressed with\n"
    "libdeflate at level 12, in pieces of 512 KiB on all cores, to gzip members (no\n"
    "name or time in their headers; their CRC-32 and length let the installer refuse\n"
    "a damaged payload), which zlib must inflate back to INPUT byte for byte. The\n"
    "package (the stream, the two names and what to start) goes into the template's\n"
    "package section, and after it the template's relocations and the resources:\n"
    "icon group 101 of the 48, 32 and 16 pixel 32-bit images of ICON.ico, the\n"
    "version information and the manifest. The same inputs always give the same OUTPUT, on\n"
    "any machine; it is replaced only when everything succeeded. INPUT may be at most\n"
    "512 MiB (see below).\n"
    "\n"
    "  --template STUB.exe       the stub template (TessalineStub-x86.exe or -x64.exe)\n"
    "  --arch x86|x64            the installer's width; the template must be of it\n"
    "  --name NAME               the application's folder (see --scope), its DDE\n"
    "                            service name and the product name\n"
    "  --executable-name FILE    the executable's file name there (default: NAME.exe)\n"
    "  --icon ICON.ico           the installer's icon\n"
    "  --version V               file and product version, one to four numbers of\n"
    "                            0-65535 (default: 1.0)\n"
    "  --company TEXT            CompanyName (default: NAME)\n"
    "  --description TEXT        FileDescription (default: \"NAME Setup\")\n"
    "  --original-filename FILE  OriginalFilename (default: OUTPUT's file name)\n"
    "  --scope machine|user      machine: the installer asks for an administrator and\n"
    "                            installs into the program-files folder, for every\n"
    "                            user; user: it runs with the user's own rights and\n"
    "                            installs into <local application data>\\Programs\n"
    "                            for that user alone (default: machine)\n"
    "  --start-arguments TEXT    what the installer starts the program with after its\n"
    "                            quoted path (default: /install; empty: the path alone)\n"
    "  --no-start                start nothing once the program is in place\n"
    "  --compression deflate|lzma\n"
    "                            deflate (the default): as above, for the template\n"
    "                            TessalineStub-ARCH.exe; lzma: liblzma's LZMA2 at\n"
    "                            preset 9 (nice length 32, depth 16), in pieces of\n"
    "                            24 MiB on all cores, each with the 8 MiB before it\n"
    "                            as its dictionary, each mebibyte with the literal\n"
    "                            contexts that suit it (lc, lp, pb), for the\n"
    "                            template TessalineStub-ARCH-lzma.exe; liblzma must\n"
    "                            decode it back to INPUT byte for byte\n"
    "  --filter x86|base64|x86,base64|none\n"
    "                            before compression, undone by the installer: x86,\n"
    "                            the x86 branch filter (call and jump targets made\n"
    "                            absolute); base64, runs of 256 or more characters of\n"
    "                            base64 text (embedded WebAssembly, say) stored as the\n"
    "                            bytes they stand for (default: x86,base64 for lzma,\n"
    "                            none for deflate)\n"
    "  --delta-from OLD.exe      a delta installer: the package carries the patch that\n"
    "                            turns OLD.exe, the installed program, into INPUT,\n"
    "                            with OLD.exe's length and CRC-32; the installer\n"
    "                            ends with 1642 and changes nothing when the installed\n"
    "                            program is not OLD.exe. STUB.exe must be a delta\n"
    "                            template (TessalineStub-ARCH-delta.exe, or\n"
    "                            -lzma-delta.exe with lzma); no --filter\n"
    "  --stream-only             write only the compressed stream to OUTPUT, and how\n"
    "                            long each step took to stderr (for measurements; no\n"
    "                            template, names or resources needed)\n"
    "  --help                    show this text\n"
    "\n"
    "An option's value may also follow it after '=' (--start-arguments=--update).\n"
    "\n"
    "NAME and FILE are UTF-8 and must be usable Windows names: not empty; none of\n"
    "< > : \" / \\ | ? * nor a control character; no trailing dot or space; not a\n"
    "device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9), with or without an\n"
    "extension. Together they may be at most 224 UTF-16 units long, so that\n"
    "\"C:\\Program Files (x86)\\NAME\\FILE\" /install fits the installer's 260-unit paths.\n"
    "Under --scope user the path holds the user's own folder; a run whose path doesn't\n"
    "fit fails with \"Could not create file\" and changes nothing.\n"
    "TEXT is UTF-8, passed on as it is (quote as the program's own command line\n"
    "expects); no control character, and at most 32,504 UTF-16 units, so that the\n"
    "command line with the longest path (259 units, quoted) fits the 32,767 units\n"
    "that Windows starts a program with.\n"
    "INPUT must not be empty and may be at most 512 MiB: the installer's image holds\n"
    "it whole, and a 32-bit process must find room for that image.\n";

// The Filter bits --filter names, or -1.
int FilterBits(const std::string& filter) {
  if (filter == "none") return NoFilter;
  if (filter == "x86") return X86BranchFilter;
  if (filter == "base64") return Base64Filter;
  if (filter == "x86,base64") return X86BranchFilter | Base64Filter;
  return -1;
}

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

std::string ErrnoText(const char* action, const std::string& what, const std::string& path) {
  return std::string("cannot ") + action + " " + what + " '" + path + "': " + std::strerror(errno);
}

// Reads a whole file of at most `limit` bytes. Checks the size before
// reading, so that a huge file costs nothing, and again while reading, in
// case the file grows meanwhile. `what` names the file in the message.
// Anything but a regular file is refused before it is opened: opening a
// FIFO waits for a writer, a device may never end. Opened without blocking,
// in case the name changes meanwhile, and checked again once open.
bool ReadWholeFile(const std::string& path, const std::string& what, std::uint64_t limit,
                   const std::string& limitText, std::vector<unsigned char>* bytes,
                   std::string* error) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    *error = ErrnoText("open", what, path);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    *error = what + " '" + path + "' is " + FileKind(status.st_mode) + ", not a regular file";
    return false;
  }
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (descriptor < 0) {
    *error = ErrnoText("open", what, path);
    return false;
  }
  bool ok = fstat(descriptor, &status) == 0;
  if (!ok) {
    *error = ErrnoText("inspect", what, path);
  } else if (!S_ISREG(status.st_mode)) {
    *error = what + " '" + path + "' is " + FileKind(status.st_mode) + ", not a regular file";
    ok = false;
  } else if (static_cast<std::uint64_t>(status.st_size) > limit) {
    *error = what + " '" + path + "' is larger than " + limitText;
    ok = false;
  }
  if (ok) bytes->resize(static_cast<std::size_t>(status.st_size) + 1);
  std::size_t total = 0;
  while (ok) {
    if (total == bytes->size()) bytes->resize(bytes->size() * 2);
    const ssize_t count = read(descriptor, bytes->data() + total, bytes->size() - total);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      *error = ErrnoText("read", what, path);
      ok = false;
    } else if (count == 0) {
      break;
    } else {
      total += static_cast<std::size_t>(count);
      if (total > limit) {
        *error = what + " '" + path + "' grew larger than " + limitText + " while being read";
        ok = false;
      }
    }
  }
  close(descriptor);
  bytes->resize(ok ? total : 0);
  if (ok && total == 0) {
    *error = what + " '" + path + "' is empty";
    ok = false;
  }
  return ok;
}

struct Option {
  const char* name;
  std::string* value;
  bool seen;
};

struct Arguments {
  bool help = false;
  bool streamOnly = false;
  bool noStart = false;
  std::string templatePath, arch, name, executableName, icon, version, company, description,
      originalFilename, scope = "machine", startArguments = "/install", compression = "deflate",
                        filter, deltaFrom;
  std::vector<Option> options;
  std::vector<std::string> files;

  Arguments()
      : options{{"--template", &templatePath, false},
                {"--arch", &arch, false},
                {"--name", &name, false},
                {"--executable-name", &executableName, false},
                {"--icon", &icon, false},
                {"--version", &version, false},
                {"--company", &company, false},
                {"--description", &description, false},
                {"--original-filename", &originalFilename, false},
                {"--scope", &scope, false},
                {"--start-arguments", &startArguments, false},
                {"--compression", &compression, false},
                {"--filter", &filter, false},
                {"--delta-from", &deltaFrom, false}} {}
  Arguments(const Arguments&) = delete;

  bool Seen(const char* name) const {
    for (const Option& option : options) {
      if (std::strcmp(option.name, name) == 0) return option.seen;
    }
    return false;
  }
};

// Returns an empty string when the command line is well formed.
std::string ParseArguments(int argc, char** argv, Arguments* arguments) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
      arguments->files.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (argument == "--help" || argument == "--stream-only") {
      (argument == "--help" ? arguments->help : arguments->streamOnly) = true;
      continue;
    }
    if (argument == "--no-start") {
      arguments->noStart = true;
      continue;
    }
    // "--option=VALUE" gives a value that may be empty or begin with '-'.
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    Option* option = nullptr;
    for (Option& candidate : arguments->options) {
      if (name == candidate.name) option = &candidate;
    }
    if (option == nullptr) return "unknown option '" + name + "'";
    if (option->seen) return name + " given twice";
    if (equals == std::string::npos && i + 1 >= argc) return name + " needs a value";
    option->seen = true;
    *option->value = equals == std::string::npos ? argv[++i] : argument.substr(equals + 1);
  }
  if (arguments->help) return std::string();
  for (const char* required : {"--template", "--arch", "--name", "--icon"}) {
    if (!arguments->Seen(required) && !arguments->streamOnly) {
      return std::string(required) + " is required";
    }
  }
  if (arguments->arch != "x86" && arguments->arch != "x64" && !arguments->streamOnly) {
    return "--arch must be x86 or x64, not '" + arguments->arch + "'";
  }
  if (arguments->scope != "machine" && arguments->scope != "user") {
    return "--scope must be machine or user, not '" + arguments->scope + "'";
  }
  if (arguments->noStart && arguments->Seen("--start-arguments")) {
    return "--no-start and --start-arguments exclude each other";
  }
  if (arguments->compression != "deflate" && arguments->compression != "lzma") {
    return "--compression must be deflate or lzma, not '" + arguments->compression + "'";
  }
  // A patch is no program: the filter would only hide its runs. A delta
  // package is made of the programs as they are.
  if (arguments->Seen("--delta-from") && arguments->Seen("--filter") &&
      arguments->filter != "none") {
    return "--filter " + arguments->filter + " does not go with --delta-from";
  }
  if (!arguments->Seen("--filter")) {
    arguments->filter = arguments->compression == "lzma" && !arguments->Seen("--delta-from")
                            ? "x86,base64"
                            : "none";
  }
  if (FilterBits(arguments->filter) < 0) {
    return "--filter must be x86, base64, x86,base64 or none, not '" + arguments->filter + "'";
  }
  if (arguments->files.size() != 2) {
    return "expected INPUT and OUTPUT, got " + std::to_string(arguments->files.size()) +
           " file argument(s)";
  }
  return std::string();
}

// Compresses and checks the program as for an installer, and reports how long
// each step took: what packaging costs besides the template.
int WriteStreamOnly(const std::string& input, const std::string& output, std::uint8_t compression,
                    std::uint8_t filter) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::string error;
  std::vector<unsigned char> bytes;
  if (!ReadWholeFile(input, "input", MaxBytes, "512 MiB, the most an installer holds", &bytes,
                     &error)) {
    return Fail(Failed, error);
  }
  const auto read = Clock::now();
  std::vector<unsigned char> compressed;
  std::vector<double> pieces;
  if (!CompressProgram(bytes, compression, filter, &compressed, &error, &pieces)) {
    return Fail(Failed, error);
  }
  const auto compressedAt = Clock::now();
  if (!DecodesToProgram(compressed, bytes, compression, filter)) {
    return Fail(Failed, "the compressed stream does not decode back to the input");
  }
  const auto checked = Clock::now();
  if (!ReplaceFile(output, std::string(compressed.begin(), compressed.end()), &error)) {
    return Fail(Failed, error);
  }
  const auto written = Clock::now();
  auto ms = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
  };
  std::string pieceText;
  for (double piece : pieces) pieceText += " " + std::to_string(piece);
  std::fprintf(stderr,
               "read %.1f ms, compress %.1f ms, check %.1f ms, write %.1f ms; pieces (ms):%s\n",
               ms(start, read), ms(read, compressedAt), ms(compressedAt, checked),
               ms(checked, written), pieceText.c_str());
  return 0;
}

std::vector<unsigned char> ResourcesAt(std::uint32_t rva, const void* context) {
  return ResourceSection(*static_cast<const std::vector<Resource>*>(context), rva);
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
  const std::string& input = arguments.files[0];
  const std::string& output = arguments.files[1];
  if (!arguments.Seen("--executable-name")) arguments.executableName = arguments.name + ".exe";
  VersionFields fields;
  fields.version = arguments.Seen("--version") ? arguments.version : "1.0";
  fields.productName = arguments.name;
  fields.company = arguments.Seen("--company") ? arguments.company : arguments.name;
  fields.description =
      arguments.Seen("--description") ? arguments.description : arguments.name + " Setup";
  fields.originalFilename =
      arguments.Seen("--original-filename") ? arguments.originalFilename : BaseName(output);

  const std::uint8_t compression = arguments.compression == "lzma" ? Lzma2Chunks : DeflateMembers;
  const auto filter = static_cast<std::uint8_t>(FilterBits(arguments.filter));
  std::string error = OutputProblem(output);
  if (!error.empty()) return Fail(Failed, error);
  if (arguments.streamOnly) return WriteStreamOnly(input, output, compression, filter);

  std::u16string applicationName;
  std::u16string executableName;
  error = CheckPackageNames(arguments.name, arguments.executableName, &applicationName,
                            &executableName);
  if (!error.empty()) return Fail(Failed, error);
  std::u16string startArguments;
  if (!arguments.noStart) {
    error = CheckStartArguments(arguments.startArguments, &startArguments);
    if (!error.empty()) return Fail(Failed, error);
  }

  // Everything that can be refused is checked before the compression.
  std::vector<Resource> resources;
  std::vector<unsigned char> versionInfo;
  if (!VersionInfo(fields, &versionInfo, &error)) return Fail(Failed, error);
  resources.push_back({VersionType, 1, UsEnglish, versionInfo});
  const bool perUser = arguments.scope == "user";
  std::string manifest = Manifest;
  if (perUser) {
    const std::size_t level = manifest.find(MachineLevel);
    if (level == std::string::npos) return Fail(Failed, "the manifest asks for no execution level");
    manifest.replace(level, sizeof MachineLevel - 1, UserLevel);
  }
  resources.push_back(
      {ManifestType, 1, UsEnglish, std::vector<unsigned char>(manifest.begin(), manifest.end())});
  std::vector<unsigned char> icon;
  if (!ReadWholeFile(arguments.icon, "icon", 1u << 20, "1 MiB", &icon, &error) ||
      !AddIconResources(icon, arguments.icon, UsEnglish, &resources, &error)) {
    return Fail(Failed, error);
  }
  std::vector<unsigned char> stub;
  if (!ReadWholeFile(arguments.templatePath, "template", 16u << 20, "16 MiB", &stub, &error)) {
    return Fail(Failed, error);
  }
  const bool delta = arguments.Seen("--delta-from");
  error = TemplateProblem(stub, arguments.arch == "x64" ? Width::X64 : Width::X86,
                          TemplateKind{compression, delta ? DeltaFromBase : FullProgram},
                          arguments.templatePath);
  if (!error.empty()) return Fail(Failed, error);

  std::vector<unsigned char> bytes;
  if (!ReadWholeFile(input, "input", MaxBytes, "512 MiB, the most an installer holds", &bytes,
                     &error)) {
    return Fail(Failed, error);
  }
  PackageContents contents;
  // A delta package's stream is the patch from the base, checked with the
  // installer's own applier before it is compressed.
  std::vector<unsigned char> base;
  std::vector<unsigned char> patch;
  if (delta) {
    if (!ReadWholeFile(arguments.deltaFrom, "base", MaxBytes, "512 MiB", &base, &error) ||
        !MakePatch(base, bytes, &patch, &error)) {
      return Fail(Failed, error);
    }
    if (!PatchRebuilds(base, patch, bytes)) {
      return Fail(Failed, "the patch does not turn the base into the input");
    }
    contents.form = DeltaFromBase;
    contents.baseLength = static_cast<std::uint32_t>(base.size());
    contents.baseCrc =
        static_cast<std::uint32_t>(crc32(0, base.data(), static_cast<uInt>(base.size())));
  }
  const std::vector<unsigned char>& stream = delta ? patch : bytes;
  std::vector<unsigned char> compressed;
  if (!CompressProgram(stream, compression, filter, &compressed, &error, nullptr,
                       delta ? DeltaFromBase : FullProgram)) {
    return Fail(Failed, error);
  }
  if (!DecodesToProgram(compressed, stream, compression, filter)) {
    return Fail(Failed, "the compressed stream does not decode back to the input");
  }
  contents.compression = compression;
  contents.filter = filter;
  contents.applicationName = applicationName;
  contents.executableName = executableName;
  contents.scope = perUser ? UserScope : MachineScope;
  contents.startArguments = startArguments;
  contents.startOptions = arguments.noStart ? StartNothing : 0;
  contents.programLength = static_cast<std::uint32_t>(bytes.size());
  contents.programCrc =
      static_cast<std::uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
  const std::vector<unsigned char> package = PackageBytes(contents, compressed);
  if (package.size() > MaxPackageBytes) {
    return Fail(Failed,
                "the compressed program is larger than 512 MiB, the most an installer holds");
  }
  const std::vector<unsigned char> installer = FillTemplate(stub, package, ResourcesAt, &resources);
  if (!ReplaceFile(output, std::string(installer.begin(), installer.end()), &error)) {
    return Fail(Failed, error);
  }
  return 0;
}
