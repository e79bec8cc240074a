#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "packer/PackageUnit.h"
#include "tests/packer/RunProcess.h"
#include "tests/packer/ScratchFolder.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Writes what the unit defines to a file, through the declarations that the
// stub itself uses, so that a unit that doesn't compile, doesn't link or holds
// other values is caught.
const char ProbeSource[] = R"(#include "payload/PayloadPackage.h"
#include <cstdio>
static void PutName(std::FILE* file, const char16_t* name) {
  std::size_t count = 0;
  while (name[count] != 0) ++count;
  std::fwrite(name, sizeof(char16_t), count + 1, file);
}
int main(int, char** argv) {
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) return 1;
  std::fwrite(&PayloadLength, sizeof PayloadLength, 1, file);
  std::fwrite(PayloadBytes, 1, static_cast<std::size_t>(PayloadLength), file);
  PutName(file, ApplicationName);
  PutName(file, ExecutableName);
  return std::fclose(file) == 0 ? 0 : 1;
}
)";

std::string Expected(const Bytes& bytes, const std::u16string& application,
                     const std::u16string& executable) {
  const std::int32_t length = static_cast<std::int32_t>(bytes.size());
  std::string expected(reinterpret_cast<const char*>(&length), sizeof length);
  expected.append(bytes.begin(), bytes.end());
  for (const std::u16string* name : {&application, &executable}) {
    expected.append(reinterpret_cast<const char*>(name->c_str()),
                    (name->size() + 1) * sizeof(char16_t));
  }
  return expected;
}

class PackageUnitTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeScratchFolder();
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override { RemoveScratchFolder(folder_); }

  // Compiles `unit` with the probe and returns what the probe wrote.
  std::string CompileAndProbe(const std::string& unit) {
    WriteWholeFile(folder_ + "/PayloadPackage.cpp", unit);
    WriteWholeFile(folder_ + "/Probe.cpp", ProbeSource);
    const ProcessResult compiled =
        RunProcess({HOST_CXX_COMPILER, "-std=c++17", "-Wall", "-Wextra", "-Werror",
                    "-pedantic-errors", "-I" REPOSITORY_ROOT, folder_ + "/PayloadPackage.cpp",
                    folder_ + "/Probe.cpp", "-o", folder_ + "/probe"},
                   folder_);
    EXPECT_EQ(compiled.exitCode, 0) << compiled.err;
    const ProcessResult probed = RunProcess({folder_ + "/probe", folder_ + "/values"}, folder_);
    EXPECT_EQ(probed.exitCode, 0) << probed.err;
    return ReadWholeFile(folder_ + "/values");
  }

  std::string folder_;
};

TEST_F(PackageUnitTest, CompilesToTheExactBytesAndNames) {
  Bytes bytes;
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<unsigned char>(i * 7 % 256));
  // Every kind of unit a name can hold: ASCII, an escape-worthy DEL, Latin,
  // CJK and a surrogate pair; and a unit next to digits that a greedy escape
  // would swallow.
  const std::u16string application = u"Tessa Line \u00E9\u30C6\U0001F600 1.0";
  const std::u16string executable = u"a\u007F1b\u00E90F.exe";
  const std::string unit = PackageUnitText("app.exe", bytes, application, executable);
  EXPECT_EQ(CompileAndProbe(unit), Expected(bytes, application, executable));
}

TEST_F(PackageUnitTest, StaysAsciiWithShortLinesWhateverTheInputName) {
  const Bytes bytes(5000, 255);
  const std::string unit =
      PackageUnitText("T\xC3\xA9ssa\nline\\", bytes, u"T\u00E9ssaline", u"T\u00E9ssaline.exe");
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < unit.size(); ++i) {
    const auto c = static_cast<unsigned char>(unit[i]);
    ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "byte " << i << " is " << int(c);
    if (c == '\n') {
      EXPECT_LE(i - lineStart, 100u) << "line at byte " << lineStart;
      lineStart = i + 1;
    }
  }
  EXPECT_EQ(unit.find("#include \"payload/PayloadPackage.h\""), unit.find("#include"));
  EXPECT_EQ(CompileAndProbe(unit), Expected(bytes, u"T\u00E9ssaline", u"T\u00E9ssaline.exe"));
}

TEST(Utf16LiteralTest, KeepsLoneSurrogatesApartFromFollowingDigits) {
  const std::string literal = Utf16Literal(std::u16string(u"a") + char16_t(0xD800) + u"12");
  EXPECT_EQ(literal, "u\"a\\xD800\" u\"12\"");
}

}  // namespace
