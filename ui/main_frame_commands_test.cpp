// The main window's commands outside the scans: the title bar, the main menu's items, the update
// flow, the export of the run log, the network-lost notice of the configuration fetch, and what
// the window frees when it goes.
#include <gtest/gtest.h>

#include <cwchar>

#include "core/app_config.h"
#include "core/endpoint_table.h"
#include "core/server_config.h"
#include "core/update.h"
#include "platform/compound_file.h"
#include "platform/file_dialog.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "tests/support/config_service_peer.h"
#include "ui/main_frame_test_fixture.h"
#include "ui/message_dlg.h"

namespace main_frame_test {
namespace {

class MainFrameCommandsTest : public MainFrameTest {
 protected:
  void SetUp() override {
    MainFrameTest::SetUp();
    if (HasFatalFailure()) return;
    platform::ClearFileDialogs();
    platform::ClearShellExecuteCalls();
  }

  // The menu window's click record for an item, as the library allocates it.
  void MenuClick(const wchar_t* name, const wchar_t* user_data = L"") {
    auto* record = new MenuCmd;
    std::wcsncpy(record->szName, name, 255);
    std::wcsncpy(record->szUserData, user_data, 1023);
    SendMessageW(hwnd, WM_MENUCLICK, reinterpret_cast<WPARAM>(record), 0);
  }
};

TEST_F(MainFrameCommandsTest, ACaptionDoubleClickDoesNotMaximiseButTheButtonsDo) {
  ASSERT_TRUE(OpenFrame());
  RECT before, after;
  GetWindowRect(hwnd, &before);
  SendMessageW(hwnd, WM_SYSCOMMAND, 0xF032, 0);
  GetWindowRect(hwnd, &after);
  EXPECT_EQ(after.right - after.left, before.right - before.left);
  EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);

  frame->CheckDlgButton(L"optAll", true, false);
  driver->Find(L"btnMax")->SetVisible(true);
  ASSERT_TRUE(driver->Click(L"btnMax"));
  EXPECT_FALSE(driver->Visible(L"btnMax"));
  EXPECT_TRUE(driver->Visible(L"btnRestore"));
  GetWindowRect(hwnd, &after);
  EXPECT_GT(after.right - after.left, before.right - before.left);
  ASSERT_TRUE(driver->Click(L"btnRestore"));
  EXPECT_TRUE(driver->Visible(L"btnMax"));
  EXPECT_FALSE(driver->Visible(L"btnRestore"));
}

TEST_F(MainFrameCommandsTest, ExportOfTheRunLog) {
  ASSERT_TRUE(OpenFrame());
  WriteLog(L"a line to export");
  const std::wstring folder = L"C:\\Out\\" + Ui(L"LogFile");
  ASSERT_FALSE(Ui(L"LogFile").empty());

  // Cancelled: nothing.
  platform::QueueFileDialogCancel();
  MenuClick(L"menuExportLog");
  EXPECT_TRUE(platform::ShellExecuteCalls().empty());

  // Copied into "<folder>\<LogFile>//LOG_<ticks>.dat", then the folder opens.
  platform::QueueFileDialogAnswer(L"C:\\Out");
  const DWORD ticks = GetTickCount();
  MenuClick(L"menuExportLog");
  const std::string copied = machine_.ReadFile(folder + L"\\LOG_" + std::to_wstring(ticks) + L".dat");
  EXPECT_NE(copied.find("a line to export"), std::string::npos);
  ASSERT_EQ(platform::ShellExecuteCalls().size(), 1u);
  EXPECT_EQ(platform::ShellExecuteCalls()[0].file, L"Explorer.exe");
  EXPECT_EQ(platform::ShellExecuteCalls()[0].parameters, folder);
  EXPECT_TRUE(boxes.empty());

  // A copy that fails is reported, and no folder opens.
  platform::ClearShellExecuteCalls();
  SetLogFilePath(std::wstring(dialog_test::kAppDataFolder) + L"\\gone.dat");
  platform::QueueFileDialogAnswer(L"C:\\Out");
  MenuClick(L"menuExportLog");
  EXPECT_EQ(BoxTexts(), std::vector<std::wstring>{Msg(L"ExportLogFailed")});
  EXPECT_TRUE(platform::ShellExecuteCalls().empty());
}

TEST_F(MainFrameCommandsTest, MenuItemsReachTheirCommands) {
  ASSERT_TRUE(OpenFrame());
  MenuClick(L"menuOpenDX");
  ASSERT_EQ(platform::ShellExecuteCalls().size(), 1u);
  EXPECT_EQ(platform::ShellExecuteCalls()[0].file, L"dxdiag.exe");
  EXPECT_EQ(platform::ShellExecuteCalls()[0].verb, L"open");
  // A language item, its user data in capitals, asks about the restart.
  answers = {IDNO};
  MenuClick(L"menuDE", L"MENULANG");
  EXPECT_EQ(BoxTexts(), std::vector<std::wstring>{Msg(L"RestartApp")});
  EXPECT_TRUE(IsWindow(hwnd));
  // Unknown items do nothing.
  MenuClick(L"menuNothing");
  EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(MainFrameCommandsTest, TheMenuOpensWithTheLanguageInForceMarked) {
  ASSERT_TRUE(OpenFrame());
  ASSERT_TRUE(driver->Click(L"btnMenu"));
  ASSERT_NE(frame->menuWnd, nullptr);
  auto* mark = static_cast<MenuItemInfo*>(frame->menuCheckMap.Find(L"menuEn"));
  ASSERT_NE(mark, nullptr);
  EXPECT_TRUE(mark->bChecked);
  CMenuWnd::DestroyMenu();
  uilib::UiDriver::Pump();
}

TEST_F(MainFrameCommandsTest, TheMenusUpdateCheckAnswersOnceWithoutHoldingTheWindow) {
  ASSERT_TRUE(OpenFrame());
  MenuClick(L"menuUpdate");
  // The question runs on a worker; the bound runs on the program's clock.
  clock_.AdvanceMs(kUpdateCheckLimitMs);
  ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); }));
  for (int i = 0; i < 50; ++i) uilib::UiDriver::Pump();
  EXPECT_EQ(BoxTexts(), std::vector<std::wstring>{Msg(L"NotUpdate")});
}

