// What the tests of the about, settings and update dialogs and of the language switch share:
// the program installed in a fresh machine (the build's packed skin archives, and the language
// file of the language in force), a bounded pump, and the folder of the dialogs' screenshots.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "core/app_identity.h"
#include "core/language.h"
#include "core/message_box.h"
#include "platform/registry/deployment_settings.h"
#include "platform/windows/window.h"
#include "services/test_machine.h"
#include "tests/support/language_sources.h"
#include "uilib/paint_manager.h"
#include "uilib/test_driver.h"

namespace dialog_test {

inline constexpr wchar_t kProgramFolder[] = L"C:\\Program Files (x86)\\Ravendel";
inline constexpr wchar_t kAppDataFolder[] = L"C:\\users\\user\\AppData\\Roaming\\Quenlix";

// Takes the queued messages until `done` (bounded, so a fault ends the test instead of hanging it).
inline bool PumpUntil(const std::function<bool()>& done, int max_ms = 60000) {
  for (int i = 0; i < max_ms; ++i) {
    uilib::UiDriver::Pump();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Waits (at most 30 s) until `message` is queued for `window`, taking nothing from the queue:
// another thread has posted it and the window has yet to handle it. A pending WM_QUIT, which
// a filtered look returns too, is not that message.
inline bool WaitUntilQueued(HWND window, UINT message) {
  MSG m;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!PeekMessageW(&m, window, message, message, PM_NOREMOVE) || m.message != message) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// ${RAVENDEL_BUILD_DIR}/artifacts/screens/<name>.png, the folder made.
inline std::string ScreenPath(const std::string& name) {
  const auto dir = testsupport::BuildDir() / "artifacts" / "screens";
  std::filesystem::create_directories(dir);
  return (dir / (name + ".png")).string();
}

class InstalledProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(platform::LoadSettingsFile(
        (testsupport::SourceDir() / "res" / "settings.example.ini").string(), &error))
        << error;
    AppInfo().ProgramFolder = kProgramFolder;
    AppInfo().AppDataFolder = kAppDataFolder;
    machine_.WriteFile(std::wstring(kAppDataFolder) + L"\\run.dat", "");
    const auto build = testsupport::BuildDir();
    ASSERT_TRUE(std::filesystem::exists(build / "skin" / "skin_en.skin")) << "build the skins target";
    ASSERT_TRUE(std::filesystem::exists(build / "program" / "language" / "en.dat"))
        << "build the language files";
    const auto skins = machine_.Host(std::wstring(kProgramFolder) + L"\\skin");
    std::filesystem::create_directories(skins);
    for (const auto& e : std::filesystem::directory_iterator(build / "skin")) {
      std::filesystem::copy_file(e.path(), skins / e.path().filename());
    }
    UseLanguage(0);
  }
  void TearDown() override {
    SetMessageDialogRunner(nullptr);
    CPaintManagerUI::SetResourceZip(L"", "");
    AppInfo().LanguageId = 0;
  }

  // Makes `language_id` the language in force with its skin archive and its language file (the
  // English texts where the build has no file of that language).
  void UseLanguage(std::int32_t language_id) {
    AppInfo().LanguageId = language_id;
    const auto languages = testsupport::BuildDir() / "program" / "language";
    const std::wstring code = LanguageCode(language_id);
    std::filesystem::path file = languages / (std::string(code.begin(), code.end()) + ".dat");
    if (!std::filesystem::exists(file)) file = languages / "en.dat";
    machine_.WriteFile(GetLanguageFilePath(), testsupport::ReadHostFile(file));
    CPaintManagerUI::SetSkinPath(std::wstring(kProgramFolder) + L"\\skin\\");
    CPaintManagerUI::SetResourceZip(std::wstring(L"skin_") + SkinCode(language_id) + L".skin",
                                    platform::Settings().skin_archive_password);
  }

  testsupport::TestMachine machine_;
};

}  // namespace dialog_test
