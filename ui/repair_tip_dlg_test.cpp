// The repair tip on the UI library, headless, with the build's skins and language files.
#include "ui/repair_tip_dlg.h"

#include <gtest/gtest.h>

#include "core/language.h"
#include "platform/files/compound_file.h"
#include "ui/dialog_exit_ways.h"
#include "ui/installed_program_test_fixture.h"

namespace {

using DialogTest = dialog_test::InstalledProgramTest;
using dialog_test::ScreenPath;

class RepairTipDlgTest : public DialogTest {};

TEST_F(RepairTipDlgTest, TheAnswerFollowsHowTheDialogClosed) {
  struct Case {
    std::string how;
    std::function<void(uilib::UiDriver&)> act;
    bool repair;
  };
  std::vector<Case> cases{{"btnYes", [](uilib::UiDriver& d) { EXPECT_TRUE(d.Click(L"btnYes")); }, true}};
  for (const auto& way : dialog_test::WaysOutWithoutAnswer()) cases.push_back({way.name, way.leave, false});
  for (const auto& c : cases) {
    std::wstring text;
    DWORD ex_style = 1;
    uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
      text = d.Text(L"txtContext");
      ex_style = static_cast<DWORD>(GetWindowLongPtrW(d.window(), GWL_EXSTYLE));
      c.act(d);
    });
    EXPECT_EQ(ShowRepairTip(3, nullptr), c.repair) << c.how;
    EXPECT_EQ(text, L"We found 3 problems on your computer. Repair them now?") << c.how;
    EXPECT_EQ(ex_style & WS_EX_RTLREADING, 0u) << c.how;
  }
}

TEST_F(RepairTipDlgTest, ResultStartsAtNoAndOtherControlsChangeNothing) {
  auto* dlg = new CRepairTipDlg(7);
  EXPECT_EQ(dlg->result, IDNO);
  EXPECT_EQ(dlg->problemCount, 7);
  ASSERT_TRUE(dlg->Create(nullptr, L"", kDialogStyle, 0, 0, 0, 0, 0));
  bool still_open = false;
  uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
    // A click on the text is no answer.
    d.ClickControl(d.Find(L"txtContext"));
    uilib::UiDriver::Pump();
    still_open = IsWindow(d.window());
    EXPECT_TRUE(d.Click(L"btnYes"));
  });
  dlg->ShowModal();
  EXPECT_TRUE(still_open);
  EXPECT_EQ(dlg->result, IDYES);
  delete dlg;
}

// The text is a format from the language file: conversions the count cannot fill are printed as
// they stand, never fed another argument.
TEST_F(RepairTipDlgTest, ALanguageTextThatDoesNotFitTheCountIsPrintedLiterally) {
  struct Case {
    std::wstring format, shown;
  } cases[] = {
      {L"%d problems", L"5 problems"},
      {L"%s problems", L"%s problems"},
      {L"%d of %d problems", L"5 of %d problems"},
      {L"No count", L"No count"},
  };
  for (const auto& c : cases) {
    machine_.WriteFile(GetLanguageFilePath(),
                       platform::BuildCompoundFile(
                           {{L"UI", BuildLanguageSection({{L"RepairTip", c.format}}, platform::Settings().scramble_constant)}}));
    std::wstring text;
    uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
      text = d.Text(L"txtContext");
      d.Click(L"btnClose");
    });
    EXPECT_FALSE(ShowRepairTip(5, nullptr));
    EXPECT_EQ(text, c.shown) << c.format;
  }
}

TEST_F(RepairTipDlgTest, SnapshotsInEnglishAndHebrew) {
  for (std::int32_t language : {0, 1255}) {
    UseLanguage(language);
    const std::string path = ScreenPath(language ? "dlg_repair_tip_il" : "dlg_repair_tip_en");
    std::filesystem::remove(path);
    std::wstring text;
    uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
      text = d.Text(L"txtContext");
      EXPECT_TRUE(d.Snapshot(path));
      d.Click(L"btnYes");
    });
    EXPECT_TRUE(ShowRepairTip(12, nullptr));
    EXPECT_NE(text.find(L"12"), std::wstring::npos) << language;
    EXPECT_GT(std::filesystem::file_size(path), 2000u) << path;
  }
}

}  // namespace
