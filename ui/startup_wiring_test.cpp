// Start-up with the user interface's wiring, as the program's entry sets it, with a plain main
// window: the DPI, the skin's absence, RunApp's ways to the main window and past it, and the
// end after the window's loop. The statistics and update peers are real.
#include "ui/startup_wiring.h"

#include <gtest/gtest.h>

#include <string>

#include "core/app_config.h"
#include "core/app_identity.h"
#include "core/curl_downloader.h"
#include "core/endpoint_table.h"
#include "core/language.h"
#include "core/startup_test_fixture.h"
#include "core/statistics.h"
#include "core/update.h"
#include "platform/files/compound_file.h"
#include "platform/files/win_file.h"
#include "platform/machine/machine.h"
#include "platform/registry/deployment_settings.h"
#include "platform/process/process.h"
#include "services/code_signing.h"
#include "tests/support/versioned_pe.h"
#include "services/stats_peers.h"
#include "uilib/paint_manager.h"
#include "uilib/window_impl.h"

namespace {

using startup_test::AppDataFile;
using startup_test::kProgramFolder;
using startup_test::ProgramFile;
using testsupport::UpdateServicesPeer;

// The main window as the factory makes it: a plain window of the main class that records how it
// was created and closes itself as soon as the loop runs.
class TestFrame : public CWindowWnd {
 public:
  static inline int made = 0;
  static inline DWORD ex_style = 0;
  static inline std::wstring title;
  static inline bool close_at_once = true;  // false: stands for a copy that keeps running

 protected:
  std::wstring GetWndClassName() const override { return L"QuenlixWndClass"; }
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override {
    if (msg == WM_CREATE) {
      ex_style = static_cast<DWORD>(GetWindowLongPtrW(GetHWND(), GWL_EXSTYLE));
      title = GetWindowTextString(GetHWND());
      if (close_at_once) PostMessageW(GetHWND(), WM_CLOSE, 0, 0);
    }
    if (msg == WM_DESTROY && close_at_once) PostQuitMessage(0);
    return CWindowWnd::HandleMessage(msg, wparam, lparam);
  }
  void OnFinalMessage(HWND) override { delete this; }
};

class StartupTest : public startup_test::StartupFixture {
 protected:
  void SetUp() override {
    StartupFixture::SetUp();
    TestFrame::made = 0;
    TestFrame::ex_style = 0xFFFFFFFF;
    saved_dpi_ = CPaintManagerUI::GetAllDPI();
    StartupWiring wiring = UiStartupWiring([] {
      ++TestFrame::made;
      return static_cast<CWindowWnd*>(new TestFrame);
    });
    // The shadow class is registered once per process, and its own test owns that.
    wiring.register_shadow_class = nullptr;
    SetStartupWiring(std::move(wiring));
  }
  void TearDown() override {
    StartupFixture::TearDown();
    // The library's state is process-wide: the other tests of this binary start from defaults.
    CPaintManagerUI::SetResourceZip(L"", "");
    CPaintManagerUI::SetAllDPI(saved_dpi_);
  }

 private:
  int saved_dpi_ = 96;
};

TEST_F(StartupTest, DpiLevelIsSetForEveryWindow) {
  machine_.SetIni("Display", "Dpi", "150");
  StartProgram(nullptr);
  EXPECT_EQ(CPaintManagerUI::GetAllDPI(), 144);
}

TEST_F(StartupTest, MissingSkinShowsSkinLostAndMakesNoWindow) {
  // The language file is still read for the box's text.
  machine_.WriteFile(ProgramFile(L"language\\en.dat"),
                     platform::BuildCompoundFile({{L"UI", BuildLanguageSection({{L"SkinLost", L"The look is gone"}},
                                                                               platform::Settings().scramble_constant)}}));
  StartProgram(nullptr);
  EXPECT_EQ(RunApp(L"", 1), 0);
  const auto boxes = platform::SystemMessageBoxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().text, L"The look is gone");
  EXPECT_EQ(boxes.back().caption, L"Error");
  EXPECT_EQ(boxes.back().type, MB_ICONINFORMATION);
  EXPECT_EQ(TestFrame::made, 0);
}

TEST_F(StartupTest, MainWindowFollowsTheLanguageDirection) {
  struct Case {
    std::int32_t language;
    const wchar_t* skin;
    DWORD ex_style;
  } cases[] = {{0, L"en", 0}, {864, L"ar", WS_EX_RTLREADING}, {1255, L"il", WS_EX_RTLREADING}, {1141, L"de", 0}};
  StartProgram(nullptr);
  for (const Case& c : cases) {
    InstallSkin(c.skin);
    AppInfo().LanguageId = c.language;
    const int before = TestFrame::made;
    EXPECT_EQ(RunApp(L"/autorun", 1), 0);
    EXPECT_EQ(TestFrame::made, before + 1) << c.language;
    EXPECT_EQ(TestFrame::ex_style & WS_EX_RTLREADING, c.ex_style) << c.language;
  }
}

