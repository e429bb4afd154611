// The settings dialog, headless: the build's packed skins, the machine's registry and INI files.
#include "ui/setting_dlg.h"

#include <gtest/gtest.h>

#include "core/app_config.h"
#include "core/endpoint_table.h"
#include "platform/registry/ini_file.h"
#include "platform/registry/registry.h"
#include "ui/installed_program_test_fixture.h"

namespace {

using dialog_test::kAppDataFolder;

constexpr wchar_t kProgram[] = L"C:\\Program Files (x86)\\Ravendel\\Ravendel.exe";
constexpr char kQuotedCommand[] = "\"C:\\Program Files (x86)\\Ravendel\\Ravendel.exe\" /autorun";

// The four options as the dialog shows them.
struct Options {
  bool auto_start, auto_update, auto_scan, standby;
  bool operator==(const Options&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Options& o) {
  return os << "{start " << o.auto_start << ", update " << o.auto_update << ", scan " << o.auto_scan
            << ", standby " << o.standby << "}";
}

class SettingDlgTest : public dialog_test::InstalledProgramTest {
 protected:
  void SetUp() override {
    InstalledProgramTest::SetUp();
    machine_.WriteFile(kProgram, "MZ");
    SetupEndpoints();
    CAppConfig& config = AppConfig();
    config.Load();
    config.StandbyServer = 0;
    ApplyStandbyServer();
  }

  std::wstring ConfigIni() const { return std::wstring(kAppDataFolder) + L"\\Config.ini"; }

  // The Run value: its type and its data as UTF-8; "<none>" when it is missing.
  std::string RunValue(DWORD* type = nullptr, DWORD* size = nullptr) {
    DWORD t = 0, n = 0;
    if (SHGetValueW(HKEY_CURRENT_USER, kAutoRunKey, kAutoRunValue, &t, nullptr, &n) != ERROR_SUCCESS) {
      return "<none>";
    }
    std::wstring text;
    SHGetValueString(HKEY_CURRENT_USER, kAutoRunKey, kAutoRunValue, &text, 1024);
    if (type) *type = t;
    if (size) *size = n;
    return std::string(text.begin(), text.end());
  }
  void SetRunValue(const std::wstring& text) {
    ASSERT_EQ(SHSetValueString(HKEY_CURRENT_USER, kAutoRunKey, kAutoRunValue, text), ERROR_SUCCESS);
  }

  // Opens the dialog, reads its options, runs `act` (which must close it) and returns what it
  // showed at first.
  Options ShowAndAct(std::function<void(uilib::UiDriver&)> act, const std::string& screen = "") {
    Options shown{};
    uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
      shown = Read(d);
      if (!screen.empty()) { EXPECT_TRUE(d.Snapshot(dialog_test::ScreenPath(screen))); }
      act(d);
    });
    ShowSettingDialog(nullptr);
    EXPECT_EQ(uilib::UiDriver::FindWindowOfThread(L"QuenlixDlg"), nullptr);
    return shown;
  }
  static Options Read(uilib::UiDriver& d) {
    return {d.Selected(L"optAutoStart"), d.Selected(L"optAutoUpdate"), d.Selected(L"optAutoScan"),
            d.Selected(L"optStandbyServer")};
  }
  // Clicks the options whose state differs from `wanted`.
  static void SetTo(uilib::UiDriver& d, const Options& wanted) {
    const Options now = Read(d);
    if (now.auto_start != wanted.auto_start) { EXPECT_TRUE(d.Click(L"optAutoStart")); }
    if (now.auto_update != wanted.auto_update) { EXPECT_TRUE(d.Click(L"optAutoUpdate")); }
    if (now.auto_scan != wanted.auto_scan) { EXPECT_TRUE(d.Click(L"optAutoScan")); }
    if (now.standby != wanted.standby) { EXPECT_TRUE(d.Click(L"optStandbyServer")); }
    EXPECT_EQ(Read(d), wanted);
  }
};

TEST_F(SettingDlgTest, ConfirmingWithoutChangesWritesOnlyTheStandbyValue) {
  const Options shown = ShowAndAct([](uilib::UiDriver& d) { EXPECT_TRUE(d.Click(L"btnYes")); },
                                   "dlg_setting_en");
  EXPECT_EQ(shown, (Options{false, true, true, false}));
  EXPECT_EQ(machine_.ReadFile(ConfigIni()), "[Setting]\r\nStandbyServer=0\r\n");
  EXPECT_EQ(RunValue(), "<none>");
}

