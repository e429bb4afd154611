#include "core/request_signing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry/deployment_settings.h"
#include "platform/text/text.h"
#include "services/test_machine.h"

namespace {

// Python's hashlib and urllib are the independent oracle: each case is one line of UTF-8 input,
// and the script prints "md5-of-signed-text<TAB>urlencoded<TAB>md5-of-ansi-text" per line.
const char kOracle[] = R"PY(
import hashlib, re, sys, urllib.parse
key = sys.argv[1].encode('cp1252')
for line in open(sys.argv[2], encoding='utf-8').read().split('\n')[:-1]:
    text = line.replace('\\n', '\n')
    ansi = text.encode('cp1252', errors='replace')
    sig = hashlib.md5(ansi + key).hexdigest()
    out = ''
    for b in text.encode('utf-8'):
        piece = urllib.parse.quote(bytes([b]), safe="!'()*-./:_~%")
        piece = re.sub('%[0-9A-F]{2}', lambda m: m.group(0).lower(), piece)
        if len(out) + len(piece) > 1023:
            break
        out += piece
    print(sig + '\t' + out + '\t' + hashlib.md5(ansi).hexdigest())
)PY";

class RequestSigningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::DeploymentSettings settings;
    settings.sign_query_key = "Kx7!pQ2#vR9$tL4z";
    platform::SetSettingsForTest(settings);
  }
  testsupport::TestMachine machine_;
};

TEST_F(RequestSigningTest, AgreesWithPythonOracle) {
  std::vector<std::wstring> cases = {
      L"",
      L"lc=en_GB&partner_id=&product_id=161&version=105",
      L"a b&c",
      L"D:\\Temp\\x.dll",
      L"100%",
      L"\xFC",
      L"\x4E2D\x6587 and \x20AC",  // outside cp1252 except the euro sign
      L"!'()*-./:_~ #+=?&\"<>",
      std::wstring(400, L'\xFC'),   // escapes that do not fit end the text
      std::wstring(1022, L'a') + L"\xFC",
      std::wstring(1023, L'a') + L"b",
      std::wstring(1020, L'a') + L" x",
  };
  std::string input;
  for (const auto& c : cases) input += text::WideToUtf8(c) + "\n";
  testsupport::TempDir dir;
  std::ofstream(dir.path() / "oracle.py") << kOracle;
  std::ofstream(dir.path() / "cases.txt", std::ios::binary) << input;
  std::string out;
  ASSERT_EQ(testsupport::RunCommand("/usr/bin/python3 '" + (dir.path() / "oracle.py").string() +
                                        "' 'Kx7!pQ2#vR9$tL4z' '" +
                                        (dir.path() / "cases.txt").string() + "'",
                                    &out),
            0);
  std::istringstream lines(out);
  for (const auto& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    auto tab1 = line.find('\t'), tab2 = line.rfind('\t');
    EXPECT_EQ(text::WideToUtf8(SignQuery(c)), line.substr(0, tab1));
    std::wstring encoded = UrlEncode(c);
    EXPECT_EQ(text::WideToUtf8(encoded), line.substr(tab1 + 1, tab2 - tab1 - 1));
    EXPECT_LE(encoded.size(), 1023u);
    EXPECT_EQ(text::WideToUtf8(Md5HexOfWide(c)), line.substr(tab2 + 1));
  }
}

TEST_F(RequestSigningTest, DocumentedExamples) {
  EXPECT_EQ(UrlEncode(L"a b&c"), L"a%20b%26c");
  EXPECT_EQ(UrlEncode(L"D:\\Temp\\x.dll"), L"D:%5cTemp%5cx.dll");
  EXPECT_EQ(UrlEncode(L"100%"), L"100%");
  EXPECT_EQ(UrlEncode(L"\xFC"), L"%c3%bc");
  EXPECT_EQ(UrlEncode(L"\x01\x7F"), L"%01%7f");
  // 1021 letters leave room for one more letter but not for an escape.
  std::wstring cut = UrlEncode(std::wstring(1021, L'a') + L" b");
  EXPECT_EQ(cut, std::wstring(1021, L'a'));
  // The signature of an empty query is the MD5 of the key alone.
  EXPECT_EQ(SignQuery(L""), Md5HexOfWide(L"Kx7!pQ2#vR9$tL4z"));
  // A character outside the code page is hashed as its replacement character.
  EXPECT_EQ(Md5HexOfWide(L"\x4E2D"), Md5HexOfWide(L"?"));
}

}  // namespace