TEST_F(StartupTest, SecondStartBringsTheRunningWindowForward) {
  InstallSkin();
  StartProgram(nullptr);
  // The running copy's main window (same class; it stays until the test ends it).
  TestFrame::close_at_once = false;
  auto* running_frame = new TestFrame;
  HWND running = running_frame->Create(nullptr, L"", WS_VISIBLE, 0, 0, 0, 10, 10);
  TestFrame::close_at_once = true;
  ASSERT_NE(running, nullptr);
  ShowWindow(running, SW_MINIMIZE);
  EXPECT_EQ(RunApp(L"", 1), 0);
  EXPECT_EQ(TestFrame::made, 0);
  EXPECT_FALSE(IsIconic(running));
  EXPECT_EQ(GetForegroundWindow(), running);

  // The restart passes the test while the old copy still ends.
  EXPECT_EQ(RunApp(L"/Restart", 1), 0);
  EXPECT_EQ(TestFrame::made, 1);
  // "/uninstall": the running copy is asked to close, the uninstaller starts, no window.
  EXPECT_EQ(RunApp(L"/tjuninstall /uninstall", 1), 0);
  EXPECT_EQ(TestFrame::made, 1);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, running, WM_CLOSE, WM_CLOSE, PM_REMOVE));
  const auto calls = platform::ShellExecuteCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].verb, L"open");
  EXPECT_EQ(calls[0].file, ProgramFile(L"uninst.exe"));
  EXPECT_EQ(calls[0].parameters, L"");
  EXPECT_EQ(calls[0].directory, kProgramFolder);
  EXPECT_EQ(calls[0].show, SW_SHOW);
  DestroyWindow(running);
}

TEST_F(StartupTest, TjUninstallSendsTheActionAndOpensFeedbackOnlyWhenAllowed) {
  UpdateServicesPeer peer(machine_);
  ASSERT_TRUE(peer.ok()) << peer.Output();
  platform::DeploymentSettings s = platform::Settings();
  s.company_host = L"www.maker.example.test";
  platform::SetSettingsForTest(s);
  InstallSkin();
  StartProgram(nullptr);
  struct Case {
    const char* cd_dat;
    bool opened;
  } cases[] = {{"[Config]\r\nOpenUninstallFeedback=0\r\n", false}, {"", true}};
  for (const Case& c : cases) {
    machine_.WriteFile(AppDataFile(L"cd.dat"), c.cd_dat);
    platform::ClearShellExecuteCalls();
    const std::size_t before = peer.Log().size();
    EXPECT_EQ(RunApp(L"/tjuninstall", 1), 0);
    EXPECT_EQ(TestFrame::made, 0);
    int actions = 0;
    const auto log = peer.Log();
    for (std::size_t i = before; i < log.size(); ++i) {
      if (log[i]["service"].asString() == "action") {
        ++actions;
        EXPECT_NE(log[i]["plain"].asString().find("\"TypeId\" : 2,"), std::string::npos) << log[i]["plain"];
      }
    }
    EXPECT_EQ(actions, 1) << c.cd_dat;
    const auto calls = platform::ShellExecuteCalls();
    ASSERT_EQ(calls.size(), c.opened ? 1u : 0u) << c.cd_dat;
    if (c.opened) {
      EXPECT_EQ(calls[0].file, L"https://www.maker.example.test/uninstallfeedback?lang=en&product_id=161");
    }
  }
}

TEST_F(StartupTest, PendingSetupYesNoAndUnsigned) {
  struct Case {
    const char* what;
    bool sign;
    int answer;
    bool asked, started;
  } cases[] = {
      {"signed, yes", true, IDYES, true, true},
      {"signed, no", true, IDNO, true, false},
      {"unsigned", false, IDYES, false, false},
  };
  InstallSkin();
  StartProgram(nullptr);
  for (const Case& c : cases) {
    machine_.WriteFile(AppDataFile(L"Config.ini"), "[main]\r\nHasNewInstaller=1\r\n");
    machine_.WriteFile(AppDataFile(L"QuenlixSetup.exe"),
                       c.sign ? testsupport::SignedVersionedDll(machine_, "9,0,0,0") : testsupport::UnsignedDllBytes());
    int asked = 0;
    SetMessageDialogRunner([&](const MessageDialogRequest&) {
      ++asked;
      return c.answer;
    });
    platform::ClearLaunchedProcesses();
    const int before = TestFrame::made;
    EXPECT_EQ(RunApp(L"", 1), 0);
    EXPECT_EQ(asked, c.asked ? 1 : 0) << c.what;
    const auto launches = platform::LaunchedProcesses();
    ASSERT_EQ(launches.size(), c.started ? 1u : 0u) << c.what;
    if (c.started) { EXPECT_EQ(launches[0].application, GetAppDataFilePath(L"QuenlixSetup.exe")); }
    // Accepted: no window; otherwise the normal start.
    EXPECT_EQ(TestFrame::made - before, c.started ? 0 : 1) << c.what;
  }
}

TEST_F(StartupTest, TheEndLeavesLibcurlToWorkersStillInATransfer) {
  InstallSkin();
  StartProgram(nullptr);
  // The configuration fetch pairs its own set-up and clean-up; let it end first.
  ASSERT_EQ(AppConfig().ServerConfigThread.Wait(30000), WAIT_OBJECT_0);
  const int before = CurlGlobalCleanupCalls();
  EXPECT_EQ(RunApp(L"", 1), 0);
  EXPECT_EQ(TestFrame::made, 1);
  ShutdownProgram();
  EXPECT_EQ(CurlGlobalCleanupCalls(), before);
}

}  // namespace
