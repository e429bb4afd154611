// The main window's commands outside the scans: the title bar, the main menu's items, the update
// flow, the export of the run log, the network-lost notice of the configuration fetch, and what
// the window frees when it goes.
#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/app_config.h"
#include "core/endpoint_table.h"
#include "core/server_config.h"
#include "core/update.h"
#include "platform/files/compound_file.h"
#include "platform/files/win_file.h"
#include "platform/process/process.h"
#include "platform/shell/file_dialog.h"
#include "platform/shell/shell.h"
#include "platform/text/text.h"
#include "services/code_signing.h"
#include "services/config_service_peer.h"
#include "services/peer_server.h"
#include "services/stats_peers.h"
#include "tests/support/versioned_pe.h"
#include "ui/main_frame_test_fixture.h"
#include "ui/message_dlg.h"
#include "ui/update_dlg.h"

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

// The update flows of the window against the update host peer, with an update checker of the
// test's own (its end starts a setup taken for the end).
class MainFrameUpdateTest : public MainFrameCommandsTest {
 protected:
  void SetUp() override {
    MainFrameCommandsTest::SetUp();
    if (HasFatalFailure()) return;
    SHSetValueString(HKEY_CURRENT_USER, L"Software\\Quenlix", L"SoftwareVersion", L"1.0.5.7");
    peer_ = std::make_unique<testsupport::UpdateServicesPeer>(machine_);
    ASSERT_TRUE(peer_->ok()) << peer_->Output();
    SetupEndpoints();
    update_ = std::make_unique<CUpdate>();
    ::InstallUpdate(update_.get());
  }
  void TearDown() override {
    CloseFrame();
    EndUpdate();
    MainFrameCommandsTest::TearDown();
  }
  // Ends the update checker as the program's end does.
  void EndUpdate() {
    if (!update_) return;
    EXPECT_TRUE(update_->StopCheck(30000));
    ::InstallUpdate(nullptr);
    update_.reset();
  }
  // The answer to a GET of `path` waits until Release().
  void Hold(const std::string& path) {
    hold_ = peer_->dir() / "hold";
    std::filesystem::remove(hold_);
    std::filesystem::remove(hold_.string() + ".held");
    peer_->SetConfig(R"({"hold_paths": {")" + path + R"(": )" + testsupport::JsonText(hold_.string()) + "}}");
  }
  bool Held() const { return std::filesystem::exists(hold_.string() + ".held"); }
  void Release() const { std::ofstream(hold_).put('x'); }
  int Requests(const std::string& path) const { return peer_->RequestsFor(path); }

  std::unique_ptr<testsupport::UpdateServicesPeer> peer_;
  std::unique_ptr<CUpdate> update_;
  std::filesystem::path hold_;
};

constexpr char kNewVersionPath[] = "/ravendel/update/newversion.htm";

TEST_F(MainFrameUpdateTest, TheMenusUpdateCheckIsAnsweredByItsOwnResult) {
  struct Case {
    const char* what;
    const char* announcement;  // nullptr: no file
    bool slow;                 // the answer comes after 20 s
    bool offered;              // the update dialog opens (else "NotUpdate")
  } cases[] = {
      {"a new version at once", "version=<#2.0.1.0#>", false, true},
      {"a new version after 20 s", "version=<#2.0.1.0#>", true, true},
      {"the running version", "version=<#1.0.5.7#>", false, false},
      {"no announcement", nullptr, false, false},
  };
  ASSERT_TRUE(OpenFrame());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.clear();
    if (c.announcement) {
      peer_->Put("ravendel/update/newversion.htm", c.announcement);
    } else {
      peer_->Remove("ravendel/update/newversion.htm");
    }
    if (c.slow) {
      Hold(kNewVersionPath);
    } else {
      peer_->SetConfig("{}");
    }
    const int asked = Requests(kNewVersionPath);
    bool offered = false;
    std::wstring shown_version;
    if (c.offered) {
      uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
        offered = true;
        shown_version = d.Text(L"newVersion");
        d.Click(L"btnLaterReminder");
      });
    }
    MenuClick(L"menuUpdate");
    if (c.slow) {
      ASSERT_TRUE(PumpUntil([&] { return Held(); }));
      // However long the host takes, the window paints on and no silence counts as an answer.
      clock_.AdvanceMs(20000);
      for (int i = 0; i < 20; ++i) uilib::UiDriver::Pump();
      EXPECT_TRUE(boxes.empty());
      EXPECT_FALSE(offered);
      // A second click while the question runs is answered.
      MenuClick(L"menuUpdate");
      EXPECT_EQ(BoxTexts(), std::vector<std::wstring>{Msg(L"Updating")});
      boxes.clear();
      Release();
    }
    ASSERT_TRUE(PumpUntil([&] { return offered || !boxes.empty(); }));
    for (int i = 0; i < 5; ++i) uilib::UiDriver::Pump();
    if (c.offered) {
      EXPECT_TRUE(offered);
      EXPECT_TRUE(boxes.empty());
      // The dialog shows the version the check found, without asking the host again.
      EXPECT_NE(shown_version.find(L"2.0.1.0"), std::wstring::npos) << shown_version;
      EXPECT_EQ(Requests(kNewVersionPath), asked + 1);
    } else {
      EXPECT_EQ(BoxTexts(), std::vector<std::wstring>{Msg(L"NotUpdate")});
    }
    EXPECT_TRUE(IsWindow(hwnd));
  }
}

