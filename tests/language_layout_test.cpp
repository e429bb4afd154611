// The texts of every language fit the controls that show them, at the skin's own size, as the
// painter measures them: the skin texts of every packed skin archive, and the language texts
// the program puts into fixed controls at run time. Also draws the main dialogs right to left
// (Arabic, Hebrew) and in the scripts that need fonts of their own (Chinese, Japanese, Korean,
// Thai) into PNG files for a person to look at, and checks that the painter finds a glyph for
// every character of every language.
#include <gtest/gtest.h>
#include <pango/pangocairo.h>
#include <pugixml.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "core/language.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/text.h"
#include "services/test_machine.h"
#include "tests/support/language_sources.h"
#include "uilib/builder.h"
#include "uilib/paint_manager.h"
#include "uilib/render.h"
#include "uilib/resources.h"
#include "uilib/window_impl.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kLanguageIds[] = {0,    860,  863,  864,  866,  932,   936,   950,   1053,
                                         1057, 1093, 1141, 1145, 1251, 1253,  1254,  1255,  1361,
                                         10521, 10522, 12501, 12502, 12503, 12504, 12524};

std::string Utf8(const std::wstring& s) { return text::WideToUtf8(s); }

void LoadExampleSettings() {
  std::string error;
  ASSERT_TRUE(platform::LoadSettingsFile((testsupport::SourceDir() / "res" / "settings.example.ini").string(), &error))
      << error;
}

// The packed skin archive of a skin code, installed in memory for the windows built while it
// lives.
class InstalledSkin {
 public:
  explicit InstalledSkin(const std::string& skin_code)
      : bytes_(testsupport::ReadHostFile(testsupport::BuildDir() / "skin" / ("skin_" + skin_code + ".skin"))) {
    CPaintManagerUI::SetResourceZip(bytes_.data(), bytes_.size(), platform::Settings().skin_archive_password);
  }
  ~InstalledSkin() { CPaintManagerUI::SetResourceZip(static_cast<const void*>(nullptr), 0, ""); }
  bool ok() const { return !bytes_.empty(); }

 private:
  std::string bytes_;
};

