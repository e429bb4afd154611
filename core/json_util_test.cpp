/*
 * Checks the wide-text helpers on fixed inputs: the byte-order-mark and zero rules of
 * Utf8ToWString, every kind of JSON member through JsonAsWString, and ParseJsonText accepting a
 * comment while refusing broken and deeply nested text without throwing.
 */
#include "core/json_util.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <memory>
#include <string>

namespace {

// Uses the reader directly rather than ParseJsonText, so the JsonAsWString fixtures do not depend
// on the helper under test; a failed parse is reported, and the test goes on with whatever the
// root holds.
Json::Value Parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << errors;
  return root;
}

TEST(Utf8ToWStringTest, ByteOrderMarkAndZeroRules) {
  struct Case {
    std::string in;
    std::wstring out;
  } cases[] = {
      {"", L""},
      {"\xEF\xBB\xBF" "A", L"A"},
      {"A\xEF\xBB\xBF", L"A\xFEFF"},          // only a leading mark is dropped
      {"\xEF\xBB\xBF", L""},
      {std::string("a\0b", 3), L"a"},        // the text ends at the first zero
      {"\xC3\xBC" "ber", L"\xFC" L"ber"},
      {"\xF0\x9F\x98\x80", L"\x1F600"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToWString(c.in), c.out);
}

TEST(JsonAsWStringTest, MembersOfEveryKind) {
  Json::Value root = Parse(
      R"({"s":"C:\\Windows","z":"a\u0000b","n":12,"neg":-3,"f":1.5,"b":true,"nul":null,)"
      R"("arr":[1,2],"obj":{"x":1},"bom":"\ufeffX"})");
  EXPECT_EQ(JsonAsWString(root["s"]), L"C:\\Windows");
  EXPECT_EQ(JsonAsWString(root["z"]), L"a");
  EXPECT_EQ(JsonAsWString(root["missing"]), L"");
  EXPECT_EQ(JsonAsWString(root["nul"]), L"");
  EXPECT_EQ(JsonAsWString(root["n"]), L"12");
  EXPECT_EQ(JsonAsWString(root["neg"]), L"-3");
  EXPECT_EQ(JsonAsWString(root["b"]), L"true");
  EXPECT_EQ(JsonAsWString(root["bom"]), L"X");
  // Arrays and objects never throw out of the helper.
  EXPECT_EQ(JsonAsWString(root["arr"]), L"");
  EXPECT_EQ(JsonAsWString(root["obj"]), L"");
  // The root is an object, so the whole document also gives "" instead of throwing.
  EXPECT_EQ(JsonAsWString(root), L"");
}

TEST(ParseJsonTextTest, HostileTextIsRefusedNotThrown) {
  Json::Value root;
  EXPECT_TRUE(ParseJsonText(R"({"result":1 /* comment */})", &root));
  EXPECT_EQ(root["result"].asInt(), 1);
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"broken", "{\"result\":"},
      {"nested deeper than the reader allows", "{\"a\":" + std::string(5000, '[')},
      {"nested objects", std::string(3000, '{')},
  };
  for (const auto& c : cases) EXPECT_FALSE(ParseJsonText(c.text, &root)) << c.name;
}

}  // namespace