TEST_F(MainFrameUpdateTest, TheMenuWhileTheDailyCheckRunsAnswersUpdating) {
  ASSERT_TRUE(OpenFrame());
  SHDeleteValueW(HKEY_CURRENT_USER, L"Software\\Quenlix", L"UpdateDay");
  Hold("/ravendel/cd.cab");
  ASSERT_TRUE(update_->StartCheck(hwnd));
  ASSERT_TRUE(PumpUntil([&] { return Held(); }));
  MenuClick(L"menuUpdate");
  EXPECT_EQ(BoxTexts(), std::vector<std::wstring>{Msg(L"Updating")});
  Release();
  EXPECT_TRUE(update_->StopCheck(30000));
  EXPECT_EQ(Requests(kNewVersionPath), 0);  // the menu asked nothing of its own
}

TEST_F(MainFrameUpdateTest, TheEndWaitsForTheMenusQuestionWithinItsBound) {
  ASSERT_TRUE(OpenFrame());
  Hold(kNewVersionPath);
  MenuClick(L"menuUpdate");
  ASSERT_TRUE(PumpUntil([&] { return Held(); }));
  // The update checker knows the question runs: the end waits for it, within its bound.
  EXPECT_FALSE(update_->StopCheck(0));
  CloseFrame();  // the window goes first; the answer then finds nobody
  Release();
  EXPECT_TRUE(update_->StopCheck(30000));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(MainFrameUpdateTest, AnAcceptedUpdateClosesTheWindowOnlyWithTheSetupInPlace) {
  const std::string signed_setup = testsupport::SignedVersionedDll(machine_, "2,0,0,0");
  peer_->Put("ravendel/update/RavendelSetup.exe", signed_setup);
  testsupport::RecordingRunner runner(machine_);
  const std::wstring setup = std::wstring(dialog_test::kAppDataFolder) + L"\\" + kSetupFileName;
  enum class Round { kKept, kGone, kSwapped };
  for (const Round round : {Round::kKept, Round::kGone, Round::kSwapped}) {
    SCOPED_TRACE(round == Round::kKept   ? "setup kept"
                 : round == Round::kGone ? "setup gone before the window looks"
                                         : "setup swapped by another process before the window looks");
    // Every round starts from an empty queue: an end left over from the last round would end
    // this round's dialog and answer its waits at once.
    MSG quit;
    ASSERT_FALSE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
    if (!update_) {
      update_ = std::make_unique<CUpdate>();
      ::InstallUpdate(update_.get());
    }
    platform::ClearLaunchedProcesses();
    ASSERT_TRUE(OpenFrame());
    bool offered = false;
    uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
      offered = true;
      EXPECT_TRUE(d.Click(L"btnUpdate"));
      if (round == Round::kKept) return;
      // The setup changes after the dialog was told it arrived and before the window looks.
      EXPECT_TRUE(dialog_test::WaitUntilQueued(d.window(), WM_SETUP_DOWNLOADED));
      if (round == Round::kGone) {
        EXPECT_TRUE(DeleteFileW(setup));
      } else {
        testsupport::ReplaceFromAnotherProcess(machine_.Host(setup), testsupport::MarkerWritingReplacement());
      }
    });
    SendMessageW(hwnd, WM_UPDATE_READY, 0, 0);  // an announced update, no dialog open
    EXPECT_TRUE(offered);
    if (round != Round::kGone) {
      ASSERT_TRUE(PumpUntil([&] { return !IsWindow(hwnd); }));
    } else {
      for (int i = 0; i < 20; ++i) uilib::UiDriver::Pump();
      EXPECT_TRUE(IsWindow(hwnd));
    }
    // Takes the end the window posted on its way out with it.
    CloseFrame();
    // The setup runs at the end only when the window took it for the end, and only as checked.
    EndUpdate();
    const auto launches = platform::LaunchedProcesses();
    ASSERT_EQ(launches.size(), round == Round::kKept ? 1u : 0u);
    if (round == Round::kKept) {
      EXPECT_EQ(launches[0].application, setup);
      EXPECT_TRUE(launches[0].started);
    }
  }
  // The kept round's setup ran as checked; the replacement never ran.
  for (int i = 0; i < 3000 && runner.Runs() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(runner.Runs(), 1);
  EXPECT_EQ(runner.LastRan(), signed_setup);
  EXPECT_FALSE(runner.UnsignedRan());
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
