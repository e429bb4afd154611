// The tools that write language files and scan list files, checked by an independent reader:
// Python's olefile for the compound file, and the scrambling rule written out in Python.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "services/test_machine.h"

namespace {

// Full path of a tool built into the build directory, run by name as a shell command.
std::string Tool(const char* name) { return (testsupport::BuildDir() / name).string(); }

// The scrambling rule: each little-endian 32-bit word is XORed with c while k + 4 < len, so the
// last word stays plain; for 10 bytes the words at 0 and 4 change and bytes 8 and 9 do not.
const char kUnscramble[] = R"PY(
import struct, sys
def unscramble(b, c):
    b = bytearray(b)
    k = 0
    while k + 4 < len(b):
        struct.pack_into('<I', b, k, struct.unpack_from('<I', b, k)[0] ^ c)
        k += 4
    return bytes(b)
)PY";

TEST(LanguageToolsTest, MakeListScramblesByTheRule) {
  testsupport::TempDir dir;
  std::string json = R"([{"name":"d3dx9_43.dll","path":"C:\\Windows\\System32\\","url":"dx/"}])";
  std::ofstream(dir.path() / "dx.json", std::ios::binary) << json;
  std::string cmd = Tool("make-list") + " --constant 0x5A3C96E1 '" + (dir.path() / "dx.json").string() + "' '" +
                    (dir.path() / "dx_64.dat").string() + "'";
  ASSERT_EQ(testsupport::RunCommand(cmd), 0);
  // sys.stdout.write adds no newline, so the output can be compared byte for byte with the JSON.
  std::ofstream(dir.path() / "check.py") << kUnscramble
                                         << "data = open(sys.argv[1], 'rb').read()\n"
                                            "sys.stdout.write(unscramble(data, 0x5A3C96E1).decode())\n";
  std::string out;
  ASSERT_EQ(testsupport::RunCommand("/usr/bin/python3 '" + (dir.path() / "check.py").string() + "' '" +
                                        (dir.path() / "dx_64.dat").string() + "'",
                                    &out),
            0);
  EXPECT_EQ(out, json);
  std::ifstream in(dir.path() / "dx_64.dat", std::ios::binary);
  std::stringstream stored;
  stored << in.rdbuf();
  // Unscrambling gives the JSON back, while the stored bytes differ from it and keep its length,
  // so the scramble adds no header or padding.
  EXPECT_NE(stored.str(), json);
  EXPECT_EQ(stored.str().size(), json.size());
}

TEST(LanguageToolsTest, MakeLanguageWritesACompoundFilePythonCanRead) {
  testsupport::TempDir dir;
  std::ofstream(dir.path() / "xx.txt", std::ios::binary)
      << "\xEF\xBB\xBF; a comment\n[UI]\nProductName=Caf\xC3\xA9 = fixer\nTwoLines=a\\nb\\\\c\n\n[Message]\nTitle=T\n";
  // 305419896 is 0x12345678, the constant check.py unscrambles with.
  std::string cmd = Tool("make-language") + " --constant 305419896 '" + (dir.path() / "xx.txt").string() + "' '" +
                    (dir.path() / "xx.dat").string() + "'";
  ASSERT_EQ(testsupport::RunCommand(cmd), 0);
  std::ofstream(dir.path() / "check.py")
      << kUnscramble
      << "import olefile\n"
         "o = olefile.OleFileIO(sys.argv[1])\n"
         "for name in ('UI', 'Message'):\n"
         "    text = unscramble(o.openstream(name).read(), 0x12345678).decode('utf-16-le')\n"
         "    print(name, repr(text.split('\\0')))\n";
  std::string out;
  ASSERT_EQ(testsupport::RunCommand("/usr/bin/python3 '" + (dir.path() / "check.py").string() + "' '" +
                                        (dir.path() / "xx.dat").string() + "'",
                                    &out),
            0);
  // Each section becomes one stream of UTF-16 "key=value" entries, each ending in a NUL, plus one
  // closing NUL, hence the two empty items; escapes come out decoded.
  EXPECT_EQ(out,
            "UI ['ProductName=Café = fixer', 'TwoLines=a\\nb\\\\c', '', '']\n"
            "Message ['Title=T', '', '']\n");
  // A source line outside a section is refused.
  std::ofstream(dir.path() / "bad.txt") << "Key=value\n";
  // Only a non-zero exit is checked; stderr is discarded.
  EXPECT_NE(testsupport::RunCommand(Tool("make-language") + " --constant 1 '" + (dir.path() / "bad.txt").string() +
                                    "' '" + (dir.path() / "bad.dat").string() + "' 2>/dev/null"),
            0);
}

}  // namespace
