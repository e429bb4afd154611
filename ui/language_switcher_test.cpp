// The language switch of the main menu and the language texts on controls, headless.
#include "ui/language_switcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>

#include "core/app_config.h"
#include "core/oem_settings.h"
#include "core/restart_flag.h"
#include "platform/registry/ini_file.h"
#include "ui/installed_program_test_fixture.h"
#include "uilib/controls.h"
#include "uilib/menu.h"

namespace {

using dialog_test::kAppDataFolder;
using dialog_test::kProgramFolder;

// The 24 language item names of the menu; CheckAll marks each of them, so a test can see which
// marks UpdateMenuChecks or OnLanguageCommand clears afterwards.
const wchar_t* const kAllItems[] = {
    L"menuTR", L"menuJP", L"menuES", L"menuDE", L"menuKO", L"menuFR", L"menuEn", L"menuAR",
    L"menuRU", L"menuPT", L"menuID", L"menuIT", L"menuNL", L"menuPL", L"menuCZ", L"menuMD",
    L"menuTK", L"menuIL", L"menuCY", L"menuDK", L"menuSE", L"menuHU", L"menuTH", L"menuUK"};

// Each test runs on an installed-program fixture with its config loaded, a hidden popup as the
// main window, menu marks collected in checks_, and every question dialog recorded in boxes_ and
// answered with answer_.
class LanguageSwitcherTest : public dialog_test::InstalledProgramTest {
 protected:
  void SetUp() override {
    InstalledProgramTest::SetUp();
    AppConfig().Load();
    RestartFlag = false;
    // Routes the marks set through CMenuWnd into checks_, so Checked can read them without a real
    // menu; TearDown detaches it before checks_ goes away.
    CMenuWnd::GetGlobalContextMenuObserver().SetMenuCheckInfo(&checks_);
    WNDCLASSEXW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"LanguageSwitchMain";
    // The class is never unregistered, so from the second test on this call fails; the result is
    // ignored because CreateWindowExW still finds the class.
    RegisterClassExW(&wc);
    // The window is never shown; the tests use its handle as the owner of dialogs and as the
    // target of the posted WM_CLOSE.
    main_ = CreateWindowExW(0, L"LanguageSwitchMain", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                            nullptr, nullptr);
    ASSERT_NE(main_, nullptr);
    switcher_.Attach(main_);
    // Every message dialog is recorded instead of shown, and answered with answer_, which starts
    // as IDNO.
    SetMessageDialogRunner([this](const MessageDialogRequest& r) {
      boxes_.push_back(r);
      return answer_;
    });
  }
  void TearDown() override {
    CMenuWnd::GetGlobalContextMenuObserver().SetMenuCheckInfo(nullptr);
    DestroyWindow(main_);
    // Reset again, so a test that set the flag leaves no restart behind for the next one.
    RestartFlag = false;
    InstalledProgramTest::TearDown();
  }

  // The items whose check mark is set.
  std::set<std::wstring> Checked() const {
    std::set<std::wstring> out;
    for (const std::wstring& key : checks_.Keys()) {
      // checks_ maps item names to MenuItemInfo pointers; an item whose mark was cleared is still
      // a key, so only bChecked decides whether it counts.
      if (static_cast<MenuItemInfo*>(checks_.Find(key))->bChecked) out.insert(key);
    }
    return out;
  }
  void CheckAll() {
    for (const wchar_t* item : kAllItems) CMenuWnd::SetMenuItemInfoW(item, true);
  }
  bool CloseQueued() {
    MSG msg;
    // PM_REMOVE takes the queued WM_CLOSE off the queue, so a second call in the same test gives
    // false unless another close was posted.
    return PeekMessageW(&msg, main_, WM_CLOSE, WM_CLOSE, PM_REMOVE) != FALSE;
  }
  std::wstring UserConfig() const { return std::wstring(kAppDataFolder) + L"\\Config.ini"; }
  std::wstring OemIni() const { return std::wstring(kProgramFolder) + L"\\oem.ini"; }

