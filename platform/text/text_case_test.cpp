#include <gtest/gtest.h>

#include "platform/text/text.h"

namespace {

TEST(TextCase, UpperCaseFollowsTheTableWindowsComparesNamesWith) {
  struct Case {
    wchar_t in, upper;
  } cases[] = {
      {L'a', L'A'}, {L'é', L'É'}, {L'ü', L'Ü'}, {L'ÿ', L'Ÿ'}, {L'я', L'Я'}, {L'ѐ', L'Ѐ'}, {L'σ', L'Σ'},
      {L'ǆ', L'Ǆ'}, {L'ⓐ', L'Ⓐ'}, {L'ⅻ', L'Ⅻ'}, {L'ａ', L'Ａ'}, {L'ᾀ', L'ᾈ'}, {L'ɐ', L'Ɐ'}, {L'ⴀ', L'Ⴀ'},
      // Characters Windows leaves alone: no length change, no variant forms, nothing that
      // reaches ASCII, nothing its table predates, nothing beyond the BMP.
      {L'ß', L'ß'}, {L'ς', L'ς'}, {L'ı', L'ı'}, {L'ſ', L'ſ'}, {L'µ', L'µ'}, {L'ǅ', L'ǅ'}, {L'ϐ', L'ϐ'}, {0x0345, 0x0345},
      {L'ɥ', L'ɥ'}, {L'ა', L'ა'}, {L'×', L'×'}, {L'÷', L'÷'}, {L'1', L'1'}, {wchar_t(0x10428), wchar_t(0x10428)},
  };
  for (const auto& c : cases) EXPECT_EQ(text::ToUpperChar(c.in), c.upper) << std::hex << static_cast<unsigned>(c.in);
  EXPECT_EQ(text::ToUpper(L"c:\\ünïcode dir\\straße"), L"C:\\ÜNÏCODE DIR\\STRAßE");
  EXPECT_EQ(text::ToLower(L"C:\\ÜNÏCODE DIR\\ΣΑΣ"), L"c:\\ünïcode dir\\σασ");
}

TEST(TextCase, LowerAndUpperFormsAgreeWithEqualsNoCase) {
  // Either form can key a map that ignores case: both are constant on exactly the classes of
  // characters EqualsNoCase puts together.
  for (wchar_t c = 0; c <= 0xFFFF; ++c) {
    const wchar_t up = text::ToUpperChar(c), low = text::ToLowerChar(c);
    ASSERT_EQ(text::ToUpperChar(low), up) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(text::ToLowerChar(up), low) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(text::ToUpperChar(up), up) << std::hex << static_cast<unsigned>(c);
    if (c >= 0x80) {
      ASSERT_GE(static_cast<unsigned>(up), 0x80u) << std::hex << static_cast<unsigned>(c);
    }
  }
  EXPECT_EQ(text::ToLowerChar(0x212A), 0x212A);  // Kelvin sign: "k" upper-cases to "K"
  EXPECT_EQ(text::ToLowerChar(L'İ'), L'İ');

  struct Case {
    const wchar_t *a, *b;
    bool equal;
  } cases[] = {
      {L"C:\\ÜNÏCODE DIR", L"c:\\ünïcode dir", true}, {L"Ωμέγα σ", L"ΩΜΈΓΑ Σ", true}, {L"Пример", L"пРИМЕР", true},
      {L"Straße", L"STRASSE", false},                  {L"ı", L"I", false}, {L"ς", L"Σ", false},            {L"ǅ", L"ǆ", false},
      {L"abc", L"abcd", false},                        {L"", L"", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::EqualsNoCase(c.a, c.b), c.equal) << testing::PrintToString(std::wstring(c.a));
    EXPECT_EQ(text::ToLower(c.a) == text::ToLower(c.b), c.equal) << testing::PrintToString(std::wstring(c.a));
  }
}

}  // namespace
