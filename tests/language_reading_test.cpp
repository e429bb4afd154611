// What a reader of each language meets that a machine can check: a Latin word, a file
// extension or a version in an Arabic or Hebrew sentence reads left to right as written, under
// the bidi algorithm of libfribidi (which the painter's pango uses too); a text that tells the
// user to press a button calls it by the button's own label; Chinese sentences take full-width
// punctuation; a window's caption and a button's command never share one skin text; and the
// scan's total puts the found count beside the language's word for problems, in the order the
// program passes the two counts.
#include <fribidi.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "core/app_identity.h"
#include "core/language.h"
#include "platform/text/format.h"
#include "platform/text/text.h"
#include "services/test_machine.h"
#include "tests/support/language_sources.h"

namespace {

namespace fs = std::filesystem;
using testsupport::kLanguageIds;

std::string Utf8(const std::wstring& s) { return text::WideToUtf8(s); }

struct Text {
  std::string where;  // "<code> <section>/<key>" or "<code> skin <key>"
  std::wstring value;
};

fs::path LanguageSource(const std::string& code) { return testsupport::SourceDir() / "res" / "lang" / (code + ".txt"); }

// The texts of a language file's UI section, by key.
std::map<std::wstring, std::wstring> UiTextsOf(const std::string& code, std::string* error) {
  std::map<std::wstring, std::wstring> texts;
  for (const auto& t : testsupport::ReadLanguageSource(LanguageSource(code), error))
    if (t.section == L"UI") texts[t.key] = t.value;
  return texts;
}

// Every text a user of a language reads: its language file and the skin texts of its skin.
std::vector<Text> TextsOf(std::int32_t id) {
  const std::string code = Utf8(LanguageCode(id)), skin = Utf8(SkinCode(id));
  std::vector<Text> texts;
  std::string error;
  for (const auto& t : testsupport::ReadLanguageSource(LanguageSource(code), &error))
    texts.push_back({code + " " + Utf8(t.section) + "/" + Utf8(t.key), t.value});
  for (const auto& [key, value] : testsupport::ReadSkinTexts(testsupport::SourceDir() / "res" / "skin" / "text" / skin))
    texts.push_back({code + " skin " + key, text::Utf8ToWide(value)});
  return texts;
}

std::map<std::string, std::wstring> SkinTextsOf(const std::string& skin) {
  std::map<std::string, std::wstring> texts;
  for (const auto& [key, value] : testsupport::ReadSkinTexts(testsupport::SourceDir() / "res" / "skin" / "text" / skin))
    texts[key] = text::Utf8ToWide(value);
  return texts;
}

// The languages the program shows right to left, as the program itself tells them.
std::vector<std::int32_t> RightToLeftLanguages() {
  const std::int32_t saved = AppInfo().LanguageId;
  std::vector<std::int32_t> ids;
  for (std::int32_t id : kLanguageIds) {
    AppInfo().LanguageId = id;
    if (IsRightToLeftLanguage()) ids.push_back(id);
  }
  AppInfo().LanguageId = saved;
  return ids;
}

void ExpectNone(const std::vector<std::string>& problems, const std::string& what) {
  std::ostringstream shown;
  for (const auto& p : problems) shown << "\n  " << p;
  EXPECT_TRUE(problems.empty()) << problems.size() << " " << what << ":" << shown.str();
}

// A format with sample arguments: a number, and a path that is Latin from end to end.
std::wstring WithSampleArguments(const std::wstring& format) {
  std::wstring out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == L'%' && i + 1 < format.size()) {
      const wchar_t c = format[++i];
      out += c == L'd' ? L"12" : c == L's' ? L"C:\\Program Files\\Tool\\tool.exe" : std::wstring(1, c);
    } else {
      out += format[i];
    }
  }
  return out;
}

