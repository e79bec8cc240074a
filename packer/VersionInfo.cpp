#include "packer/VersionInfo.h"

#include <cstdint>

#include "packer/ImageBytes.h"
#include "packer/PackageNames.h"

namespace {

constexpr std::uint32_t UsEnglish = 0x0409;
constexpr std::uint32_t UnicodeCodePage = 1200;
constexpr std::uint32_t Text = 1;
constexpr std::uint32_t Binary = 0;
// A string's length is counted in 16-bit units in a 16-bit field.
constexpr std::size_t MaxTextUnits = 4096;

void AppendText(std::vector<unsigned char>* bytes, const std::u16string& text) {
  for (char16_t unit : text) Append16(bytes, unit);
  Append16(bytes, 0);
}

// One node of the version tree: length, value length, type, key, value, then
// the children, each on a 4-byte boundary.
std::vector<unsigned char> Block(const std::u16string& key, const std::vector<unsigned char>& value,
                                 std::uint32_t valueLength, std::uint32_t type,
                                 const std::vector<std::vector<unsigned char>>& children = {}) {
  std::vector<unsigned char> block(6);
  AppendText(&block, key);
  PadTo(&block, 4);
  block.insert(block.end(), value.begin(), value.end());
  for (const auto& child : children) {
    PadTo(&block, 4);
    block.insert(block.end(), child.begin(), child.end());
  }
  Put16(&block, 0, static_cast<std::uint32_t>(block.size()));
  Put16(&block, 2, valueLength);
  Put16(&block, 4, type);
  return block;
}

std::vector<unsigned char> StringBlock(const std::u16string& key, const std::u16string& text) {
  std::vector<unsigned char> value;
  AppendText(&value, text);
  return Block(key, value, static_cast<std::uint32_t>(text.size() + 1), Text);
}

}  // namespace

std::string VersionProblem(const std::string& version) {
  std::size_t parts = 0;
  std::size_t digits = 0;
  std::uint32_t part = 0;
  for (std::size_t i = 0; i <= version.size(); ++i) {
    if (i < version.size() && version[i] >= '0' && version[i] <= '9') {
      part = part * 10 + static_cast<std::uint32_t>(version[i] - '0');
      ++digits;
      if (part > 65535) {
        std::size_t end = i;
        while (end < version.size() && version[end] >= '0' && version[end] <= '9') ++end;
        return "version '" + version +
               "': " + version.substr(i + 1 - digits, end - i - 1 + digits) +
               " is larger than 65535";
      }
    } else if (i == version.size() || version[i] == '.') {
      if (digits == 0 || ++parts > 4) break;
      digits = 0;
      part = 0;
      if (i == version.size()) return std::string();
    } else {
      break;
    }
  }
  return "version '" + version + "' is not one to four numbers separated by dots";
}

bool VersionInfo(const VersionFields& fields, std::vector<unsigned char>* body,
                 std::string* error) {
  *error = VersionProblem(fields.version);
  if (!error->empty()) return false;
  const struct {
    const char16_t* key;
    const std::string* text;
    const char* what;
  } strings[] = {{u"CompanyName", &fields.company, "company"},
                 {u"FileDescription", &fields.description, "description"},
                 {u"FileVersion", &fields.version, "version"},
                 {u"OriginalFilename", &fields.originalFilename, "original file name"},
                 {u"ProductName", &fields.productName, "product name"},
                 {u"ProductVersion", &fields.version, "version"}};
  std::vector<std::vector<unsigned char>> table;
  for (const auto& string : strings) {
    std::u16string text;
    if (!DecodeUtf8(*string.text, &text)) {
      *error = std::string("the ") + string.what + " is not UTF-8";
      return false;
    }
    if (text.size() > MaxTextUnits) {
      *error = std::string("the ") + string.what + " is longer than 4096 UTF-16 units";
      return false;
    }
    table.push_back(StringBlock(string.key, text));
  }

  std::uint32_t parts[4] = {0, 0, 0, 0};
  std::size_t index = 0;
  for (char c : fields.version) {
    if (c == '.') {
      ++index;
    } else {
      parts[index] = parts[index] * 10 + static_cast<std::uint32_t>(c - '0');
    }
  }
  const std::uint32_t high = (parts[0] << 16) | parts[1];
  const std::uint32_t low = (parts[2] << 16) | parts[3];
  // VS_FIXEDFILEINFO: signature, structure version, file and product
  // versions, flags mask (VS_FFI_FILEFLAGSMASK), flags, VOS_NT_WINDOWS32,
  // VFT_APP, no subtype and no date.
  std::vector<unsigned char> fixed;
  for (std::uint32_t value :
       {0xFEEF04BDu, 0x00010000u, high, low, high, low, 0x3Fu, 0u, 0x00040004u, 1u, 0u, 0u, 0u}) {
    Append32(&fixed, value);
  }
  std::vector<unsigned char> translation;
  Append16(&translation, UsEnglish);
  Append16(&translation, UnicodeCodePage);
  const auto stringFileInfo =
      Block(u"StringFileInfo", {}, 0, Text, {Block(u"040904B0", {}, 0, Text, table)});
  const auto varFileInfo =
      Block(u"VarFileInfo", {}, 0, Text, {Block(u"Translation", translation, 4, Binary)});
  *body = Block(u"VS_VERSION_INFO", fixed, static_cast<std::uint32_t>(fixed.size()), Binary,
                {stringFileInfo, varFileInfo});
  return true;
}