TEST_F(SettingDlgTest, DefaultsThenCancelLeaveEverySettingAsItWas) {
  SetRunValue(AutoRunCommand(kProgram));
  AppConfig().AutoUpdate = false;
  AppConfig().AutoScan = false;
  AppConfig().StandbyServer = 1;
  Options after_default{};
  const Options shown = ShowAndAct([&](uilib::UiDriver& d) {
    EXPECT_TRUE(d.Click(L"btnDefault"));
    after_default = Read(d);
    EXPECT_TRUE(d.Click(L"btnNo"));
  });
  EXPECT_EQ(shown, (Options{true, false, false, true}));
  EXPECT_EQ(after_default, (Options{false, true, true, false}));
  EXPECT_EQ(RunValue(), kQuotedCommand);
  EXPECT_FALSE(AppConfig().AutoUpdate);
  EXPECT_FALSE(AppConfig().AutoScan);
  EXPECT_EQ(AppConfig().StandbyServer, 1);
  EXPECT_EQ(machine_.ReadFile(ConfigIni()), "");
}

TEST_F(SettingDlgTest, EveryWayOutButYesStoresNothing) {
  const std::function<void(uilib::UiDriver&)> ways[] = {
      [](uilib::UiDriver& d) { EXPECT_TRUE(d.Click(L"btnNo")); },
      [](uilib::UiDriver& d) { EXPECT_TRUE(d.Click(L"btnClose")); },
      [](uilib::UiDriver& d) { d.PressKey(VK_ESCAPE); },
      [](uilib::UiDriver& d) { d.CloseFromFrame(); },
  };
  for (const auto& way : ways) {
    ShowAndAct([&](uilib::UiDriver& d) {
      SetTo(d, {true, false, false, true});
      way(d);
    });
    EXPECT_EQ(RunValue(), "<none>");
    EXPECT_TRUE(AppConfig().AutoUpdate);
    EXPECT_TRUE(AppConfig().AutoScan);
    EXPECT_EQ(AppConfig().StandbyServer, 0);
    EXPECT_EQ(machine_.ReadFile(ConfigIni()), "");
  }
}

TEST_F(SettingDlgTest, RoundTripThroughTheRunValueAndConfigIni) {
  const std::wstring primary = Endpoints().GetServerConfigUrl();
  ShowAndAct([](uilib::UiDriver& d) {
    SetTo(d, {true, false, false, true});
    EXPECT_TRUE(d.Click(L"btnYes"));
  });
  // The Run value: the quoted path of the program (whose folder has spaces) and the switch, as
  // REG_SZ counted without a terminating zero.
  DWORD type = 0, size = 0;
  EXPECT_EQ(RunValue(&type, &size), kQuotedCommand);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, (sizeof(kQuotedCommand) - 1) * 2);
  EXPECT_TRUE(IsAutoRunEnabled());
  // Config.ini and the configuration object; the standby host applies at once.
  EXPECT_EQ(GetPrivateProfileIntW(L"General", L"CanUpdate", 9, ConfigIni()), 0u);
  EXPECT_EQ(GetPrivateProfileIntW(L"Setting", L"AutoScan", 9, ConfigIni()), 0u);
  EXPECT_EQ(GetPrivateProfileIntW(L"Setting", L"StandbyServer", 9, ConfigIni()), 1u);
  EXPECT_FALSE(AppConfig().AutoUpdate);
  EXPECT_FALSE(AppConfig().AutoScan);
  EXPECT_EQ(AppConfig().StandbyServer, 1);
  EXPECT_NE(Endpoints().GetServerConfigUrl(), primary);
  EXPECT_NE(Endpoints().GetServerConfigUrl().find(platform::Settings().standby_host), std::wstring::npos);
  // The next start reads the scan switch back.
  AppConfig().AutoScan = true;
  AppConfig().Load();
  EXPECT_FALSE(AppConfig().AutoScan);

  // The dialog opens with what was stored; switching everything back removes the Run value.
  const Options shown = ShowAndAct([](uilib::UiDriver& d) {
    SetTo(d, {false, true, true, false});
    EXPECT_TRUE(d.Click(L"btnYes"));
  });
  EXPECT_EQ(shown, (Options{true, false, false, true}));
  EXPECT_EQ(RunValue(), "<none>");
  EXPECT_EQ(GetPrivateProfileIntW(L"General", L"CanUpdate", 9, ConfigIni()), 1u);
  EXPECT_EQ(GetPrivateProfileIntW(L"Setting", L"AutoScan", 9, ConfigIni()), 1u);
  EXPECT_EQ(GetPrivateProfileIntW(L"Setting", L"StandbyServer", 9, ConfigIni()), 0u);
  EXPECT_EQ(Endpoints().GetServerConfigUrl(), primary);
  EXPECT_EQ(ShowAndAct([](uilib::UiDriver& d) { d.CloseFromFrame(); }), (Options{false, true, true, false}));
}

