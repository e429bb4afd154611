/*
 * These tests check the message dialog the way the installed program shows it. The fixture loads
 * the example settings, sets a scramble constant, copies the built skin archives into the test
 * machine's skin folder, selects the English archive and installs the dialog as the message-box
 * runner. Each test queues an action with RunWhenReady and then asks for a box through the core's
 * functions. The action runs inside the dialog's modal loop, reads what the dialog shows, and
 * closes it by some route. The tests cover the icons and buttons chosen by type bits, each way of
 * answering, the HTML flag, a loose skin, language keys, a worker thread, snapshots and the case
 * with no runner.
 */
#include "ui/message_dlg.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/app_identity.h"
#include "core/language.h"
#include "core/message_box.h"
#include "platform/files/compound_file.h"
#include "platform/registry/deployment_settings.h"
#include "services/test_machine.h"
#include "uilib/test_driver.h"

namespace {

// The same constant goes into the settings and into the language sections built below, so the two
// agree.
constexpr std::uint32_t kConstant = 0x1F2E3D4C;
const wchar_t kProgramFolder[] = L"C:\\Program Files (x86)\\Ravendel";

// The program as installed: the packed skin archives of the build in its skin folder, and a
// language file.
class MessageDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(platform::LoadSettingsFile(
        (testsupport::SourceDir() / "res" / "settings.example.ini").string(), &error))
        << error;
    platform::DeploymentSettings settings = platform::Settings();
    settings.scramble_constant = kConstant;
    platform::SetSettingsForTest(settings);
    AppInfo().ProgramFolder = kProgramFolder;
    AppInfo().LanguageId = 0;
    auto skins = testsupport::BuildDir() / "skin";
    ASSERT_TRUE(std::filesystem::exists(skins / "skin_en.skin")) << "build the skins target";
    auto target = machine_.Host(std::wstring(kProgramFolder) + L"\\skin");
    std::filesystem::create_directories(target);
    // Every built archive is copied, so that UseSkin can switch to any skin code.
    for (const auto& e : std::filesystem::directory_iterator(skins))
      std::filesystem::copy_file(e.path(), target / e.path().filename());
    UseSkin(L"en");
    InstallMessageDialog();
  }
  void TearDown() override {
    SetMessageDialogRunner(nullptr);
    // Clears the archive so a later test does not read this one's skin.
    CPaintManagerUI::SetResourceZip(L"", "");
  }
  void UseSkin(const std::wstring& code) {
    CPaintManagerUI::SetSkinPath(std::wstring(kProgramFolder) + L"\\skin\\");
    CPaintManagerUI::SetResourceZip(L"skin_" + code + L".skin",
                                    platform::Settings().skin_archive_password);
  }
  void WriteLanguage(const std::wstring& code,
                     const std::vector<std::pair<std::wstring, std::wstring>>& message) {
    // The language file is a compound file with a "Message" section from the test and a fixed "UI"
    // section.
    machine_.WriteFile(std::wstring(kProgramFolder) + L"\\language\\" + code + L".dat",
                       platform::BuildCompoundFile(
                           {{L"Message", BuildLanguageSection(message, kConstant)},
                            {L"UI", BuildLanguageSection({{L"ErrFile", L"Programs"}}, kConstant)}}));
  }
  static std::filesystem::path ArtifactDir() {
    auto dir = testsupport::BuildDir() / "artifacts";
    std::filesystem::create_directories(dir);
    return dir;
  }
  testsupport::TestMachine machine_;
};

struct Seen {
  // again starts true, so the check only passes if the dialog really hid the option.
  bool info = false, error = false, warn = false, lay_no = false, again = true;
  std::wstring caption, context;
};

// Shows the dialog, reads what it shows, then does `act` in it.
int ShowAndLook(UINT type, Seen* seen, std::function<void(uilib::UiDriver&)> act,
                const std::wstring& text = L"Text", bool html = false) {
  // The action is registered before ShowMessageBox, and the reads come before act, so they show
  // the dialog as it opened.
  uilib::RunWhenReady(L"QuenlixDlg", [=](uilib::UiDriver& d) {
    seen->info = d.Visible(L"infoLogo");
    seen->error = d.Visible(L"errorLogo");
    seen->warn = d.Visible(L"warnLogo");
    seen->lay_no = d.Visible(L"layNo");
    seen->again = d.Visible(L"optNoShowAgain");
    seen->caption = d.Text(L"caption");
    seen->context = d.Text(L"context");
    act(d);
  });
  return ShowMessageBox(nullptr, text, L"Caption", type, html);
}

