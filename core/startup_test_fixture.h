// What the start-up tests of the core and of the user interface share: a fresh machine, the
// program's folders in its spelling, and the process-wide start-up state put back around each
// test (no wiring: a test that wants the user interface's sets it in its own SetUp).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/message_box.h"
#include "core/restart_flag.h"
#include "core/run_log.h"
#include "core/startup.h"
#include "platform/process/process.h"
#include "platform/shell/shell.h"
#include "services/test_machine.h"

namespace startup_test {

inline constexpr wchar_t kKey[] = L"Software\\Quenlix";
inline constexpr wchar_t kProgramFolder[] = L"C:\\Program Files (x86)\\Ravendel";
inline constexpr wchar_t kAppData[] = L"C:\\users\\user\\AppData\\Roaming\\Quenlix";

inline std::wstring ProgramFile(const std::wstring& name) { return std::wstring(kProgramFolder) + L"\\" + name; }
// A file of the AppData folder as the machine spells it (the test's writes use that spelling).
inline std::wstring AppDataFile(const std::wstring& name) { return std::wstring(kAppData) + L"\\" + name; }

class StartupFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log where it is before start-up (a start-up without an AppData folder leaves it there).
    ResetLogFilePath();
    RestartFlag = false;
    SetStartupWiring({});
    platform::ClearShellExecuteCalls();
    platform::ClearLaunchedProcesses();
  }
  void TearDown() override {
    ShutdownProgram();
    SetMessageDialogRunner(nullptr);
    SetStartupWiring({});
    RestartFlag = false;
  }
  void InstallSkin(const wchar_t* code = L"en") const {
    machine_.WriteFile(ProgramFile(std::wstring(L"skin\\skin_") + code + L".skin"), "skin");
  }

  testsupport::TestMachine machine_;
};

}  // namespace startup_test
