// A machine set up for scan-engine tests: the program's identity values, the scrambling
// constant, a fake clock (the scans sleep 1 ms per entry), the run log in the machine, and
// helpers that write scan lists into the data folder.
//
// Header-only: it uses the engine and the core, which the shared test library does not link.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_identity.h"
#include "core/language.h"
#include "core/run_log.h"
#include "engine/list_file.h"
#include "platform/kernel/clock.h"
#include "platform/registry/deployment_settings.h"
#include "services/test_machine.h"

namespace testsupport {

class ScanFixture : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kConstant = 0x1F2E3D4Cu;
  static constexpr wchar_t kDataFolder[] = L"C:\\Program Files (x86)\\Ravendel\\data\\";
  static constexpr wchar_t kRunLog[] = L"C:\\users\\user\\AppData\\Roaming\\Quenlix\\run.dat";

  // `machine_ini`: extra machine.ini text (e.g. "[Process]\nWow64=0\n").
  explicit ScanFixture(std::string_view machine_ini = "") : machine_(machine_ini) {
    platform::DeploymentSettings settings;
    settings.scramble_constant = kConstant;
    platform::SetSettingsForTest(settings);
    platform::SetClock(&clock_);
    AppInfo().ProgramFolder = L"C:\\Program Files (x86)\\Ravendel";
    AppInfo().DataFolder = kDataFolder;
    AppInfo().AppDataFolder = L"C:\\users\\user\\AppData\\Roaming\\Quenlix";
    AppInfo().OsName = L"Windows10";
    AppInfo().IsWow64 = IsWow64();
    machine_.WriteFile(kRunLog, "");  // the folder start-up makes
    SetLogFilePath(kRunLog);
  }
  ~ScanFixture() override { platform::SetClock(nullptr); }

  // Writes a scan list (JSON text) scrambled as the update host delivers it, e.g. "dx_64.dat".
  void WriteList(const std::wstring& file_name, std::string json) const {
    ScrambleWords(json.data(), json.size(), kConstant);
    machine_.WriteFile(std::wstring(kDataFolder) + file_name, json);
  }

  // The messages of the run log, without their time stamps.
  std::vector<std::string> LogMessages() const {
    std::vector<std::string> out;
    std::string log = machine_.ReadFile(kRunLog);
    for (std::size_t pos = 0; pos < log.size();) {
      std::size_t end = log.find("\r\n", pos);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(pos, end - pos);
      out.push_back(line.size() > 20 ? line.substr(20) : line);  // "YYYY-mm-dd HH:MM:SS-"
      pos = end + 2;
    }
    return out;
  }

  TestMachine machine_;
  platform::FakeClock clock_;
};

}  // namespace testsupport
