// The language switch end to end: the switch in this process stores Hebrew and asks for the
// restart, the program's end starts the installed program again with "/Restart", and that real
// second process comes up in Hebrew (its main window's title is the Hebrew file's product name).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/app_config.h"
#include "core/app_identity.h"
#include "core/language.h"
#include "core/message_box.h"
#include "core/restart_flag.h"
#include "core/startup.h"
#include "platform/files/compound_file.h"
#include "platform/machine/machine.h"
#include "platform/process/process.h"
#include "platform/registry/deployment_settings.h"
#include "platform/registry/ini_file.h"
#include "platform/windows/window.h"
#include "services/test_machine.h"
#include "tests/support/language_sources.h"
#include "ui/language_switcher.h"

namespace {

constexpr wchar_t kProgramFolder[] = L"C:\\Program Files (x86)\\Ravendel";
constexpr wchar_t kMainWindowClass[] = L"QuenlixWndClass";
// The product name of the Hebrew file installed for this test, so its title tells the
// languages apart.
constexpr wchar_t kHebrewProductName[] = L"\x05E8\x05D1\x05E0\x05D3\x05DC \x05EA\x05D9\x05E7\x05D5\x05DF DLL";

// The Hebrew language file of the build with its product name replaced.
std::string HebrewLanguageFile(std::uint32_t constant) {
  std::string error;
  const auto texts = testsupport::ReadLanguageSource(testsupport::SourceDir() / "res" / "lang" / "il.txt", &error);
  EXPECT_TRUE(error.empty()) << error;
  std::map<std::wstring, std::vector<std::pair<std::wstring, std::wstring>>> sections;
  for (const auto& t : texts) {
    const bool product = t.section == L"UI" && t.key == L"ProductName";
    sections[t.section].emplace_back(t.key, product ? kHebrewProductName : t.value);
  }
  std::vector<std::pair<std::wstring, std::string>> streams;
  for (const auto& [name, entries] : sections) streams.emplace_back(name, BuildLanguageSection(entries, constant));
  return platform::BuildCompoundFile(streams);
}

HWND WaitForMainWindow(const wchar_t* title) {
  for (int i = 0; i < 600; ++i) {
    if (HWND found = FindWindowW(kMainWindowClass, title)) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return nullptr;
}

// Closes whatever copy of the program is still up when the test ends, so that no copy outlives
// its machine.
struct CloseLeftOverCopies {
  ~CloseLeftOverCopies() {
    for (int i = 0; i < 50; ++i) {
      HWND left = FindWindowW(kMainWindowClass, nullptr);
      if (!left) return;
      PostMessageW(left, WM_CLOSE, 0, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
};

TEST(LanguageRestart, SwitchRestartsTheProgramInTheChosenLanguage) {
  testsupport::TestMachine machine("[User]\nDefaultLCID=1033\n");
  CloseLeftOverCopies close_left_over;
  const auto build = testsupport::BuildDir();
  ASSERT_TRUE(std::filesystem::exists(build / "ravendel")) << "build the program";
  std::string out;
  ASSERT_EQ(testsupport::RunCommand("python3 '" + (testsupport::SourceDir() / "tools" / "make-machine").string() +
                                        "' '" + machine.root().string() + "' --install-program '" + build.string() + "'",
                                    &out),
            0)
      << out;
  platform::ReloadMachine();
  std::string error;
  ASSERT_TRUE(platform::LoadSettingsFile((testsupport::SourceDir() / "res" / "settings.example.ini").string(), &error))
      << error;
  machine.WriteFile(std::wstring(kProgramFolder) + L"\\language\\il.dat",
                    HebrewLanguageFile(platform::Settings().scramble_constant));

  // This process is the running copy, in English.
  AppInfo().ProgramFolder = kProgramFolder;
  AppInfo().LanguageId = 0;
  InitAppDataFolder();
  // The second copy only starts, shows its window and ends: no scan of its own meanwhile.
  machine.WriteFile(AppInfo().AppDataFolder + L"\\Config.ini", "[Setting]\r\nAutoScan=0\r\n");
  AppConfig().Load();
  RestartFlag = false;
  WNDCLASSEXW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"LanguageRestartFirstCopy";
  RegisterClassExW(&wc);
  HWND first = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  SetMessageDialogRunner([](const MessageDialogRequest&) { return IDYES; });
  CLanguageSwitcher switcher;
  switcher.Attach(first);
  switcher.OnLanguageCommand(L"menuIL");
  SetMessageDialogRunner(nullptr);
  ASSERT_TRUE(RestartFlag);
  EXPECT_EQ(GetPrivateProfileIntW(L"Setting", L"LCID", 0, AppConfig().UserConfigPath), 1037u);

  // Its end starts the second copy.
  platform::ClearLaunchedProcesses();
  ShutdownProgram();
  RestartFlag = false;
  DestroyWindow(first);
  const auto launches = platform::LaunchedProcesses();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_NE(launches[0].command_line.find(L"/Restart"), std::wstring::npos);

  HWND second = WaitForMainWindow(kHebrewProductName);
  ASSERT_NE(second, nullptr) << "no main window in Hebrew";
  EXPECT_EQ(FindWindowW(kMainWindowClass, L"Ravendel DLL Repair"), nullptr);
  // Closed like any copy of the program; it starts nothing again.
  EXPECT_TRUE(PostMessageW(second, WM_CLOSE, 0, 0));
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    gone = FindWindowW(kMainWindowClass, nullptr) == nullptr;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(gone);
}

}  // namespace
