/*
 * Uses GoogleTest to check that HtmlToPangoMarkup and EscapeMarkup produce exact expected strings
 * that pango's own parser accepts, and that ParseColor and OpaqueIfNoAlpha read skin colours.
 */
#include "uilib/render.h"

#include <gtest/gtest.h>
#include <pango/pango.h>

namespace {

bool ValidPangoMarkup(const std::string& markup) {
  // With no accelerator character and null outputs, pango_parse_markup only validates, returning
  // false for malformed markup.
  return pango_parse_markup(markup.c_str(), -1, 0, nullptr, nullptr, nullptr, nullptr);
}

// The cases cover line breaks, colours, unclosed and stray tags, crossed nesting, unknown tags,
// entities and an unterminated '<'.
TEST(HtmlTextTest, TheSubsetBecomesValidMarkup) {
  struct Case {
    std::wstring html;
    std::string markup;
  } cases[] = {
      {L"plain", "plain"},
      {L"<b>bold</b> and <i>it</i>", "<b>bold</b> and <i>it</i>"},
      {L"line<br>two<n>three", "line\ntwo\nthree"},
      {L"<c #FF0000>red</c>", "<span foreground=\"#FF0000\">red</span>"},
      {L"<b>unclosed", "<b>unclosed</b>"},
      {L"stray</b> closer", "stray closer"},
      {L"<b><i>crossed</b></i>", "<b><i>crossed</i></b>"},
      {L"<script>x</script>", "x"},
      {L"a &lt; b &amp; &quot;c&quot; &unknown;", "a &lt; b &amp; &quot;c&quot; &amp;unknown;"},
      {L"tail <b", "tail &lt;b"},
  };
  for (const auto& c : cases) {
    std::string got = uilib::HtmlToPangoMarkup(c.html);
    EXPECT_EQ(got, c.markup) << uilib::ToUtf8(c.html);
    EXPECT_TRUE(ValidPangoMarkup(got)) << got;
  }
}

TEST(HtmlTextTest, PlainTextShowsMarkupCharactersAsTheyAre) {
  // The trailing \x01 is a control character, so it is dropped rather than escaped.
  std::string escaped = uilib::EscapeMarkup(L"<b>not bold</b> & \x01");
  EXPECT_EQ(escaped, "&lt;b&gt;not bold&lt;/b&gt; &amp; ");
  EXPECT_TRUE(ValidPangoMarkup(escaped));
}

TEST(ColorTest, ParsesSkinColours) {
  struct Case {
    const wchar_t* text;
    DWORD argb;
  } cases[] = {{L"#FF336699", 0xFF336699}, {L"#336699", 0xFF336699}, {L"0x80112233", 0x80112233},
               {L"", 0},           {L"#GG0000", 0},           {L"#123456789", 0}};
  for (const auto& c : cases) EXPECT_EQ(uilib::ParseColor(c.text), c.argb) << c.text;
  EXPECT_EQ(uilib::OpaqueIfNoAlpha(0xFF0000), 0xFFFF0000u);
}

}  // namespace