TEST_F(MainFrameCommandsTest, AnAnnouncedUpdateWaitsWhileADialogIsOpenAndComesAtClose) {
  ASSERT_TRUE(OpenFrame());
  // A dialog of the program is open: the news waits.
  uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
    SendMessageW(hwnd, WM_UPDATE_READY, 0, 0);
    d.Click(L"btnYes");
  });
  InstallMessageDialog();
  ShowLanguageMessageBox(L"NotUpdate", hwnd, MB_ICONINFORMATION);
  SetMessageDialogRunner([this](const MessageDialogRequest& r) {
    boxes.push_back(r);
    return IDYES;
  });
  EXPECT_TRUE(frame->updatePending);
  // The close button shows the update dialog instead of closing; declined, the window stays.
  bool offered = false;
  uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
    offered = d.Exists(L"btnLaterReminder");
    d.Click(L"btnLaterReminder");
  });
  ASSERT_TRUE(driver->Click(L"btnClose"));
  EXPECT_TRUE(offered);
  EXPECT_FALSE(frame->updatePending);
  EXPECT_TRUE(IsWindow(hwnd));
  // The next close closes.
  ASSERT_TRUE(driver->Click(L"btnClose"));
  ASSERT_TRUE(PumpUntil([&] { return !IsWindow(hwnd); }));
  frame = nullptr;
}

