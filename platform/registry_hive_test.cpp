#include "platform/registry_hive.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace platform {
namespace {

// A hive as Wine writes it, with the forms the parser must keep intact: meta lines, a class,
// a link key, escapes, long hex data with continuation lines, an unterminated REG_SZ, a value
// line it cannot read, and keys without values.
const char kWineHive[] =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\Machine\n"
    "\n"
    "#arch=win64\n"
    "\n"
    "[Software\\\\Classes\\\\.dll] 1700000000\n"
    "#time=1da1b2c3d4e5f60\n"
    "@=\"dllfile\"\n"
    "\n"
    "[Software\\\\Empty] 1700000001\n"
    "\n"
    "[Software\\\\Quenlix] 1700000002\n"
    "#time=1da1b2c3d4e5f61\n"
    "#class=\"QuenlixClass\"\n"
    "\"adid\"=\"12345\"\n"
    "\"Quote \\\"q\\\" and \\\\\"=\"tab\\there\\nnew \\x4e2d\\x6587 \\x20ac1\"\n"
    "\"Raw\"=hex(1):41,00,42,00\n"
    "\"UpDumpDay\"=dword:0000002a\n"
    "\"Expand\"=str(2):\"%SystemRoot%\\\\x\"\n"
    "\"Multi\"=str(7):\"a\\0b\\0\"\n"
    "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
    "  16,17,18,19,1a\n"
    "\"Q\"=hex(b):01,00,00,00,00,00,00,00\n"
    "\"Broken\"=dword:zz\n"
    "\n"
    "[Software\\\\Wow6432Node\\\\Classes] 1700000003\n"
    "#link\n"
    "\"SymbolicLinkValue\"=hex(6):5c,00\n";

std::wstring Utf16(const std::string& bytes) { return text::Utf16LeToWide(bytes.data(), bytes.size()); }

TEST(RegistryHiveTest, ParsesWineFormsWithTypesAndLengths) {
  RegistryHive hive = RegistryHive::Parse(kWineHive);
  RegistryKey* q = hive.Find(L"software\\QUENLIX");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->name, L"Quenlix");

  const RegistryValue* adid = q->FindValue(L"ADID");
  ASSERT_NE(adid, nullptr);
  EXPECT_EQ(adid->type, 1u);
  EXPECT_EQ(adid->data, std::string("1\0" "2\0" "3\0" "4\0" "5\0" "\0\0", 12));

  const RegistryValue* escaped = q->FindValue(L"Quote \"q\" and \\");
  ASSERT_NE(escaped, nullptr);
  EXPECT_EQ(Utf16(escaped->data), std::wstring(L"tab\there\nnew \x4E2D\x6587 \x20AC" L"1") + L'\0');

  const RegistryValue* raw = q->FindValue(L"Raw");
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->type, 1u);
  EXPECT_EQ(raw->data, std::string("A\0B\0", 4));  // no terminating zero

  const RegistryValue* dw = q->FindValue(L"UpDumpDay");
  ASSERT_NE(dw, nullptr);
  EXPECT_EQ(dw->type, 4u);
  EXPECT_EQ(dw->data, std::string("\x2a\0\0\0", 4));

  EXPECT_EQ(q->FindValue(L"Expand")->type, 2u);
  EXPECT_EQ(Utf16(q->FindValue(L"Expand")->data), std::wstring(L"%SystemRoot%\\x") + L'\0');
  EXPECT_EQ(q->FindValue(L"Multi")->data, std::string("a\0\0\0b\0\0\0\0\0", 10));
  EXPECT_EQ(q->FindValue(L"Blob")->data.size(), 27u);
  EXPECT_EQ(q->FindValue(L"Blob")->data[26], 0x1a);
  EXPECT_EQ(q->FindValue(L"Q")->type, 11u);
  EXPECT_EQ(q->FindValue(L"Broken"), nullptr);  // kept as an opaque line, not a value

  ASSERT_NE(hive.Find(L"Software\\Classes\\.dll"), nullptr);
  EXPECT_EQ(hive.Find(L"Software\\Classes\\.dll")->FindValue(L"")->data,
            std::string("d\0l\0l\0f\0i\0l\0e\0\0\0", 16));
  EXPECT_NE(hive.Find(L"Software\\Empty"), nullptr);
  EXPECT_EQ(hive.Find(L"Software\\Missing"), nullptr);
}

TEST(RegistryHiveTest, RewriteKeepsTheFileByteForByte) {
  RegistryHive hive = RegistryHive::Parse(kWineHive);
  EXPECT_EQ(hive.Serialize(), kWineHive);
  // And what it writes reads back to the same.
  EXPECT_EQ(RegistryHive::Parse(hive.Serialize()).Serialize(), kWineHive);
}

