// Every text of the skins stands out from what it is drawn on, in every state the skin gives it
// (normal, under the pointer, selected): a contrast of at least 4.5:1, or 3:1 for large text
// (bold from 18.7 px, else from 24 px), the WCAG level a reader needs.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "services/test_machine.h"

namespace {

namespace fs = std::filesystem;

// "#AARRGGBB" or "#RRGGBB" as 0xRRGGBB; an empty or unreadable text gives -1.
long Colour(const char* text) {
  std::string t = text ? text : "";
  if (!t.empty() && t[0] == '#') t.erase(0, 1);
  if (t.size() != 6 && t.size() != 8) return -1;
  char* end = nullptr;
  const unsigned long v = std::strtoul(t.c_str(), &end, 16);
  if (*end) return -1;
  return static_cast<long>(v & 0xFFFFFF);
}

double Luminance(long rgb) {
  double sum = 0;
  const double weights[] = {0.2126, 0.7152, 0.0722};
  for (int i = 0; i < 3; ++i) {
    const double c = ((rgb >> (16 - 8 * i)) & 0xFF) / 255.0;
    sum += weights[i] * (c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  }
  return sum;
}

double Contrast(long a, long b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(SkinContrastTest, TheContrastMeasureKnowsItsEnds) {
  EXPECT_NEAR(Contrast(0x000000, 0xFFFFFF), 21.0, 0.01);
  EXPECT_NEAR(Contrast(0x777777, 0x777777), 1.0, 0.01);
  EXPECT_NEAR(Contrast(0x2B2F33, 0x2D7DD2), 3.2, 0.05);  // dark grey on the skin's old blue
}

struct Font {
  int size = 13;
  bool bold = false;
};

// Where a skin's rows are drawn: on the background of the list that holds them.
const std::map<std::string, long> kRowBackgrounds = {
    {"repair_filelistitem.xml", 0xFFFFFF},     {"repair_filelistitem2.xml", 0xFFFFFF},
    {"manual_filelistitem.xml", 0xFFFFFF},     {"manual_filelistitem2.xml", 0xFFFFFF},
    {"previewlog_filelistitem.xml", 0xF7F9FB}, {"repair_listitem.xml", 0xF7F9FB},
};

bool ShowsText(const pugi::xml_node& n) {
  const std::string kind = n.name();
  if (kind != "Label" && kind != "Text" && kind != "Button" && kind != "Option" && kind != "CheckBox" &&
      kind != "Edit")
    return false;
  // A text of the skin, or a named label or button the program writes into.
  return n.attribute("text") || n.attribute("tipvalue") || ((kind == "Label" || kind == "Text") && n.attribute("name"));
}

// Every text of one skin file whose contrast is too low, in each of its states.
void CheckSkin(const fs::path& file, std::vector<std::string>* problems) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(file.c_str())) << file;
  const std::string name = file.filename().string();
  std::map<int, Font> fonts;
  for (pugi::xml_node f : doc.first_child().children("Font"))
    fonts[f.attribute("id").as_int()] = Font{f.attribute("size").as_int(13), f.attribute("bold").as_bool()};
  const long row_background = kRowBackgrounds.count(name) ? kRowBackgrounds.at(name) : 0xFFFFFF;
  struct Walk {
    const std::map<int, Font>& fonts;
    const std::string& name;
    std::vector<std::string>* problems;
    void Check(const pugi::xml_node& n, const char* state, long text, long back) const {
      if (text < 0 || back < 0) return;
      const int id = n.attribute("font") ? n.attribute("font").as_int() : -1;
      const Font font = fonts.count(id) ? fonts.at(id) : Font{};
      const bool large = font.size >= 24 || (font.bold && font.size * 3 >= 56);
      const double need = large ? 3.0 : 4.5, has = Contrast(text, back);
      if (has + 1e-9 >= need) return;
      std::ostringstream out;
      out << name << " " << (n.attribute("name") ? n.attribute("name").value() : n.name()) << " \""
          << n.attribute("text").value() << "\" " << state << ": " << std::hex << text << " on " << back << std::dec
          << " is " << std::round(has * 100) / 100 << ":1, needs " << need << ":1";
      problems->push_back(out.str());
    }
    void Visit(const pugi::xml_node& n, long back) const {
      const long own = Colour(n.attribute("bkcolor").value());
      if (own >= 0) back = own;
      if (ShowsText(n)) {
        const long text = n.attribute("textcolor") ? Colour(n.attribute("textcolor").value()) : 0x000000;
        Check(n, "normal", text, back);
        const long hot_back = n.attribute("hotbkcolor") ? Colour(n.attribute("hotbkcolor").value()) : back;
        const long hot_text = n.attribute("hottextcolor") ? Colour(n.attribute("hottextcolor").value()) : text;
        if (n.attribute("hotbkcolor") || n.attribute("hottextcolor")) Check(n, "under the pointer", hot_text, hot_back);
        if (n.attribute("selectedbkcolor") || n.attribute("selectedtextcolor")) {
          const long sel_back = n.attribute("selectedbkcolor") ? Colour(n.attribute("selectedbkcolor").value()) : back;
          const long sel_text =
              n.attribute("selectedtextcolor") ? Colour(n.attribute("selectedtextcolor").value()) : text;
          Check(n, "selected", sel_text, sel_back);
        }
      }
      for (pugi::xml_node c : n.children()) Visit(c, back);
    }
  } walk{fonts, name, problems};
  walk.Visit(doc.first_child(), row_background);
}

TEST(SkinContrastTest, EveryTextOfEverySkinStandsOutInEveryState) {
  std::vector<std::string> problems;
  int files = 0;
  for (const auto& e : fs::directory_iterator(testsupport::SourceDir() / "res" / "skin")) {
    if (e.path().extension() != ".xml") continue;
    ++files;
    CheckSkin(e.path(), &problems);
  }
  EXPECT_GT(files, 10);
  std::ostringstream shown;
  for (const auto& p : problems) shown << "\n  " << p;
  EXPECT_TRUE(problems.empty()) << problems.size() << " texts lack contrast:" << shown.str();
}

}  // namespace
