#include "platform/registry/registry_hive.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "platform/text/text.h"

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

// Names as Wine's registry server ordered them when `reg add` made them in this shuffled order
// (lower-case forms compared unit by unit: "_" before letters, digits before "_").
TEST(RegistryHiveTest, NewKeysAndValuesGoWhereWinePutsThem) {
  const std::vector<std::wstring> wine_subkeys = {L"[", L"_x", L"zz", L"~", L"\x00C4rger", L"\x00E9" L"a", L"\x00C9" L"b"};
  const std::vector<std::wstring> wine_values = {L"", L"b1", L"B_x", L"Ba", L"Zed", L"zz", L"\x00C4rger", L"\x00D6l"};
  RegistryKey key;
  for (const wchar_t* name : {L"\x00C4rger", L"zz", L"_x", L"[", L"~", L"\x00E9" L"a", L"\x00C9" L"b"})
    key.AddSubkey(name, "1");
  for (const wchar_t* name : {L"Zed", L"B_x", L"Ba", L"b1", L"\x00C4rger", L"zz", L"\x00D6l", L""}) key.AddValue(name);
  std::vector<std::wstring> subkeys, values;
  for (const auto& k : key.subkeys) subkeys.push_back(k->name);
  for (const auto& v : key.values) values.push_back(v.name);
  EXPECT_EQ(subkeys, wine_subkeys);
  EXPECT_EQ(values, wine_values);

  // Keys Wine's own hives hold, in the order it wrote them.
  const wchar_t* charsets[] = {L"_autodetect", L"_autodetect_kr", L"ANSI_X3.4-1968", L"arabic", L"ascii",
                               L"GB2312", L"GB_2312-80", L"GBK", L"KSC5601", L"KSC_5601"};
  for (std::size_t i = 0; i + 1 < std::size(charsets); ++i) {
    EXPECT_TRUE(WineNameLess(charsets[i], charsets[i + 1])) << i;
    EXPECT_FALSE(WineNameLess(charsets[i + 1], charsets[i])) << i;
  }
  EXPECT_FALSE(WineNameLess(L"\x00FC" L"ber", L"\x00DC" L"BER"));  // the same name in another case
  EXPECT_FALSE(WineNameLess(L"\x00DC" L"BER", L"\x00FC" L"ber"));
  // UTF-16 units, not code points: a surrogate pair sorts below U+FFFD.
  EXPECT_TRUE(WineNameLess(L"\x1F600", L"\xFFFD"));
}

TEST(RegistryHiveTest, ParsingKeepsTheFileOrderAndAddsBesideIt) {
  // Not Wine's order (a hand-written file): rewritten as it stands.
  const char file[] =
      "WINE REGISTRY Version 2\n"
      "\n"
      "[]\n"
      "\"AtRoot\"=dword:00000001\n"
      "\n"
      "[Zeta] 5\n"
      "\"b\"=\"1\"\n"
      "\"a\"=\"2\"\n"
      "\n"
      "[Alpha\\\\Sub] 6\n"
      "\n"
      "[Alpha\\\\_Under] 7\n";
  RegistryHive hive = RegistryHive::Parse(file);
  EXPECT_EQ(hive.Serialize(), file);
  EXPECT_NE(hive.root().FindValue(L"AtRoot"), nullptr);
  // A new key goes before the first sibling that sorts after it.
  hive.Create(L"Beta", "8")->listed = true;
  std::string out = hive.Serialize();
  EXPECT_LT(out.find("[Beta]"), out.find("[Zeta]"));
  EXPECT_LT(out.find("[Zeta]"), out.find("[Alpha"));
}

TEST(RegistryHiveTest, LinksAndTheRootPath) {
  RegistryHive hive = RegistryHive::Parse(
      "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n\n"
      "[Link] 1\n#time=1\n#link\n"
      "\"SymbolicLinkValue\"=hex(6):5c,00,52,00,65,00,67,00\n"
      "\n[NoFlag] 1\n\"SymbolicLinkValue\"=hex(6):5c,00\n"
      "\n[WrongType] 1\n#link\n\"SymbolicLinkValue\"=\"\\\\Reg\"\n");
  std::wstring target;
  EXPECT_TRUE(hive.Find(L"Link")->LinkTarget(&target));
  EXPECT_EQ(target, L"\\Reg");
  EXPECT_FALSE(hive.Find(L"NoFlag")->LinkTarget(&target));
  EXPECT_FALSE(hive.Find(L"WrongType")->LinkTarget(&target));
  EXPECT_EQ(hive.RootPath(), L"Machine");

  RegistryHive user;
  user.SetDefaultHeader(false);
  EXPECT_EQ(user.RootPath(), L"User\\S-1-5-21-0-0-0-1000");
  EXPECT_EQ(RegistryHive::Parse("WINE REGISTRY Version 2\n\n[K]\n").RootPath(), L"");
}

}  // namespace
}  // namespace platform