bool IsRightToLeftLetter(wchar_t c) {
  const FriBidiCharType type = fribidi_get_bidi_type(static_cast<FriBidiChar>(c));
  return FRIBIDI_IS_LETTER(type) && FRIBIDI_IS_RTL(type);
}

// The Latin runs of a text, as [begin, end) of its characters: each word that holds a Latin
// letter, without the right-to-left prefix glued to it (Arabic "و", Hebrew "ב-") and without
// the brackets, quotes, marks and sentence punctuation around it. A leading full stop stays:
// it belongs to ".NET" and ".exe".
std::vector<std::pair<std::size_t, std::size_t>> LatinRuns(const std::wstring& s) {
  const std::wstring marks = L"\u200E\u200F\u061C\u2066\u2067\u2068\u2069";
  const std::wstring lead = L"-([\u00AB\"\u05BE" + marks;
  const std::wstring trail = L")]\u00BB\",\u060C:;?\u061F!." + marks;
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == L' ') ++i;
    std::size_t begin = i;
    while (i < s.size() && s[i] != L' ') ++i;
    std::size_t end = i;
    while (begin < end && (IsRightToLeftLetter(s[begin]) || lead.find(s[begin]) != std::wstring::npos)) ++begin;
    while (end > begin && trail.find(s[end - 1]) != std::wstring::npos) --end;
    bool latin = false;
    for (std::size_t j = begin; j < end; ++j) latin |= (s[j] < 128 && std::isalpha(static_cast<int>(s[j])));
    if (latin) runs.emplace_back(begin, end);
  }
  return runs;
}

// Where each character of a one-line paragraph lands on screen, left to right.
std::vector<FriBidiStrIndex> VisualPositions(const std::wstring& s, FriBidiParType direction, std::wstring* visual) {
  std::vector<FriBidiChar> logical(s.begin(), s.end()), shown(s.size());
  std::vector<FriBidiStrIndex> positions(s.size());
  FriBidiParType base = direction;
  fribidi_log2vis(logical.data(), static_cast<FriBidiStrIndex>(s.size()), &base, shown.data(), positions.data(),
                  nullptr, nullptr);
  visual->assign(shown.begin(), shown.end());
  return positions;
}