TEST_F(MessageDlgTest, IconAndButtonsFollowTheTypeBits) {
  struct Case {
    // Traced through OnWindowInit: 0x30 carries 0x10 and shows errorLogo; 0x50 carries 0x40 and
    // shows infoLogo; 0x3 and 0x44 keep layNo because they carry the 1 or the 4 bit; 0x2 hides it.
    UINT type;
    bool info, error, warn, two_buttons;
  } cases[] = {
      {0x0, true, false, false, false},   {0x24, false, false, true, true},
      {0x30, false, true, false, false},  {0x50, true, false, false, false},
      {0x3, true, false, false, true},    {0x2, true, false, false, false},
      {0x10, false, true, false, false},  {0x44, true, false, false, true},
  };
  for (const auto& c : cases) {
    Seen seen;
    int r = ShowAndLook(c.type, &seen, [](uilib::UiDriver& d) { d.Click(L"btnYes"); });
    EXPECT_EQ(r, IDYES) << c.type;
    EXPECT_EQ(seen.info, c.info) << c.type;
    EXPECT_EQ(seen.error, c.error) << c.type;
    EXPECT_EQ(seen.warn, c.warn) << c.type;
    EXPECT_EQ(seen.lay_no, c.two_buttons) << c.type;
    EXPECT_FALSE(seen.again);
    EXPECT_EQ(seen.caption, L"Caption");
  }
}

TEST_F(MessageDlgTest, TheOpenPathButtonAnswersYes) {
  // The skin keeps the button hidden; a box that offers a path shows it.
  for (UINT type : {0u, static_cast<UINT>(MB_YESNO)}) {
    Seen seen;
    bool present = false;
    const int r = ShowAndLook(type, &seen, [&present](uilib::UiDriver& d) {
      CControlUI* open_path = d.Find(L"btnOpenPath");
      present = open_path != nullptr;
      if (open_path) open_path->SetVisible(true);
      // If the button is missing or the click fails, closing from the frame keeps the test from
      // hanging; the result is then IDNO and the test fails.
      if (!open_path || !d.Click(L"btnOpenPath")) d.CloseFromFrame();
    });
    EXPECT_TRUE(present) << type;
    EXPECT_EQ(r, IDYES) << type;
  }
}

TEST_F(MessageDlgTest, EveryOtherWayOfClosingAnswersNo) {
  struct Case {
    const char* how;
    std::function<void(uilib::UiDriver&)> act;
  } cases[] = {
      {"no button", [](uilib::UiDriver& d) {
         // The second "btnClose" is the one in layNo.
         auto* lay = dynamic_cast<CContainerUI*>(d.Find(L"layNo"));
         ASSERT_TRUE(lay);
         // The layout's first item is that second button.
         EXPECT_TRUE(d.ClickControl(lay->GetItemAt(0)));
       }},
      {"title close box", [](uilib::UiDriver& d) { EXPECT_TRUE(d.Click(L"btnClose")); }},
      {"frame", [](uilib::UiDriver& d) { d.CloseFromFrame(); }},
      {"escape", [](uilib::UiDriver& d) { d.PressKey(VK_ESCAPE); }},
      {"return then close", [](uilib::UiDriver& d) {
         d.PressKey(VK_RETURN);  // Return does not answer
         EXPECT_TRUE(IsWindow(d.window()));
         d.CloseFromFrame();
       }},
  };
  for (const auto& c : cases) {
    Seen seen;
    // Each route answers IDNO and leaves no dialog window behind.
    EXPECT_EQ(ShowAndLook(MB_YESNO, &seen, c.act), IDNO) << c.how;
    EXPECT_FALSE(uilib::UiDriver::FindWindowOfThread(L"QuenlixDlg")) << c.how;
  }
}

TEST_F(MessageDlgTest, MarkupShowsAsTextWithoutTheHtmlFlag) {
  Seen seen;
  CLabelUI* context = nullptr;
  // Starts true, so a missing context label also fails the check.
  bool html_shown = true;
  ShowAndLook(0, &seen, [&](uilib::UiDriver& d) {
    context = dynamic_cast<CLabelUI*>(d.Find(L"context"));
    html_shown = context && context->IsShowHtml();
    d.Click(L"btnYes");
  }, L"<b>x</b>", false);
  EXPECT_EQ(seen.context, L"<b>x</b>");
  EXPECT_FALSE(html_shown);
  ShowAndLook(0, &seen, [&](uilib::UiDriver& d) {
    html_shown = dynamic_cast<CLabelUI*>(d.Find(L"context"))->IsShowHtml();
    d.Click(L"btnYes");
  }, L"<b>x</b>", true);
  EXPECT_TRUE(html_shown);
}