  CStdStringPtrMap checks_;
  HWND main_ = nullptr;
  CLanguageSwitcher switcher_;
  std::vector<MessageDialogRequest> boxes_;
  int answer_ = IDNO;
};

TEST_F(LanguageSwitcherTest, TwentyFourItemsEachWithItsLanguage) {
  std::set<std::wstring> names;
  std::set<std::int32_t> languages;
  for (const LanguageMenuItem& item : kLanguageMenuItems) {
    names.insert(item.name);
    languages.insert(item.languageId);
    // Every language of an item reads back from its stored LCID as itself.
    EXPECT_EQ(LanguageIdFromStoredLcid(StoredLcidOfLanguage(item.languageId)), item.languageId) << item.name;
  }
  EXPECT_EQ(names, std::set<std::wstring>(std::begin(kAllItems), std::end(kAllItems)));
  // 24 distinct language numbers for 24 distinct names mean no two items share a language.
  EXPECT_EQ(languages.size(), 24u);

  struct Case {
    const wchar_t* item;
    bool listed;
    std::int32_t language;
  };
  // Names match without case ("MENUil", "menuen"), but not with a trailing space or as a prefix;
  // on a miss the output keeps the caller's -1.
  const Case cases[] = {{L"menuIL", true, 1255}, {L"MENUil", true, 1255}, {L"menuen", true, 0},
                        {L"menuUK", true, 1251}, {L"menuTH", true, 1093}, {L"menuCN", false, -1},
                        {L"menuIL ", false, -1}, {L"menuI", false, -1},   {L"", false, -1}};
  for (const Case& c : cases) {
    std::int32_t language = -1;
    EXPECT_EQ(LanguageOfMenuItem(c.item, &language), c.listed) << c.item;
    EXPECT_EQ(language, c.language) << c.item;
  }
}

TEST_F(LanguageSwitcherTest, MenuChecksClearAllTwentyFourAndMarkTheLanguageInForce) {
  struct Case {
    std::int32_t language;
    const wchar_t* checked;
  };
  const Case cases[] = {{0, L"menuEn"},      {1255, L"menuIL"}, {1093, L"menuTH"}, {1251, L"menuUK"},
                        {12524, L"menuDK"},  {864, L"menuAR"},  {936, L"menuEn"}};  // 936 has no item
  for (const Case& c : cases) {
    AppInfo().LanguageId = c.language;
    // Every item is marked first, so a single remaining mark proves UpdateMenuChecks cleared the
    // rest, and a map size of 24 shows it touched all the items and added none.
    CheckAll();
    switcher_.UpdateMenuChecks();
    EXPECT_EQ(Checked(), std::set<std::wstring>{c.checked}) << c.language;
    EXPECT_EQ(checks_.GetSize(), 24);
  }
}

TEST_F(LanguageSwitcherTest, ItemOfTheLanguageInForceOrUnknownItemDoesNothing) {
  UseLanguage(1255);
  // The language in force in another case, an unknown item and a non-language item each return
  // before any question, so no dialog, flag, close or stored setting follows.
  for (const wchar_t* item : {L"menuIL", L"menuil", L"menuXX", L"menuAbout"}) {
    switcher_.OnLanguageCommand(item);
  }
  EXPECT_TRUE(boxes_.empty());
  EXPECT_FALSE(RestartFlag);
  EXPECT_FALSE(CloseQueued());
  EXPECT_EQ(machine_.ReadFile(UserConfig()), "");
  // A map size of 0 shows that not even the menu marks were touched.
  EXPECT_EQ(checks_.GetSize(), 0);
}

TEST_F(LanguageSwitcherTest, AnswerNoChangesNothingAndLeavesOnlyTheLanguageInForceChecked) {
  struct Case {
    std::int32_t language;
    const wchar_t* clicked;
    std::set<std::wstring> checked;
  };
  const Case cases[] = {{0, L"menuIL", {L"menuEn"}},
                        {1255, L"menuEn", {L"menuIL"}},
                        {936, L"menuEn", {}}};  // a language without an item: nothing stays checked
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    UseLanguage(c.language);
    boxes_.clear();
    // With every item marked beforehand, answering no must leave exactly the mark of the language
    // in force; the 936 case shows this restore, unlike UpdateMenuChecks, does not fall back to
    // menuEn.
    CheckAll();
    switcher_.OnLanguageCommand(c.clicked);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(Checked(), c.checked);
    EXPECT_FALSE(RestartFlag);
    EXPECT_FALSE(CloseQueued());
    EXPECT_EQ(machine_.ReadFile(UserConfig()), "");
    EXPECT_EQ(machine_.ReadFile(OemIni()), "");
  }
}