TEST(LanguageReadingTest, LatinRunsInRightToLeftTextsReadLeftToRightAsWritten) {
  const auto rtl = RightToLeftLanguages();
  ASSERT_EQ(rtl.size(), 2u) << "Arabic and Hebrew";
  // The bidi check itself: a full stop at the edge of a Latin run beside right-to-left text
  // takes the sentence's direction unless a mark ties it to the run.
  const std::wstring unmarked = L"\u05D0\u05D5 (.exe).", marked = L"\u05D0\u05D5 (\u200E.exe).";
  ASSERT_EQ(LatinRuns(unmarked), (std::vector<std::pair<std::size_t, std::size_t>>{{4, 8}}));
  std::wstring visual;
  auto unmarked_at = VisualPositions(unmarked, FRIBIDI_PAR_RTL, &visual);
  EXPECT_NE(unmarked_at[5], unmarked_at[4] + 1) << Utf8(visual);
  auto marked_at = VisualPositions(marked, FRIBIDI_PAR_RTL, &visual);
  EXPECT_EQ(marked_at[6], marked_at[5] + 1) << Utf8(visual);

  std::set<std::string> problems;
  std::size_t runs_seen = 0;
  for (std::int32_t id : rtl) {
    for (const Text& t : TextsOf(id)) {
      const std::wstring shown = WithSampleArguments(t.value);
      // A wrapped text is drawn right to left; a one-line text takes the direction of its
      // first strong letter. Either way each Latin run must read as written.
      for (FriBidiParType direction : {FRIBIDI_PAR_RTL, FRIBIDI_PAR_WRTL}) {
        const auto at = VisualPositions(shown, direction, &visual);
        for (const auto& [begin, end] : LatinRuns(shown)) {
          ++runs_seen;
          for (std::size_t i = begin; i + 1 < end; ++i) {
            if (at[i + 1] != at[i] + 1) {
              problems.insert(t.where + ": \"" + Utf8(shown.substr(begin, end - begin)) + "\" shows as \"" +
                              Utf8(visual) + "\"");
              break;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(runs_seen, 50u);
  ExpectNone({problems.begin(), problems.end()}, "Latin runs out of order");
}

// The texts that put a path or a file name into a sentence: the file chooser's refusals of a
// typed path, the version dialog's title and the scan's progress (a DLL name). A backslash at
// a path's edge is a neutral character, which the bidi algorithm hands to the right-to-left
// sentence around it ("\\server\share" shows as "server\share\\"), so a right-to-left text
// isolates the path it inserts; an isolate left open would take the rest of its sentence with it.
TEST(LanguageReadingTest, APathInARightToLeftTextReadsAsWritten) {
  const wchar_t* const keys[] = {L"FileDlgNotOnComputer", L"FileDlgNotFound", L"RepairDlgTitle", L"ProgressTotal1"};
  const wchar_t* const paths[] = {L"C:\\Program Files\\Tool\\tool.exe", L"\\\\server\\share\\tool.exe",
                                  L"\\Windows", L"C:\\Program Files\\Tool\\", L"api-ms-win-crt-runtime-l1-1-0.dll"};
  std::vector<std::string> problems;
  std::string error;
  const auto english = UiTextsOf("en", &error);
  for (const wchar_t* key : keys) {
    ASSERT_TRUE(english.count(key)) << Utf8(key) << ": " << error;
    ASSERT_EQ(testsupport::FormatConversions(english.at(key)), std::vector<std::string>{"%s"}) << Utf8(key);
  }
  for (std::int32_t id : RightToLeftLanguages()) {
    const std::string code = Utf8(LanguageCode(id));
    const auto texts = UiTextsOf(code, &error);
    for (const wchar_t* key : keys) {
      ASSERT_TRUE(texts.count(key)) << code << " " << Utf8(key) << ": " << error;
      for (const wchar_t* path : paths) {
        const std::wstring shown = FormatW(texts.at(key), path);
        const std::size_t begin = shown.find(path), end = begin + std::wcslen(path);
        ASSERT_NE(begin, std::wstring::npos) << code << " " << Utf8(key) << " \"" << Utf8(shown) << "\"";
        for (FriBidiParType direction : {FRIBIDI_PAR_RTL, FRIBIDI_PAR_WRTL}) {
          std::wstring visual;
          const auto at = VisualPositions(shown, direction, &visual);
          for (std::size_t i = begin; i + 1 < end; ++i) {
            if (at[i + 1] != at[i] + 1) {
              problems.push_back(code + " " + Utf8(key) + ": \"" + Utf8(path) + "\" shows as \"" + Utf8(visual) + "\"" +
                                 (direction == FRIBIDI_PAR_RTL ? " wrapped" : " on one line"));
              break;
            }
          }
        }
      }
    }
    for (const Text& t : TextsOf(id)) {
      int open = 0;
      for (wchar_t c : t.value) {
        if (c >= 0x2066 && c <= 0x2068) ++open;
        if (c == 0x2069 && --open < 0) break;
      }
      if (open != 0) problems.push_back(t.where + ": isolates not closed in pairs");
    }
  }
  ExpectNone(problems, "paths out of order or isolates left open");
}

// A text that tells the user which button to press names it as the button reads (inflected
// forms like Turkish "Tara'ya" keep the label whole).
TEST(LanguageReadingTest, AHintCallsAButtonByItsOwnLabel) {
  struct Case {
    const char* hint;
    const char* button;
  } cases[] = {{"WebLoadFailedHint", "WebRefresh"}, {"ManualExeEmpty", "Scan"}, {"ManualDllEmpty", "Search"}};
  std::set<std::string> skins;
  for (std::int32_t id : kLanguageIds) skins.insert(Utf8(SkinCode(id)));
  std::vector<std::string> problems;
  for (const std::string& skin : skins) {
    const auto texts = SkinTextsOf(skin);
    for (const auto& c : cases) {
      auto hint = texts.find(c.hint), button = texts.find(c.button);
      ASSERT_TRUE(hint != texts.end() && button != texts.end()) << skin << " " << c.hint;
      if (hint->second.find(button->second) == std::wstring::npos)
        problems.push_back(skin + " " + c.hint + " \"" + Utf8(hint->second) + "\" does not name " + c.button + " \"" +
                           Utf8(button->second) + "\"");
    }
  }
  ExpectNone(problems, "hints that name a button otherwise");
}

bool IsChineseCharacter(wchar_t c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

// Chinese punctuation is full width: a half-width comma, colon or question mark between Chinese
// characters is a typing slip a Chinese reader sees at once.
TEST(LanguageReadingTest, ChineseSentencesTakeFullWidthPunctuation) {
  std::vector<std::string> problems;
  std::size_t chinese_texts = 0;
  for (std::int32_t id : {936, 950}) {
    for (const Text& t : TextsOf(id)) {
      const std::wstring& s = t.value;
      chinese_texts += std::any_of(s.begin(), s.end(), IsChineseCharacter);
      for (std::size_t i = 0; i < s.size(); ++i) {
        if (std::wstring(L",:;?!").find(s[i]) == std::wstring::npos) continue;
        std::size_t before = i, after = i + 1;
        while (before > 0 && s[before - 1] == L' ') --before;
        while (after < s.size() && s[after] == L' ') ++after;
        if ((before > 0 && IsChineseCharacter(s[before - 1])) || (after < s.size() && IsChineseCharacter(s[after]))) {
          problems.push_back(t.where + ": \"" + Utf8(s) + "\"");
          break;
        }
      }
    }
  }
  EXPECT_GT(chinese_texts, 40u);
  ExpectNone(problems, "Chinese texts with half-width punctuation");
}

// The scan's total with 12345 items checked and 7 problems found, as the program fills it in
// each language: the 7 stands beside the language's word for problems, on the side where the
// language puts a count. A right-to-left language gets the found count first, so its text must
// say the problems first; one written in English order would show "7 items, 12345 problems".
TEST(LanguageReadingTest, TheScanTotalCountsTheProblemsWithTheFoundCount) {
  enum Side { kBefore, kAfter };  // where the count stands, seen from its noun
  struct Case {
    const char* code;
    const wchar_t* problems;  // the stem of the word for problems
    Side side;
  } cases[] = {
      {"en", L"problem", kBefore},  {"pt", L"problema", kBefore}, {"fr", L"problème", kBefore},
      {"ar", L"مشكل", kBefore},     {"ru", L"проблем", kAfter},   {"jp", L"問題", kBefore},
      {"cn", L"问题", kBefore},     {"tr", L"問題", kBefore},     {"se", L"problem", kBefore},
      {"id", L"masalah", kBefore},  {"th", L"ปัญหา", kAfter},     {"de", L"Problem", kBefore},
      {"es", L"problema", kBefore}, {"uk", L"проблем", kAfter},   {"cy", L"προβλ", kBefore},
      {"tk", L"sorun", kBefore},    {"il", L"בעי", kBefore},      {"ko", L"문제", kAfter},
      {"it", L"problem", kBefore},  {"nl", L"problem", kBefore},  {"pl", L"problem", kAfter},
      {"cz", L"problém", kAfter},   {"md", L"problem", kBefore},  {"hu", L"probléma", kBefore},
      {"dk", L"problem", kBefore},
  };
  std::map<std::string, const Case*> by_code;
  for (const auto& c : cases) by_code[c.code] = &c;
  const std::int32_t saved = AppInfo().LanguageId;
  std::vector<std::string> problems;
  for (std::int32_t id : kLanguageIds) {
    const std::string code = Utf8(LanguageCode(id));
    ASSERT_TRUE(by_code.count(code)) << code << ": add its word for problems to the table";
    const Case& c = *by_code[code];
    std::string error;
    const std::wstring format = UiTextsOf(code, &error)[L"ProgressTotal3"];
    ASSERT_FALSE(format.empty()) << code << ": " << error;
    AppInfo().LanguageId = id;
    const std::wstring shown = CheckedAndFoundText(format, 12345, 7);
    const std::size_t noun = shown.find(c.problems);
    std::wstring count;
    if (noun != std::wstring::npos) {
      if (c.side == kBefore) {
        std::size_t i = noun;
        while (i > 0 && !iswdigit(shown[i - 1])) --i;
        while (i > 0 && iswdigit(shown[i - 1])) count.insert(count.begin(), shown[--i]);
      } else {
        std::size_t i = noun;
        while (i < shown.size() && !iswdigit(shown[i])) ++i;
        while (i < shown.size() && iswdigit(shown[i])) count += shown[i++];
      }
    }
    if (count != L"7" || shown.find(L"12345") == std::wstring::npos)
      problems.push_back(code + ": \"" + Utf8(shown) + "\" counts " + (count.empty() ? "no" : Utf8(count)) +
                         " problems");
  }
  AppInfo().LanguageId = saved;
  ExpectNone(problems, "scan totals that count the problems with the wrong number");
}

// The found count of a finished crash or system-error category stands under "Scan complete"
// (and under "Scan paused"), so it reads as a settled total, as the list's own total does: a
// running "so far" would tell the user the finished scan goes on.
TEST(LanguageReadingTest, TheFoundCountOfAFinishedEventCategoryReadsAsTheListTotal) {
  std::vector<std::string> problems;
  for (std::int32_t id : kLanguageIds) {
    const std::string code = Utf8(LanguageCode(id));
    std::string error;
    auto texts = UiTextsOf(code, &error);
    const std::wstring found = texts[L"ProgressTotal2"], list = texts[L"ListTotal"];
    ASSERT_FALSE(found.empty() || list.empty()) << code << ": " << error;
    if (found != list) problems.push_back(code + ": \"" + Utf8(found) + "\" beside \"" + Utf8(list) + "\"");
  }
  ExpectNone(problems, "found counts of a finished scan that read otherwise than the list total");
}

// A caption names a window or a step ("Repair"), a button a command ("Repair!"): many
// languages say them differently (German "Reparatur" against "Reparieren"), so a skin text
// that a button shows is never also a label's.
TEST(SkinTextsTest, NoTextServesBothAButtonAndALabel) {
  std::map<std::string, std::set<std::string>> buttons, labels;  // key -> the skin files
  for (const auto& e : fs::directory_iterator(testsupport::SourceDir() / "res" / "skin")) {
    if (e.path().extension() != ".xml") continue;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(e.path().c_str())) << e.path();
    for (pugi::xpath_node found : doc.select_nodes("//*[@text]")) {
      pugi::xml_node node = found.node();
      const std::set<std::string> keys = testsupport::SkinTemplateKeys(node.attribute("text").as_string());
      const std::string name = node.name();
      for (const std::string& key : keys) {
        if (name == "Button") buttons[key].insert(e.path().filename().string());
        else if (name == "Label" || name == "Text") labels[key].insert(e.path().filename().string());
      }
    }
  }
  ASSERT_TRUE(buttons.count("RepairNow") && labels.count("ErrorRecords")) << "the skins' texts were not found";
  std::vector<std::string> problems;
  for (const auto& [key, files] : buttons)
    if (labels.count(key))
      problems.push_back("%{" + key + "}: a button's in " + *files.begin() + ", a label's in " + *labels[key].begin());
  ExpectNone(problems, "skin texts that serve a button and a label");
}

}  // namespace