TEST_F(MessageDlgTest, ASkinWithoutBtnYesKeepsLayNo) {
  machine_.WriteFile(std::wstring(kProgramFolder) + L"\\alt\\dlg_message.xml",
                     "<Window size=\"200,100\"><VerticalLayout>"
                     "<HorizontalLayout name=\"layNo\"><Button name=\"btnClose\"/></HorizontalLayout>"
                     "<Label name=\"infoLogo\" visible=\"false\"/></VerticalLayout></Window>");
  // Clearing the archive makes the library read the loose files under the skin path set next.
  CPaintManagerUI::SetResourceZip(L"", "");
  CPaintManagerUI::SetSkinPath(std::wstring(kProgramFolder) + L"\\alt\\");
  Seen seen;
  EXPECT_EQ(ShowAndLook(0, &seen, [](uilib::UiDriver& d) { d.Click(L"btnClose"); }), IDNO);
  // layNo stays because the markup has no btnYes, and infoLogo becomes visible although the markup
  // hides it.
  EXPECT_TRUE(seen.lay_no);
  EXPECT_TRUE(seen.info);
}

TEST_F(MessageDlgTest, LanguageBoxesFindTheirTextsAndWorkFromAWorker) {
  WriteLanguage(L"en", {{L"Title", L"Ravendel"}, {L"HasUpdate", L"A new version is ready."}});
  Seen seen;
  uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
    seen.caption = d.Text(L"caption");
    seen.context = d.Text(L"context");
    seen.error = d.Visible(L"errorLogo");
    d.Click(L"btnYes");
  });
  // A key with no text gives an empty context. The caption still comes from the "Title" key, and
  // the box shows the error logo.
  EXPECT_EQ(ShowLanguageErrorBox(L"NoSuchKey", nullptr), IDYES);
  EXPECT_EQ(seen.caption, L"Ravendel");
  EXPECT_EQ(seen.context, L"");
  EXPECT_TRUE(seen.error);

  // A worker thread shows its box over a window of the UI thread, which keeps running.
  CMessageDlg owner_dlg(L"", L"", 0, false);
  ASSERT_TRUE(owner_dlg.Create(nullptr, L"", kDialogStyle, 0, 0, 0, 0, 0));
  std::atomic<int> answer{-1};
  std::wstring worker_text;
  platform::ThreadHandle worker([&] {
    uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
      worker_text = d.Text(L"context");
      d.Click(L"btnYes");
    });
    // The box is owned by a window of another thread, opened with the key's text from the language
    // file.
    answer = ShowStoredKeyMessageBox(StoredMessageKeys::HasUpdate, owner_dlg.GetHWND(), MB_YESNO);
  });
  EXPECT_EQ(platform::MsgWaitForThread(worker, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(answer.load(), IDYES);
  EXPECT_EQ(worker_text, L"A new version is ready.");
  // The owner is enabled again once the worker's modal box has closed.
  EXPECT_TRUE(IsWindowEnabled(owner_dlg.GetHWND()));
  DestroyWindow(owner_dlg.GetHWND());
}

// Snapshots of the dialog, kept in the build's artifacts folder for a person to look at.
TEST_F(MessageDlgTest, SnapshotsInEnglishAndRightToLeft) {
  struct Case {
    std::wstring skin;
    std::int32_t language;
    std::wstring caption, text;
    std::string file;
  } cases[] = {
      {L"en", 0, L"Ravendel", L"3 missing files were found. Do you want to repair them now?",
       "message_dlg_en.png"},
      {L"il", 1255, L"רבנדל", L"נמצאו 3 קבצים חסרים. האם לתקן אותם עכשיו?", "message_dlg_il.png"},
  };
  for (const auto& c : cases) {
    UseSkin(c.skin);
    AppInfo().LanguageId = c.language;
    std::string path = (ArtifactDir() / c.file).string();
    // A file left by an earlier run is removed first, so it cannot pass the size check.
    std::filesystem::remove(path);
    bool rtl = false;
    uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
      rtl = (GetWindowLongPtrW(d.window(), GWL_EXSTYLE) & WS_EX_RTLREADING) != 0;
      EXPECT_TRUE(d.Snapshot(path));
      d.Click(L"btnYes");
    });
    EXPECT_EQ(ShowMessageBox(nullptr, c.text, c.caption, MB_YESNO | MB_ICONQUESTION, false),
              IDYES);
    // Only the case whose language id is 1255 is expected to open with WS_EX_RTLREADING.
    EXPECT_EQ(rtl, c.language == 1255);
    // More than 2000 bytes shows that an image was actually written.
    EXPECT_GT(std::filesystem::file_size(path), 2000u) << path;
  }
}

// With no runner installed, ShowMessageBox answers 0; this test does not use the fixture.
TEST(MessageBoxNoDialogTest, NoDialogAnswersZero) {
  SetMessageDialogRunner(nullptr);
  EXPECT_EQ(ShowMessageBox(nullptr, L"t", L"c", MB_YESNO, false), 0);
}

}  // namespace
