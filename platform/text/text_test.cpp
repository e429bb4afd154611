#include "platform/text/text.h"

#include <gtest/gtest.h>

#include "platform/text/format.h"
#include "services/test_machine.h"

namespace {

TEST(Text, Utf8RoundTripAndInvalidBytes) {
  EXPECT_EQ(text::Utf8ToWide("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), std::wstring(L"a\u00E9\u20AC") + wchar_t(0x1F600));
  EXPECT_EQ(text::WideToUtf8(text::Utf8ToWide("\xE4\xB8\xAD\xE6\x96\x87")), "\xE4\xB8\xAD\xE6\x96\x87");
  // Invalid UTF-8 becomes U+FFFD; decoding goes on after it.
  EXPECT_EQ(text::Utf8ToWide("a\xFFz"), L"a\uFFFDz");
  EXPECT_EQ(text::Utf8ToWide("a\xE2\x82"), L"a\uFFFD");
  EXPECT_EQ(text::Utf8ToWide("\xC0\xAF"), L"\uFFFD\uFFFD");  // overlong: C0 leads nothing, so two bad bytes
}

TEST(Text, AnsiCodePageUsesMachineSetting) {
  testsupport::TestMachine m;
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(text::FromWide(L"caf\u00E9 \u20AC", CP_ACP), "caf\xE9 \x80");
  // A character the code page lacks becomes its default character.
  EXPECT_EQ(text::FromWide(L"a\u4E2Db", CP_ACP), "a?b");
  EXPECT_EQ(text::ToWide("caf\xE9", CP_ACP), L"caf\u00E9");
  m.SetIni("User", "AnsiCodePage", "936");
  EXPECT_EQ(GetACP(), 936u);
  EXPECT_EQ(text::FromWide(L"\u4E2D", CP_ACP), "\xD6\xD0");
  EXPECT_EQ(text::ToWide("\xD6\xD0", CP_ACP), L"\u4E2D");
}

TEST(Text, Utf16LeBoundary) {
  std::string bytes = text::WideToUtf16Le(std::wstring(L"A\u00E9") + wchar_t(0x1F600));
  EXPECT_EQ(bytes, std::string("A\0\xE9\0\x3D\xD8\x00\xDE", 8));
  EXPECT_EQ(text::Utf16LeToWide(bytes.data(), bytes.size()), std::wstring(L"A\u00E9") + wchar_t(0x1F600));
  EXPECT_EQ(text::Utf16LeToWide("A\0B", 3), L"A");               // odd trailing byte ignored
  EXPECT_EQ(text::Utf16LeToWide("\x00\xD8" "A\0", 4), L"\uFFFDA");  // unpaired surrogate
}

TEST(Format, WindowsMeaningsOfConversions) {
  EXPECT_EQ(FormatW(L"%s=%d", std::wstring(L"n"), 42), L"n=42");
  EXPECT_EQ(FormatW(L"%S|%hs|%ls", "narrow", std::string("too"), L"wide"), L"narrow|too|wide");
  EXPECT_EQ(FormatW(L"%5d|%-4s|%05.1f|%x|%X|%I64d|%lu", 7, L"ab", 3.14159, 255u, 255, -5000000000ll, 4294967295u),
            L"    7|ab  |003.1|ff|FF|-5000000000|4294967295");
  EXPECT_EQ(FormatW(L"100%% %c", L'x'), L"100% x");
  EXPECT_EQ(FormatW(L"%.3s", L"abcdef"), L"abc");
}

TEST(Format, MismatchedConversionsPrintLiterally) {
  // A format from a file can never read an argument of the wrong kind or one that is missing.
  EXPECT_EQ(FormatW(L"%s", 5), L"%s");
  EXPECT_EQ(FormatW(L"%d items", L"text"), L"%d items");
  EXPECT_EQ(FormatW(L"%s and %s", L"one"), L"one and %s");
  EXPECT_EQ(FormatW(L"%n %y %"), L"%n %y %");
  EXPECT_EQ(FormatW(L"%f", 3), L"%f");
  EXPECT_FALSE(fmtw::FormatMatches(L"%s %d", {fmtw::MakeArg(L"x")}));
  EXPECT_TRUE(fmtw::FormatMatches(L"%s %d", {fmtw::MakeArg(L"x"), fmtw::MakeArg(1)}));
  // Extra arguments are ignored, as printf does.
  EXPECT_EQ(FormatW(L"plain", 1, L"x"), L"plain");
  // Width from a file cannot demand unbounded memory.
  EXPECT_LE(FormatW(L"%999999999d", 1).size(), 4096u);
}

TEST(Format, AConversionThatDoesNotFitKeepsItsPlaceInTheArguments) {
  // The n-th conversion only ever looks at the n-th argument: a wrong conversion early in a
  // format from a file never shifts the later ones onto the wrong arguments.
  struct Case {
    std::wstring got, want;
  } cases[] = {
      {FormatW(L"%d of %s", L"x", L"y"), L"%d of y"},
      {FormatW(L"%s %d %s", L"a", L"b", L"c"), L"a %d c"},
      {FormatW(L"%p|%s", static_cast<void*>(nullptr), 3), L"00000000|%s"},
      {FormatW(L"%d", static_cast<const void*>(nullptr)), L"%d"},  // a pointer is no number
      {FormatW(L"%s", 2.5), L"%s"},
      {FormatW(L"%c|%c", 0, L'é'), L"|é"},
      {FormatW(L"%ls", std::string("caf\xE9")), L"café"},  // narrow text: ANSI code page
      {FormatW(L"%I64u %llx", 18446744073709551615ull, 255ll), L"18446744073709551615 ff"},
      {FormatW(L"%5.2s|", L"abc"), L"   ab|"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // Precision from a file is bounded like the width.
  EXPECT_LE(FormatW(L"%.999999f", 1e300).size(), 8192u);
  EXPECT_LE(FormatW(L"%.999999s", std::wstring(10000, L'x')).size(), 4096u);
}

}  // namespace