TEST_F(SettingDlgTest, AutoRunValueIsReadLeniently) {
  struct Case {
    const wchar_t* value;  // nullptr: no value
    bool enabled;
  };
  const Case cases[] = {
      {nullptr, false},
      {L"\"C:\\Program Files (x86)\\Ravendel\\Ravendel.exe\" /autorun", true},
      {L"\"C:\\Program Files (x86)\\Ravendel\\Ravendel.exe\"", true},
      {L"C:\\Program Files (x86)\\Ravendel\\Ravendel.exe", true},        // no switch: the whole path
      {L"C:\\Program Files (x86)\\Ravendel\\Ravendel.exe /autorun", true},
      {L"c:\\program files (x86)\\ravendel\\RAVENDEL.EXE /autorun", true},  // Windows paths ignore case
      {L"\"C:\\Program Files (x86)\\Ravendel\\Ravendel.exe\" /autorun /autorun", true},
      {L"\"C:\\Program Files (x86)\\Ravendel\\Ravendel.exe /autorun", false},  // one quote stays
      {L"\"C:\\Program Files (x86)\\Ravendel\\Gone.exe\" /autorun", false},    // a stale value
      {L"C:\\Program Files (x86)\\Ravendel\\Ravendel.exe /silent", false},     // not our switch
      {L"", false},
      {L"\"\" /autorun", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? std::string(c.value, c.value + wcslen(c.value)) : "none");
    SHDeleteValueW(HKEY_CURRENT_USER, kAutoRunKey, kAutoRunValue);
    if (c.value) SetRunValue(c.value);
    EXPECT_EQ(IsAutoRunEnabled(), c.enabled);
  }
  // A value longer than the 2048-byte buffer cannot be read.
  SetRunValue(std::wstring(kProgram) + std::wstring(1100, L' ') + L" /autorun");
  EXPECT_FALSE(IsAutoRunEnabled());
}

TEST_F(SettingDlgTest, StaleRunValueStaysUnlessTheUserChecksTheOption) {
  const std::wstring stale = L"\"C:\\Old\\Ravendel.exe\" /autorun";
  SetRunValue(stale);
  const Options shown = ShowAndAct([](uilib::UiDriver& d) { EXPECT_TRUE(d.Click(L"btnYes")); });
  EXPECT_FALSE(shown.auto_start);
  EXPECT_EQ(RunValue(), "\"C:\\Old\\Ravendel.exe\" /autorun");
  ShowAndAct([](uilib::UiDriver& d) {
    EXPECT_TRUE(d.Click(L"optAutoStart"));
    EXPECT_TRUE(d.Click(L"btnYes"));
  });
  EXPECT_EQ(RunValue(), kQuotedCommand);
}

TEST_F(SettingDlgTest, ProgramPathThatDoesNotFitIsNotWritten) {
  const std::wstring deep = L"C:\\" + std::wstring(250, L'd') + L"\\Ravendel.exe";
  machine_.SetIni("Process", "ProgramPath", std::string(deep.begin(), deep.end()));
  ShowAndAct([](uilib::UiDriver& d) {
    EXPECT_TRUE(d.Click(L"optAutoStart"));
    EXPECT_TRUE(d.Click(L"btnYes"));
  });
  EXPECT_EQ(RunValue(), "<none>");
}

TEST_F(SettingDlgTest, HebrewDialogIsRightToLeft) {
  UseLanguage(1255);
  DWORD ex_style = 0;
  ShowAndAct(
      [&](uilib::UiDriver& d) {
        ex_style = static_cast<DWORD>(GetWindowLongPtrW(d.window(), GWL_EXSTYLE));
        d.CloseFromFrame();
      },
      "dlg_setting_il");
  EXPECT_EQ(ex_style & WS_EX_RTLREADING, static_cast<DWORD>(WS_EX_RTLREADING));
}

}  // namespace