TEST(RegistryHiveTest, ChangesTouchOnlyTheirKey) {
  RegistryHive hive = RegistryHive::Parse(kWineHive);
  bool created = false;
  RegistryKey* k = hive.Create(L"Software\\Zeta\\Deep", "1800000000", &created);
  EXPECT_TRUE(created);
  k->listed = true;
  k->values.push_back(RegistryValue{L"v", 4, std::string("\1\0\0\0", 4), {}});
  RegistryKey* q = hive.Find(L"Software\\Quenlix");
  q->values.push_back(RegistryValue{L"new", 1, std::string("x\0", 2), {}});
  std::string out = hive.Serialize();
  // The untouched parts are all still there, in order.
  EXPECT_NE(out.find("#class=\"QuenlixClass\"\n\"adid\"=\"12345\"\n"), std::string::npos);
  EXPECT_NE(out.find("\"Broken\"=dword:zz\n"), std::string::npos);
  EXPECT_NE(out.find("[Software\\\\Wow6432Node\\\\Classes] 1700000003\n#link\n"), std::string::npos);
  EXPECT_NE(out.find("\"new\"=hex(1):78,00\n"), std::string::npos);
  EXPECT_NE(out.find("[Software\\\\Zeta\\\\Deep] 1800000000\n\"v\"=dword:00000001\n"), std::string::npos);
  // The intermediate key has no line of its own: it has a subkey and no values.
  EXPECT_EQ(out.find("[Software\\\\Zeta]"), std::string::npos);
  // Keys are placed in name order among their siblings.
  EXPECT_LT(out.find("[Software\\\\Wow6432Node"), out.find("[Software\\\\Zeta"));

  EXPECT_TRUE(hive.Remove(L"Software\\Zeta\\Deep"));
  EXPECT_FALSE(hive.Remove(L"Software\\Zeta\\Deep"));
  // With its only subkey gone, the parent is an empty leaf and keeps a line.
  EXPECT_NE(hive.Serialize().find("[Software\\\\Zeta] 1800000000\n"), std::string::npos);
}

TEST(RegistryHiveTest, EscapingRoundTripsEveryUnit) {
  RegistryHive hive;
  hive.SetDefaultHeader(false);
  std::wstring nasty;
  for (wchar_t c = 1; c < 0x250; ++c) nasty.push_back(c);
  nasty += L"\x1F600]\"[\\7a";
  RegistryKey* k = hive.Create(L"Software\\Key [x] \x00E9", "1");
  k->listed = true;
  std::string data = text::WideToUtf16Le(nasty);
  data.append(2, '\0');
  k->values.push_back(RegistryValue{nasty, 1, data, {}});
  k->values.push_back(RegistryValue{L"", 3, std::string("\0\xff", 2), {}});
  std::string file = hive.Serialize();
  EXPECT_NE(file.find("User\\\\S-1-5-21"), std::string::npos);
  for (unsigned char c : file) EXPECT_LT(c, 0x80u);  // Wine writes plain ASCII
  RegistryHive back = RegistryHive::Parse(file);
  RegistryKey* k2 = back.Find(L"Software\\Key [x] \x00E9");
  ASSERT_NE(k2, nullptr);
  ASSERT_NE(k2->FindValue(nasty), nullptr);
  EXPECT_EQ(k2->FindValue(nasty)->data, data);
  EXPECT_EQ(k2->FindValue(L"")->data, std::string("\0\xff", 2));
  EXPECT_EQ(back.Serialize(), file);
}

TEST(RegistryHiveTest, MalformedInputNeverFails) {
  const char* inputs[] = {
      "", "[", "[unterminated\n\"a\"=\"b\"", "\"orphan\"=\"value\"\n", "[]\n\"a\"=dword:1\n",
      "[K]\n\"a\"=hex:zz\n\"b\"=str(:\"x\"\n\"c\"=\"open\n@\n\"d\"=hex:01,\\\n",
      "[K]\n\"a\"=\"\\x\"\n\"b\"=\"\\777\"\n",
      "[A\\\\\\\\B]\n\"x\"=dword:00000001\n",
      // An unreadable value ending in a backslash before a blank line (found by fuzzing).
      "[K]\n\"a\"=hex(6)t%\\\n\n[L]\n\"b\"=hex:01,\\\n  02\n",
  };
  for (const char* in : inputs) {
    RegistryHive h = RegistryHive::Parse(in);
    std::string once = h.Serialize();
    EXPECT_EQ(RegistryHive::Parse(once).Serialize(), once) << in;
  }
  RegistryHive h = RegistryHive::Parse("[K]\n\"a\"=\"\\x\"\n\"d\"=dword:1\n");
  ASSERT_NE(h.Find(L"K"), nullptr);
  EXPECT_EQ(h.Find(L"K")->FindValue(L"a")->data, std::string("x\0\0\0", 4));
  EXPECT_EQ(h.Find(L"K")->FindValue(L"d")->data, std::string("\1\0\0\0", 4));
}

}  // namespace
}  // namespace platform