TEST_F(MainFrameCommandsTest, AFailedConfigurationFetchShowsNetworkLostOnTheWindowsThread) {
  testsupport::ConfigServicePeer peer;
  ASSERT_TRUE(peer.ok());
  machine_.WriteFile(L"C:\\Windows\\System32\\drivers\\etc\\hosts",
                     std::string("127.0.0.1 ") + testsupport::ConfigServicePeer::kHost + "\r\n");
  platform::DeploymentSettings s = platform::Settings();
  s.primary_service_host = text::Utf8ToWide(peer.HostSetting());
  s.ca_bundle = peer.ca().string();
  s.sign_query_key = testsupport::ConfigServicePeer::kSignKey;
  platform::SetSettingsForTest(s);
  SetupEndpoints();
  peer.SetAnswer("config", "<html>maintenance</html>", 503);
  ASSERT_TRUE(OpenFrame());
  const DWORD ui_thread = GetCurrentThreadId();
  DWORD box_thread = 0;
  SetMessageDialogRunner([&](const MessageDialogRequest& r) {
    boxes.push_back(r);
    box_thread = GetCurrentThreadId();
    return IDOK;
  });
  CAppConfig config;
  platform::ThreadHandle fetch([&config] { config.FetchServerConfig(); });
  ASSERT_TRUE(fetch.Valid());
  ASSERT_EQ(fetch.Wait(30000), WAIT_OBJECT_0) << peer.Output();
  ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); })) << peer.Output();
  EXPECT_EQ(BoxTexts(), std::vector<std::wstring>{Msg(L"ErrNetworkLost")});
  EXPECT_EQ(box_thread, ui_thread);
  EXPECT_EQ(boxes[0].owner, hwnd);
  // Once the window is gone, a failure is silent.
  CloseFrame();
  boxes.clear();
  EXPECT_FALSE(config.FetchServerConfig());
  uilib::UiDriver::Pump();
  EXPECT_TRUE(boxes.empty());
}

TEST_F(MainFrameCommandsTest, RecordsStillQueuedWhenTheWindowGoesAreFreed) {
  ASSERT_TRUE(OpenFrame());
  for (int i = 0; i < 3; ++i) {
    auto* m = new ScanProgressMsg;
    m->title = L"queued";
    ASSERT_TRUE(PostMessageW(hwnd, WM_SCAN_PROGRESS, reinterpret_cast<WPARAM>(m), 0));
  }
  auto* record = new MenuCmd;
  ASSERT_TRUE(PostMessageW(hwnd, WM_MENUCLICK, reinterpret_cast<WPARAM>(record), 0));
  // Destroyed before its queue is read: the sanitizer build reports any record left behind.
  DestroyWindow(hwnd);
  hwnd = nullptr;
  frame = nullptr;
  EXPECT_EQ(MainFramePtr, nullptr);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE) && m.message != WM_QUIT) EXPECT_NE(m.message, WM_SCAN_PROGRESS);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));  // the window's end still ends the loop
}

TEST_F(MainFrameCommandsTest, TheSkinManagerReloadsTextsIntoTheWindowOnlyWhileItLives) {
  ASSERT_TRUE(OpenFrame());
  IReloadControlText* reload = CSkinManager::GetSkinManager()->GetTextReloadInterface();
  ASSERT_EQ(reload, static_cast<IReloadControlText*>(frame));
  reload->ReloadControlText(L"txtProduct", L"Reloaded", 0);
  EXPECT_EQ(driver->Text(L"txtProduct"), L"Reloaded");
  CloseFrame();
  EXPECT_EQ(CSkinManager::GetSkinManager()->GetTextReloadInterface(), nullptr);
}

TEST_F(MainFrameCommandsTest, ALogFolderNameThatIsNotABareNameStaysInTheChosenFolder) {
  // A language file whose folder name would climb out of the chosen folder.
  const std::string ui = BuildLanguageSection({{L"LogFile", L"..\\..\\Windows"}}, platform::Settings().scramble_constant);
  machine_.WriteFile(std::wstring(dialog_test::kProgramFolder) + L"\\language\\en.dat",
                     platform::BuildCompoundFile({{L"UI", ui}}));
  ASSERT_TRUE(OpenFrame());
  WriteLog(L"kept inside");
  platform::QueueFileDialogAnswer(L"C:\\Out");
  MenuClick(L"menuExportLog");
  ASSERT_EQ(platform::ShellExecuteCalls().size(), 1u);
  EXPECT_EQ(platform::ShellExecuteCalls()[0].parameters, L"C:\\Out\\Logs");
  EXPECT_TRUE(std::filesystem::exists(machine_.Host(L"C:\\Out\\Logs")));
}

}  // namespace
}  // namespace main_frame_test