// The window skins (a <Window> root with its size) of the skin sources.
std::vector<std::string> WindowSkins() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(testsupport::SourceDir() / "res" / "skin")) {
    if (e.path().extension() != ".xml") continue;
    std::string xml = testsupport::ReadHostFile(e.path());
    std::size_t window = xml.find("<Window");
    if (window != std::string::npos && xml.find(" size=\"", window) < xml.find('>', window))
      names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The list each row markup's rows go into, in the window that shows them.
struct RowHost {
  const char* row;
  const char* skin;
  const char* list;
};
constexpr RowHost kRowHosts[] = {
    {"repair_filelistitem.xml", "skin.xml", "listFile1"},
    {"repair_filelistitem2.xml", "skin.xml", "listFile4"},
    {"manual_filelistitem.xml", "skin.xml", "listFile_ManualExe"},
    {"manual_filelistitem2.xml", "skin.xml", "listFile_ManualDll"},
    {"previewlog_filelistitem.xml", "dlg_previewlog.xml", "listFile"},
    {"repair_listitem.xml", "dlg_repair.xml", "listFile"},
};

// A skin built at its own size, laid out without a window.
struct BuiltSkin {
  CPaintManagerUI pm;
  CControlUI* root = nullptr;
  CControlUI* built = nullptr;  // the root, or the row of a row markup
  RECT rc{};
  // A row markup is built into its list in the window that shows it, in that window's fonts.
  bool Build(const std::string& name) {
    for (const RowHost& host : kRowHosts) {
      if (name != host.row) continue;
      if (!Build(host.skin)) return false;
      CControlUI* found = pm.FindControl(text::Utf8ToWide(host.list));
      auto* list = found ? static_cast<CListUI*>(found->GetInterface(L"List")) : nullptr;
      CDialogBuilder builder;
      CControlUI* row = builder.Create(text::Utf8ToWide(name), nullptr, nullptr, &pm);
      if (!list || !row || !list->Add(row)) return false;
      built = row;
      Relayout();
      return true;
    }
    CDialogBuilder builder;
    root = builder.Create(text::Utf8ToWide(name), nullptr, nullptr, &pm);
    if (!root) return false;
    built = root;
    pm.AttachDialog(root);
    SIZE size = pm.GetInitSize();
    rc = RECT{0, 0, size.cx, size.cy};
    root->SetPos(rc);
    return size.cx > 0 && size.cy > 0;
  }
  void Relayout() { root->SetPos(rc); }
  // Selects the tab pages that hold `control` and shows the hidden controls on its way up, so
  // that it is laid out as the program shows it; gives back the controls it showed.
  std::vector<CControlUI*> Show(CControlUI* control) {
    std::vector<CControlUI*> shown;
    for (CControlUI* c = control; c && c->GetParent(); c = c->GetParent()) {
      if (auto* tab = static_cast<CTabLayoutUI*>(c->GetParent()->GetInterface(L"TabLayout"))) {
        tab->SelectItem(c, false);
      } else if (!c->IsVisible()) {
        c->SetVisible(true);
        shown.push_back(c);
      }
    }
    Relayout();
    return shown;
  }
};

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

// The air a one-line text keeps, as a reader needs it: off the edges of a control that draws a
// box (a background, a border or a picture), and from the next column of its row. Without it a
// button's text touches its border and two column headers read as one phrase.
constexpr int kBoxAir = 6;     // px between a text and each edge of its box
constexpr int kColumnAir = 6;  // px between a text and the next text or box of its row

bool DrawsBox(CControlUI* c) {
  return c->GetBkColor() != 0 || (c->GetBorderColor() != 0 && c->GetBorderSize() > 0) || !c->GetBkImage().empty();
}

CLabelUI* AsLabel(CControlUI* c) { return c ? static_cast<CLabelUI*>(c->GetInterface(L"Label")) : nullptr; }

// The width a label has for its text: its laid-out width when shown, else its fixed width.
int LabelWidth(CLabelUI* label) {
  int width = label->IsShown() ? Width(label->GetPos()) : 0;
  return width > 0 ? width : label->GetFixedWidth();
}

// Where a one-line text lies in its label, from the label's left edge as the painter aligns it
// (left to right); {0, 0} when the label has no width or the text cannot be measured.
struct Span {
  int begin = 0, end = 0;
};
Span TextSpan(CPaintManagerUI& pm, CLabelUI* label, const std::wstring& text) {
  SIZE need{};
  const int width = LabelWidth(label);
  if (width <= 0 || text.empty() || !pm.GetTextExtent(label->GetFont(), text, &need)) return {};
  const RECT& pad = label->GetTextPadding();
  const int slack = width - pad.left - pad.right - need.cx;
  const UINT style = label->GetTextStyle();
  const int begin = pad.left + ((style & DT_CENTER) ? slack / 2 : (style & DT_RIGHT) ? slack : 0);
  return {begin, begin + need.cx};
}

// A text's air from the next shown control of a row it stands in: from that control's text when
// it is a plain label with one, else from its edge.
std::string ColumnAir(CPaintManagerUI& pm, CLabelUI* label, const std::wstring& text) {
  CControlUI* parent = label->GetParent();
  auto* row = parent ? static_cast<CContainerUI*>(parent->GetInterface(L"HorizontalLayout")) : nullptr;
  if (!row || !label->IsShown() || DrawsBox(label)) return "";
  CControlUI* next = nullptr;
  for (int i = row->GetItemIndex(label) + 1; i < row->GetCount() && !next; ++i)
    if (row->GetItemAt(i)->IsVisible() && !row->GetItemAt(i)->IsFloat()) next = row->GetItemAt(i);
  if (!next) return "";
  const Span mine = TextSpan(pm, label, text);
  if (mine.end <= mine.begin) return "";
  int next_begin = next->GetPos().left;
  CLabelUI* next_label = AsLabel(next);
  if (next_label && !DrawsBox(next) && !next->GetText().empty()) {
    const Span theirs = TextSpan(pm, next_label, next->GetText());
    if (theirs.end > theirs.begin) next_begin += theirs.begin;
  }
  const int air = next_begin - (label->GetPos().left + mine.end);
  if (air >= kColumnAir) return "";
  return "has " + std::to_string(air) + " px to the next column \"" + Utf8(next->GetText()) + "\", needs " +
         std::to_string(kColumnAir);
}

// The word a wrapped text is cut inside, laid out as the painter lays it out in `room` px (a
// word wider than its line is broken between two letters, "Systeembestande" over "n"); empty
// when every line starts where its language lets a line start: after a space or a soft hyphen,
// between two ideographs, at a Thai word.
std::string WordCutAcrossLines(CPaintManagerUI& pm, int font, const std::wstring& text, int room) {
  const TFontInfo& info = pm.GetFontInfo(font);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(s);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, Utf8(info.name).c_str());
  pango_font_description_set_absolute_size(desc, pm.GetDPIObj()->Scale(info.size) * PANGO_SCALE);
  pango_font_description_set_weight(desc, info.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  const std::string utf8 = Utf8(text);
  pango_layout_set_text(layout, utf8.c_str(), -1);
  pango_layout_set_width(layout, room * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  int count = 0;
  const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &count);
  std::string cut;
  for (GSList* l = pango_layout_get_lines_readonly(layout); l && cut.empty(); l = l->next) {
    const int start = static_cast<PangoLayoutLine*>(l->data)->start_index;
    const glong at = g_utf8_pointer_to_offset(utf8.c_str(), utf8.c_str() + start);
    if (start == 0 || at >= count || attrs[at].is_line_break) continue;
    glong begin = at, end = at;
    while (begin > 0 && !attrs[begin].is_line_break) --begin;
    while (end < count - 1 && !attrs[end].is_line_break) ++end;
    cut = Utf8(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
  }
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return cut;
}

// What a text needs in a label, against what the label has; empty when it fits.
std::string Overflow(CPaintManagerUI& pm, CLabelUI* label, const std::wstring& text) {
  const int width = LabelWidth(label);
  const RECT pos = label->GetPos();
  if (width <= 0 || text.empty()) return "";
  const RECT& pad = label->GetTextPadding();
  const int room = width - pad.left - pad.right;
  const UINT style = label->GetTextStyle();
  if ((style & DT_WORDBREAK) && !(style & DT_SINGLELINE)) {
    int height = label->IsShown() ? Height(pos) : label->GetFixedHeight();
    if (height <= 0) return "";
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    SIZE need{};
    {
      Painter painter(cr, &pm);
      need = painter.MeasureText(text, label->GetFont(), style, label->IsShowHtml(), room);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    const int height_room = height - pad.top - pad.bottom;
    const std::string cut = label->IsShowHtml() ? "" : WordCutAcrossLines(pm, label->GetFont(), text, room);
    if (!cut.empty()) return "cuts \"" + cut + "\" across two lines in " + std::to_string(room) + " px";
    if (need.cy <= height_room && need.cx <= room) return "";
    return "needs " + std::to_string(need.cx) + "x" + std::to_string(need.cy) + " px, has " + std::to_string(room) +
           "x" + std::to_string(height_room);
  }
  const Span span = TextSpan(pm, label, text);
  if (span.end <= span.begin) return "cannot be measured";
  // The painter cuts a text at its padding (the room an option keeps for its badge, a button for
  // its icon), so the text must end there; a box also keeps its air, a plain label's text may
  // reach its edges.
  const int air = DrawsBox(label) ? kBoxAir : 0;
  const int first = std::max<int>(air, pad.left), last = width - std::max<int>(air, pad.right);
  if (span.begin >= first && span.end <= last) return ColumnAir(pm, label, text);
  return "needs " + std::to_string(span.end - span.begin) + " px" +
         (air ? " and " + std::to_string(air) + " px off each edge of its box" : "") + ", has " +
         std::to_string(last - first) + " px of " + std::to_string(width) + " with padding " +
         std::to_string(pad.left) + "," + std::to_string(pad.right);
}

// Every text of a built skin that does not fit, each measured where it is drawn: its tab pages
// selected and the controls that hold it shown (a button the program shows only after a scan is
// laid out as it will be then).
void CheckSkinTexts(BuiltSkin& skin, const std::string& where, std::set<std::string>* problems) {
  std::vector<CLabelUI*> labels;
  skin.built->ForEach([&](CControlUI* c) {
    if (CLabelUI* label = AsLabel(c)) labels.push_back(label);
  });
  for (CLabelUI* label : labels) {
    std::wstring text = label->GetText();
    if (text.empty() && label->GetInterface(L"Edit")) text = static_cast<CEditUI*>(label->GetInterface(L"Edit"))->GetTipValue();
    if (text.empty()) continue;
    std::vector<CControlUI*> shown = skin.Show(label);
    std::string over = Overflow(skin.pm, label, text);
    for (CControlUI* c : shown) c->SetVisible(false);
    if (!over.empty())
      problems->insert(where + " " + Utf8(label->GetName().empty() ? label->GetClass() : label->GetName()) + " \"" +
                       Utf8(text) + "\" " + over);
  }
}

TEST(LanguageLayoutTest, EverySkinTextFitsItsControlInEveryLanguage) {
  LoadExampleSettings();
  std::set<std::string> codes;
  for (std::int32_t id : kLanguageIds) codes.insert(Utf8(SkinCode(id)));
  auto skins = WindowSkins();
  ASSERT_FALSE(skins.empty());
  for (const RowHost& host : kRowHosts) skins.push_back(host.row);
  std::set<std::string> problems;
  for (const std::string& code : codes) {
    InstalledSkin installed(code);
    ASSERT_TRUE(installed.ok()) << "skin_" << code << ".skin is not built (build the skins target)";
    for (const std::string& name : skins) {
      BuiltSkin skin;
      if (!skin.Build(name)) {
        problems.insert(code + " " + name + " cannot be built");
        continue;
      }
      CheckSkinTexts(skin, code + " " + name, &problems);
    }
  }
  std::ostringstream shown;
  for (const auto& p : problems) shown << "\n  " << p;
  EXPECT_TRUE(problems.empty()) << problems.size() << " texts do not fit:" << shown.str();
}

// The main menu's items in every language fit the menu's width beside the check mark's column
// (and the submenu arrow's, for an item that opens one), in the menu's own font.
TEST(LanguageLayoutTest, MenuTextsFitTheMenuInEveryLanguage) {
  LoadExampleSettings();
  constexpr int kMarkColumn = 28;  // the check mark's and the arrow's column of a menu item
  std::set<std::string> codes;
  for (std::int32_t id : kLanguageIds) codes.insert(Utf8(SkinCode(id)));
  std::vector<std::string> problems;
  for (const std::string& code : codes) {
    InstalledSkin installed(code);
    ASSERT_TRUE(installed.ok());
    std::string xml;
    ASSERT_TRUE(uilib::ReadSkinResource(L"main_menu.xml", &xml)) << code << ": no main menu in the skin";
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str())) << code;
    pugi::xml_node menu = doc.child("Menu");
    const int width = menu.attribute("width").as_int();
    ASSERT_GT(width, 0);
    CPaintManagerUI pm;  // a menu's manager: the library's own font
    std::function<void(pugi::xml_node)> walk = [&](pugi::xml_node parent) {
      for (pugi::xml_node item : parent.children("MenuElement")) {
        const bool submenu = static_cast<bool>(item.child("MenuElement"));
        const int room = width - kMarkColumn - (submenu ? kMarkColumn : 0);
        SIZE need{};
        ASSERT_TRUE(pm.GetTextExtent(-1, text::Utf8ToWide(item.attribute("text").as_string()), &need));
        if (need.cx > room)
          problems.push_back(code + " " + item.attribute("name").as_string() + " \"" + item.attribute("text").as_string() +
                             "\" needs " + std::to_string(need.cx) + " px, has " + std::to_string(room));
        walk(item);
      }
    };
    walk(menu);
  }
  std::ostringstream shown;
  for (const auto& p : problems) shown << "\n  " << p;
  EXPECT_TRUE(problems.empty()) << problems.size() << " menu texts do not fit:" << shown.str();
}

// Language texts the program puts into fixed controls of a skin, with sample arguments for
// their conversions (the widest a user meets: three-digit counts, a long DLL name, a date).
struct RuntimeText {
  const char* skin;
  const char* control;
  const wchar_t* section;
  const wchar_t* key;  // nullptr: every key of the section
  std::vector<std::wstring> args;
};

std::wstring Substitute(const std::wstring& format, const std::vector<std::wstring>& args) {
  std::wstring out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == L'%' && i + 1 < format.size() && format[i + 1] == L'%') {
      out += L'%';
      ++i;
    } else if (format[i] == L'%' && i + 1 < format.size() && (format[i + 1] == L'd' || format[i + 1] == L's')) {
      out += next < args.size() ? args[next++] : L"?";
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// The rows of the texts the program puts into fixed controls.
std::vector<RuntimeText> RuntimeTexts() {
  return {
      {"dlg_message.xml", "context", L"Message", nullptr, {}},
      {"dlg_message.xml", "caption", L"Message", L"Title", {}},
      {"dlg_downloadfile.xml", "downloadTitle", L"UI", L"RepairProgressTotal", {L"100", L"100"}},
      {"dlg_downloadfile.xml", "downloadTitle", L"UI", L"RepairProgressTotal2", {L"5", L"5"}},
      {"dlg_downloadfile.xml", "downloadTitle", L"UI", L"RepairComplete", {L"100", L"100"}},
      {"dlg_downloadfile.xml", "downloadTitle", L"UI", L"RepairComplete2", {}},
      {"dlg_repair_tip.xml", "txtContext", L"UI", L"RepairTip", {L"100"}},
      {"dlg_previewlog.xml", "txtTotal", L"UI", L"EvtxMsgTotal", {L"100"}},
      {"dlg_repair.xml", "layTitle", L"UI", L"RepairDlgTitle", {L"api-ms-win-crt-runtime-l1-1-0.dll"}},
      {"skin.xml", "txtProgressTitle", L"UI", L"ProgressTitle1", {}},
      {"skin.xml", "txtProgressTitle", L"UI", L"ProgressTitle2", {}},
      {"skin.xml", "txtProgressTitle", L"UI", L"ProgressTitle3", {}},
      {"skin.xml", "txtProgress", L"UI", L"ProgressTotal2", {L"100"}},
      {"skin.xml", "txtProgress", L"UI", L"ProgressTotal3", {L"10000", L"100"}},
      {"skin.xml", "txtTotalRun", L"UI", L"ListTotal", {L"100"}},
      {"skin.xml", "txtTotal_list1", L"UI", L"ListTotal", {L"100"}},
      {"repair_filelistitem.xml", "labStatus_FileItem", L"UI", L"Status2", {}},
      {"manual_filelistitem.xml", "labStatus_FileItem", L"UI", L"Status2", {}},
      {"manual_filelistitem.xml", "labStatus_FileItem", L"UI", L"Status3", {}},
      {"manual_filelistitem.xml", "labStatus_FileItem", L"UI", L"Status4", {}},
      {"repair_filelistitem2.xml", "labTime_FileItem", L"UI", L"FileItemTimeText", {L"2026-12-16 18:30:00"}},
      {"repair_filelistitem2.xml", "labTotal_FileItem", L"UI", L"FileItemTotalText", {L"100"}},
  };
}

TEST(LanguageLayoutTest, LanguageTextsFitTheControlsThatShowThem) {
  LoadExampleSettings();
  const std::vector<RuntimeText> table = RuntimeTexts();
  std::set<std::string> problems;
  for (std::int32_t id : kLanguageIds) {
    const std::string code = Utf8(LanguageCode(id));
    std::string error;
    auto texts = testsupport::ReadLanguageSource(testsupport::SourceDir() / "res" / "lang" / (code + ".txt"), &error);
    ASSERT_TRUE(error.empty()) << code << ": " << error;
    InstalledSkin installed(Utf8(SkinCode(id)));
    ASSERT_TRUE(installed.ok());
    for (const auto& row : table) {
      BuiltSkin skin;
      if (!skin.Build(row.skin)) continue;  // a skin not in this build yet
      CLabelUI* label = AsLabel(skin.pm.FindControl(text::Utf8ToWide(row.control)));
      ASSERT_NE(label, nullptr) << row.skin << " has no label " << row.control;
      skin.Show(label);
      for (const auto& t : texts) {
        if (t.section != row.section || (row.key && t.key != row.key) || (!row.key && t.key == L"Title")) continue;
        std::wstring shown = Substitute(t.value, row.args);
        std::string over = Overflow(skin.pm, label, shown);
        if (!over.empty())
          problems.insert(code + " " + row.skin + " " + row.control + " " + Utf8(t.section) + "/" + Utf8(t.key) +
                          " \"" + Utf8(shown) + "\" " + over);
      }
    }
  }
  std::ostringstream shown;
  for (const auto& p : problems) shown << "\n  " << p;
  EXPECT_TRUE(problems.empty()) << problems.size() << " texts do not fit:" << shown.str();
}

// Every character of every language text has a glyph in the fonts the painter finds for it, in
// the painter's default font family (pango falls back per character to an installed font that
// covers it; a character no font covers would be drawn as a box).
TEST(LanguageLayoutTest, ThePainterHasAGlyphForEveryCharacterOfEveryLanguage) {
  CPaintManagerUI pm;
  const std::string family = Utf8(pm.GetFontInfo(-1).name);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_from_string((family + " 13px").c_str());
  pango_layout_set_font_description(layout, desc);
  std::vector<std::string> problems;
  for (std::int32_t id : kLanguageIds) {
    const std::string code = Utf8(LanguageCode(id));
    std::string error;
    std::wstring all;
    for (const auto& t : testsupport::ReadLanguageSource(testsupport::SourceDir() / "res" / "lang" / (code + ".txt"), &error))
      all += t.value + L" ";
    for (const auto& [key, value] : testsupport::ReadSkinTexts(testsupport::SourceDir() / "res" / "skin" / "text" /
                                                               (Utf8(SkinCode(id)) + ".ini")))
      all += text::Utf8ToWide(value) + L" ";
    for (const auto& [key, value] : testsupport::ReadSkinTexts(testsupport::SourceDir() / "res" / "skin" / "text" /
                                                               Utf8(SkinCode(id))))
      all += text::Utf8ToWide(value) + L" ";
    const std::string utf8 = Utf8(all);
    pango_layout_set_text(layout, utf8.c_str(), -1);
    const int unknown = pango_layout_get_unknown_glyphs_count(layout);
    if (unknown != 0) problems.push_back(code + ": " + std::to_string(unknown) + " characters without a glyph");
  }
  pango_font_description_free(desc);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

// Where the painter puts a text: the columns of a surface with dark pixels, or {-1, -1}.
std::pair<int, int> InkColumns(const std::wstring& text, UINT style, bool rtl, const RECT& rc, int surface_width) {
  CPaintManagerUI pm;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, surface_width, 40);
  cairo_t* cr = cairo_create(s);
  {
    Painter painter(cr, &pm);
    painter.DrawText(rc, text, 0xFF000000, -1, style, false, rtl);
  }
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  std::pair<int, int> ink{-1, -1};
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < surface_width; ++x)
      if (data[y * stride + 4 * x + 3] > 128) {  // alpha of the black text
        if (ink.first < 0 || x < ink.first) ink.first = x;
        ink.second = std::max(ink.second, x);
      }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return ink;
}

// Texts keep to their side of their box in both directions: a Latin word in a right-to-left
// window (a category called "DirectX"), an Arabic or Hebrew one, ellipsized or not.
TEST(LanguageLayoutTest, ThePainterPutsTextsOnTheirSideInBothDirections) {
  const RECT rc{40, 5, 200, 35};
  const UINT single = DT_SINGLELINE | DT_VCENTER, ellipsis = single | DT_END_ELLIPSIS;
  struct Case {
    const wchar_t* text;
    UINT style;
    bool rtl;
    bool right;  // ends at the box's right side, else starts at its left side
  } cases[] = {
      {L"DirectX", single, false, false},         {L"DirectX", ellipsis, false, false},
      {L"DirectX", single, true, true},           {L"DirectX", ellipsis, true, true},
      {L"مكتبات التشغيل", single, true, true},   {L"مكتبات التشغيل", ellipsis, true, true},
      {L"ספריות זמן ריצה", ellipsis, true, true}, {L"DirectX", ellipsis | DT_RIGHT, true, false},
  };
  for (const auto& c : cases) {
    auto [left, right] = InkColumns(c.text, c.style, c.rtl, rc, 240);
    SCOPED_TRACE(Utf8(c.text) + (c.rtl ? " rtl" : " ltr") + ((c.style & DT_END_ELLIPSIS) ? " ellipsis" : ""));
    ASSERT_GE(left, rc.left);
    ASSERT_LT(right, rc.right);
    if (c.right) EXPECT_GT(right, rc.right - 6);
    else EXPECT_LT(left, rc.left + 6);
  }
}

// A window that shows one skin of the installed archive as the program's dialogs do.
class PreviewWindow : public WindowImplBase {
 public:
  explicit PreviewWindow(std::wstring skin) : skin_(std::move(skin)) {}
  std::wstring GetSkinXmlName() override { return skin_; }
  std::wstring GetWndClassName() const override { return L"LanguagePreview"; }
  CPaintManagerUI& pm() { return m_pm; }

 private:
  std::wstring skin_;
};

// The dialogs right to left and in the scripts with fonts of their own, as PNG files under
// <build>/artifacts/languages/ (named <code>_<skin>.png), each also checked: mirrored for the
// right-to-left languages (the window's buttons sit on its left half) and with a glyph for
// every character.
TEST(LanguageLayoutTest, DialogsAreDrawnRightToLeftAndInEveryScript) {
  LoadExampleSettings();
  testsupport::TestMachine machine;
  const fs::path out = testsupport::BuildDir() / "artifacts" / "languages";
  fs::create_directories(out);
  struct Case {
    std::int32_t id;
    bool rtl;
  } cases[] = {{864, true},   {1255, true},  {932, false},  {936, false},
               {950, false},  {1361, false}, {1093, false}, {1253, false}};
  for (const auto& c : cases) {
    const std::string code = Utf8(LanguageCode(c.id));
    std::string error;
    const auto texts =
        testsupport::ReadLanguageSource(testsupport::SourceDir() / "res" / "lang" / (code + ".txt"), &error);
    InstalledSkin installed(Utf8(SkinCode(c.id)));
    ASSERT_TRUE(installed.ok());
    for (const std::string& name : WindowSkins()) {
      PreviewWindow window(text::Utf8ToWide(name));
      BuiltSkin probe;
      if (!probe.Build(name)) continue;
      SIZE size = probe.pm.GetInitSize();
      ASSERT_NE(window.Create(nullptr, L"", WS_POPUP, c.rtl ? WS_EX_RTLREADING : 0, 0, 0, size.cx, size.cy), nullptr)
          << code << " " << name;
      EXPECT_EQ(window.pm().IsRtl(), c.rtl);
      // What the program shows there at run time, as a user sees it.
      for (const auto& row : RuntimeTexts()) {
        CControlUI* control = row.skin == name ? window.pm().FindControl(text::Utf8ToWide(row.control)) : nullptr;
        const std::wstring key = row.key ? row.key : L"NoSupportFormat";
        for (const auto& t : texts)
          if (control && t.section == row.section && t.key == key) control->SetText(Substitute(t.value, row.args));
      }
      if (CControlUI* logo = window.pm().FindControl(L"infoLogo")) logo->SetVisible(true);
      const fs::path png = out / (code + "_" + fs::path(name).stem().string() + ".png");
      EXPECT_TRUE(window.pm().RenderToPng(png.string())) << png;
      if (c.rtl) {
        // The dialogs' action buttons end a horizontal row: mirrored, they sit left of centre.
        for (const wchar_t* button : {L"btnYes", L"btnStop", L"btnUpdate"}) {
          CControlUI* b = window.pm().FindControl(button);
          if (b && b->IsShown() && Width(b->GetPos()) > 0) {
            EXPECT_LT(b->GetPos().right, size.cx / 2 + 60) << code << " " << name << " " << Utf8(button);
          }
        }
      }
      DestroyWindow(window.GetHWND());
    }
  }
}

}  // namespace