TEST_F(LanguageSwitcherTest, AnswerYesStoresTheLanguageAndClosesForTheRestart) {
  struct Case {
    std::int32_t from;
    const wchar_t* clicked;
    UINT lcid;
  };
  // Each case starts from one language and clicks another item; the last value is what both the
  // user Config.ini and oem.ini must hold afterwards.
  const Case cases[] = {{0, L"menuIL", 1037}, {936, L"menuEn", 1033}, {1255, L"menuDK", 12524},
                        {0, L"menuAR", 9217}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lcid);
    UseLanguage(c.from);
    RestartFlag = false;
    boxes_.clear();
    answer_ = IDYES;
    switcher_.OnLanguageCommand(c.clicked);
    ASSERT_EQ(boxes_.size(), 1u);
    // The restart question is owned by the main window and takes its text and caption from the
    // language strings.
    EXPECT_EQ(boxes_[0].owner, main_);
    EXPECT_EQ(boxes_[0].type, 68u);
    EXPECT_EQ(boxes_[0].text, LoadLanguageString(L"RestartApp", L"Message"));
    EXPECT_EQ(boxes_[0].caption, LoadLanguageString(L"Title", L"Message"));
    EXPECT_FALSE(boxes_[0].text.empty());
    EXPECT_EQ(GetPrivateProfileIntW(L"Setting", L"LCID", 0, UserConfig()), c.lcid);
    EXPECT_EQ(GetPrivateProfileIntW(L"LANG", L"LCID", 0, OemIni()), c.lcid);
    EXPECT_TRUE(RestartFlag);
    EXPECT_TRUE(CloseQueued());
    EXPECT_EQ(AppInfo().LanguageId, c.from);  // this run keeps its language
    // What the next start reads.
    AppConfig().LoadLanguage();
    // Loading the stored language gives what the restarted program would use: the language of the
    // clicked item's stored LCID.
    EXPECT_EQ(AppInfo().LanguageId, LanguageIdFromStoredLcid(static_cast<std::int32_t>(c.lcid)));
  }
}

TEST_F(LanguageSwitcherTest, FailedStoreIsReportedAndNoRestartFollows) {
  // The user Config.ini cannot be written (a folder stands where the file goes).
  std::filesystem::create_directories(machine_.Host(UserConfig()));
  answer_ = IDYES;
  CheckAll();
  switcher_.OnLanguageCommand(L"menuIL");
  // Two dialogs are recorded: the restart question at index 0 and the failure report at index 1.
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1].owner, main_);
  EXPECT_EQ(boxes_[1].type & MB_ICONERROR, static_cast<UINT>(MB_ICONERROR));
  EXPECT_EQ(boxes_[1].text, LoadLanguageString(L"LanguageNotSaved", L"Message"));
  EXPECT_FALSE(boxes_[1].text.empty());
  EXPECT_FALSE(RestartFlag);
  EXPECT_FALSE(CloseQueued());
  // Of the 24 marks set by CheckAll, only the mark of the language in force survives the failed
  // store.
  EXPECT_EQ(Checked(), std::set<std::wstring>{L"menuEn"});
}

