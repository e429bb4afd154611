// The add-file dialog on the UI library, headless, with the build's skins and language files.
#include "ui/add_file_dlg.h"

#include <gtest/gtest.h>

#include "core/language.h"
#include "ui/dialog_exit_ways.h"
#include "ui/installed_program_test_fixture.h"

namespace {

using DialogTest = dialog_test::InstalledProgramTest;
using dialog_test::ScreenPath;

TEST(AddedDllNameTest, DllIsAppendedWhereItLacksAndOnlyBareNamesPass) {
  const std::wstring long_name(252, L'a');
  struct Case {
    std::wstring typed, kept;
  } cases[] = {
      {L"msvcr100", L"msvcr100.dll"},
      {L"D3DX9_43.DLL", L"D3DX9_43.DLL"},
      {L"x.DlL", L"x.DlL"},
      {L".dll", L".dll.dll"},  // four characters are not a name with an extension
      {L"a.dl", L"a.dl.dll"},
      {L"zlib.dll.bak", L"zlib.dll.bak.dll"},
      {L"", L""},
      {L"..", L""},
      {L"..\\evil", L""},
      {L"sub/x.dll", L""},
      {L"C:x.dll", L""},
      {L"C:\\Windows\\System32\\x.dll", L""},
      {L"bad\x01name", L""},
      {long_name, L""},                  // 256 characters with the extension
      {long_name.substr(1) + L".dll", long_name.substr(1) + L".dll"},  // 255
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeAddedDllName(c.typed), c.kept) << c.typed.size();
}

class AddFileDlgTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    SetMessageDialogRunner([this](const MessageDialogRequest& r) {
      boxes_.push_back(r);
      return IDOK;
    });
  }
  std::vector<MessageDialogRequest> boxes_;
};

TEST_F(AddFileDlgTest, TypedNamesAreTakenOrRefusedWithTheDialogLeftOpen) {
  struct Case {
    std::wstring typed;  // empty: nothing typed
    bool refused;
    std::wstring entered;
  } cases[] = {
      {L"msvcr100", false, L"msvcr100.dll"},
      {L"D3DX9_43.DLL", false, L"D3DX9_43.DLL"},
      {L"", true, L""},
      {L"..\\..\\Windows\\win.ini", true, L""},
  };
  for (const auto& c : cases) {
    boxes_.clear();
    bool open_after_yes = false;
    uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
      if (!c.typed.empty()) { EXPECT_TRUE(d.Type(L"editFile", c.typed)); }
      EXPECT_TRUE(d.Click(L"btnYes"));
      uilib::UiDriver::Pump();
      open_after_yes = IsWindow(d.window());
      if (open_after_yes) { EXPECT_TRUE(d.Click(L"btnClose")); }
    });
    EXPECT_EQ(ShowAddFileDialog(nullptr), c.entered) << c.typed;
    EXPECT_EQ(open_after_yes, c.refused) << c.typed;
    if (c.refused) {
      ASSERT_EQ(boxes_.size(), 1u) << c.typed;
      EXPECT_EQ(boxes_[0].text, LoadLanguageString(L"EmptyRepairDll", L"Message"));
      EXPECT_FALSE(boxes_[0].text.empty());
      EXPECT_EQ(boxes_[0].type & MB_ICONERROR, static_cast<UINT>(MB_ICONERROR));
      EXPECT_NE(boxes_[0].owner, nullptr);  // over the dialog
    } else {
      EXPECT_TRUE(boxes_.empty()) << c.typed;
    }
  }
}

TEST_F(AddFileDlgTest, ARefusedNameCanBeCorrected) {
  uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
    EXPECT_TRUE(d.Click(L"btnYes"));
    uilib::UiDriver::Pump();
    EXPECT_TRUE(d.Type(L"editFile", L"xinput1_3"));
    EXPECT_TRUE(d.Click(L"btnYes"));
  });
  EXPECT_EQ(ShowAddFileDialog(nullptr), L"xinput1_3.dll");
  EXPECT_EQ(boxes_.size(), 1u);
}

TEST_F(AddFileDlgTest, ClosingWithoutYesKeepsNoName) {
  for (const auto& way : dialog_test::WaysOutWithoutAnswer()) {
    uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
      EXPECT_TRUE(d.Type(L"editFile", L"typed.dll"));
      way.leave(d);
    });
    EXPECT_EQ(ShowAddFileDialog(nullptr), L"") << way.name;
  }
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(AddFileDlgTest, SnapshotsInEnglishAndHebrew) {
  for (std::int32_t language : {0, 1255}) {
    UseLanguage(language);
    for (bool typed : {false, true}) {
      const std::string path = ScreenPath(std::string("dlg_addfile_") + (typed ? "typed_" : "") +
                                          (language ? "il" : "en"));
      std::filesystem::remove(path);
      uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
        if (typed) { EXPECT_TRUE(d.Type(L"editFile", L"msvcp140")); }
        EXPECT_TRUE(d.Snapshot(path));
        d.Click(L"btnClose");
      });
      ShowAddFileDialog(nullptr);
      EXPECT_GT(std::filesystem::file_size(path), 2000u) << path;
    }
  }
}

}  // namespace