TEST_F(LanguageSwitcherTest, ControlTextsByKind) {
  struct Case {
    const char* what;
    std::function<CControlUI*()> make;
    int kind;
    std::wstring value;
    std::function<bool(CControlUI*)> holds;
  };
  auto button = [] { return static_cast<CControlUI*>(new CButtonUI); };
  auto label = [] { return static_cast<CControlUI*>(new CLabelUI); };
  auto edit = [] { return static_cast<CControlUI*>(new CEditUI); };
  auto header = [] { return static_cast<CControlUI*>(new CListHeaderItemUI); };
  auto as_button = [](CControlUI* c) { return static_cast<CButtonUI*>(c); };
  // Each case builds a fresh control, applies one kind and checks the property that kind sets;
  // cases where the control cannot take the kind, or the kind is outside 0 to 9, check that
  // nothing changed.
  const Case cases[] = {
      {"text", label, 0, L"Scan", [](CControlUI* c) { return c->GetText() == L"Scan"; }},
      {"tooltip", button, 1, L"Tip", [](CControlUI* c) { return c->GetToolTip() == L"Tip" && c->GetText().empty(); }},
      {"hint of an edit", edit, 2, L"Name", [](CControlUI* c) { return static_cast<CEditUI*>(c)->GetTipValue() == L"Name"; }},
      {"hint of a label", label, 2, L"Name", [](CControlUI* c) { return c->GetText().empty() && c->GetToolTip().empty(); }},
      {"pos", label, 3, L"1,2,30,40", [](CControlUI* c) {
         const RECT r = c->GetFloatPos();
         // The pos "1,2,30,40" sets the float rectangle and also the fixed width, 30 - 1 = 29.
         return r.left == 1 && r.top == 2 && r.right == 30 && r.bottom == 40 && c->GetFixedWidth() == 29;
       }},
      {"width", label, 4, L"120", [](CControlUI* c) { return c->GetFixedWidth() == 120; }},
      {"width with a unit", label, 4, L"80px", [](CControlUI* c) { return c->GetFixedWidth() == 80; }},
      {"width not a number", label, 4, L"wide", [](CControlUI* c) { return c->GetFixedWidth() == 0; }},
      {"height", label, 5, L"33", [](CControlUI* c) { return c->GetFixedHeight() == 33; }},
      {"normal image", button, 6, L"a.png", [=](CControlUI* c) { return as_button(c)->GetNormalImage() == L"a.png"; }},
      {"hot image", button, 7, L"h.png", [=](CControlUI* c) { return as_button(c)->GetHotImage() == L"h.png"; }},
      {"hot image of a header", header, 7, L"h.png", [=](CControlUI* c) { return as_button(c)->GetHotImage() == L"h.png"; }},
      {"pushed image", button, 8, L"p.png", [=](CControlUI* c) { return as_button(c)->GetPushedImage() == L"p.png"; }},
      {"disabled image", button, 9, L"d.png", [=](CControlUI* c) { return as_button(c)->GetDisabledImage() == L"d.png"; }},
      {"image of a label", label, 6, L"a.png", [](CControlUI* c) { return c->GetBkImage().empty() && c->GetText().empty(); }},
      {"kind 10", button, 10, L"x", [=](CControlUI* c) {
         // Kind 10 lies past the last image kind, so the button keeps empty text, tooltip and
         // normal image.
         return c->GetText().empty() && c->GetToolTip().empty() && as_button(c)->GetNormalImage().empty();
       }},
      {"kind -1", label, -1, L"x", [](CControlUI* c) { return c->GetText().empty(); }},
  };
  for (const Case& c : cases) {
    // The test owns each control, and the unique_ptr deletes it after its check.
    std::unique_ptr<CControlUI> control(c.make());
    switcher_.ApplyControlText(control.get(), c.value, c.kind);
    EXPECT_TRUE(c.holds(control.get())) << c.what;
  }
  // Without a main window, nothing; a null control is no fault.
  CLanguageSwitcher detached;
  std::unique_ptr<CControlUI> control(label());
  detached.ApplyControlText(control.get(), L"Scan", 0);
  // The detached switcher has no main window, so the label's text stays empty.
  EXPECT_TRUE(control->GetText().empty());
  switcher_.ApplyControlText(nullptr, L"Scan", 0);
}

}  // namespace
