// The program itself, started as real processes on one machine: the machine has the program
// installed with the launcher at its ProgramPath (tools/make-machine --install-program) and the
// program runs headless. One copy per machine, "/uninstall", "/tjuninstall", the restart into a
// new language, an end while the server configuration is still being fetched over TLS, and the
// daily check's list archive unpacked through the program.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "core/app_identity.h"
#include "core/restart_flag.h"
#include "core/startup.h"
#include "platform/files/win_file.h"
#include "platform/machine/machine.h"
#include "platform/process/process.h"
#include "platform/registry/deployment_settings.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/windows/window.h"
#include "platform/windows/window_registry.h"
#include "services/config_service_peer.h"
#include "services/repair_services.h"
#include "services/stats_peers.h"
#include "services/test_machine.h"

namespace {

using testsupport::ConfigServicePeer;
using testsupport::TestMachine;
using testsupport::UpdateServicesPeer;

constexpr wchar_t kProgram[] = L"C:\\Program Files (x86)\\Ravendel\\Ravendel.exe";
constexpr wchar_t kProgramFolder[] = L"C:\\Program Files (x86)\\Ravendel";
constexpr wchar_t kMainClass[] = L"QuenlixWndClass";

bool WaitFor(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// One started copy of the program.
class ProgramProcess {
 public:
  explicit ProgramProcess(const std::wstring& arguments) {
    std::wstring line = L"\"" + std::wstring(kProgram) + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    started_ = CreateProcessW(kProgram, line.data(), nullptr, nullptr, FALSE, 0, nullptr, kProgramFolder, nullptr,
                              &info_) != FALSE;
  }
  ~ProgramProcess() {
    if (info_.hProcess) CloseHandle(info_.hProcess);
  }
  bool started() const { return started_; }
  // True when the process ended within `ms`; *code gets its exit code.
  bool Ended(DWORD ms, DWORD* code = nullptr) const {
    if (WaitForSingleObject(info_.hProcess, ms) != WAIT_OBJECT_0) return false;
    DWORD exit_code = 0;
    GetExitCodeProcess(info_.hProcess, &exit_code);
    if (code) *code = exit_code;
    return true;
  }

 private:
  PROCESS_INFORMATION info_;
  bool started_ = false;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("RAVENDEL_HEADLESS", "1", 1);
    unsetenv("RAVENDEL_SETTINGS");
    build_ = testsupport::BuildDir();
    ASSERT_TRUE(std::filesystem::exists(build_ / "ravendel")) << "the program is not built in " << build_;
    overrides_["PrimaryServiceHost"] = "127.0.0.1:9";  // refused at once: no answer, no wait
  }
  void TearDown() override {
    // No copy outlives its test.
    for (int i = 0; i < 5; ++i) {
      HWND left = FindWindowW(kMainClass, nullptr);
      if (!left) break;
      PostMessageW(left, WM_CLOSE, 0, 0);
      WaitFor([&] { return FindWindowW(kMainClass, nullptr) != left; }, 10000);
    }
  }

  // Installs the built program with the example settings, changed by `overrides_`.
  void Install() {
    std::ifstream in(testsupport::SourceDir() / "res" / "settings.example.ini");
    std::ostringstream settings;
    for (std::string line; std::getline(in, line);) {
      const auto eq = line.find('=');
      const std::string key = eq == std::string::npos ? "" : line.substr(0, eq);
      if (overrides_.count(key)) continue;
      settings << line << "\n";
    }
    for (const auto& [key, value] : overrides_) settings << key << "=" << value << "\n";
    const auto file = machine_.root() / "program-settings.ini";
    std::ofstream(file) << settings.str();
    std::string out;
    ASSERT_EQ(testsupport::RunCommand("'" + (testsupport::SourceDir() / "tools" / "make-machine").string() + "' '" +
                                          machine_.root().string() + "' --install-program '" + build_.string() +
                                          "' --settings '" + file.string() + "' 2>&1",
                                      &out),
              0)
        << out;
    platform::ReloadMachine();
    // The copies here only start, show their window and end: no scan of their own meanwhile.
    const std::wstring config = L"C:\\users\\user\\AppData\\Roaming\\Quenlix\\Config.ini";
    if (machine_.ReadFile(config).empty()) machine_.WriteFile(config, "[Setting]\r\nAutoScan=0\r\n");
  }
  // The main window of a running copy, once it is there.
  HWND WaitForMainWindow(int ms = 20000) {
    HWND found = nullptr;
    WaitFor([&] { return (found = FindWindowW(kMainClass, nullptr)) != nullptr; }, ms);
    return found;
  }
  void Hosts(const std::string& names) const {
    const std::wstring hosts = L"C:\\Windows\\System32\\drivers\\etc\\hosts";
    machine_.WriteFile(hosts, machine_.ReadFile(hosts) + "127.0.0.1 " + names + "\r\n");
  }

  TestMachine machine_;
  std::filesystem::path build_;
  std::map<std::string, std::string> overrides_;
};

TEST_F(ProgramTest, SecondStartBringsTheFirstForwardAndEnds) {
  Install();
  ProgramProcess first(L"");
  ASSERT_TRUE(first.started());
  HWND window = WaitForMainWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(platform::IsRemoteWindow(window));
  ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(window));
  // Messages whose parameters could be addresses do not cross processes.
  EXPECT_FALSE(PostMessageW(window, WM_USER + 1, 0, 0));
  EXPECT_FALSE(PostMessageW(window, WM_SETTEXT, 0, 0));

  ProgramProcess second(L"/autorun");
  DWORD code = 1;
  ASSERT_TRUE(second.Ended(20000, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_FALSE(IsIconic(window));
  EXPECT_TRUE(platform::RemoteIsForeground(window));
  EXPECT_FALSE(first.Ended(0));  // the first copy runs on
  EXPECT_EQ(FindWindowW(kMainClass, nullptr), window);  // and no second window came

  ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
  ASSERT_TRUE(first.Ended(20000, &code));
  EXPECT_EQ(code, 0u);
  // Its entry went with its window: nothing of it is found any more.
  EXPECT_EQ(FindWindowW(kMainClass, nullptr), nullptr);
}

TEST_F(ProgramTest, UninstallClosesTheRunningCopyAndStartsTheUninstaller) {
  Install();
  const auto marker = machine_.root() / "uninstalled.txt";
  machine_.WriteFile(std::wstring(kProgramFolder) + L"\\uninst.exe",
                     "#!/bin/sh\necho \"$@\" > '" + marker.string() + "'\n");
  std::filesystem::permissions(machine_.Host(std::wstring(kProgramFolder) + L"\\uninst.exe"),
                               std::filesystem::perms::owner_all);
  ProgramProcess running(L"");
  ASSERT_NE(WaitForMainWindow(), nullptr);

  ProgramProcess uninstall(L"/tjuninstall /uninstall");
  DWORD code = 1;
  ASSERT_TRUE(uninstall.Ended(20000, &code));
  EXPECT_EQ(code, 0u);
  ASSERT_TRUE(running.Ended(20000, &code));  // the WM_CLOSE reached it
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(marker); }, 10000));
}

TEST_F(ProgramTest, UninstallWithoutARunningCopyOnlyStartsTheUninstaller) {
  Install();
  const auto marker = machine_.root() / "uninstalled.txt";
  machine_.WriteFile(std::wstring(kProgramFolder) + L"\\uninst.exe", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  std::filesystem::permissions(machine_.Host(std::wstring(kProgramFolder) + L"\\uninst.exe"),
                               std::filesystem::perms::owner_all);
  ProgramProcess uninstall(L"/uninstall");
  DWORD code = 1;
  ASSERT_TRUE(uninstall.Ended(20000, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(marker); }, 10000));
  EXPECT_EQ(FindWindowW(kMainClass, nullptr), nullptr);
}

TEST_F(ProgramTest, TjUninstallReachesTheStatisticsService) {
  UpdateServicesPeer peer(machine_);
  ASSERT_TRUE(peer.ok()) << peer.Output();
  overrides_["UpdateHost"] = testsupport::kUpdateHost;
  overrides_["StatisticsHost"] = testsupport::kStatisticsHost;
  overrides_["InstallStatisticsHost"] = testsupport::kInstallStatisticsHost;
  overrides_["StatisticsBodyKey"] = testsupport::kStatisticsBodyKey;
  Install();
  ProgramProcess tj(L"/tjuninstall");
  DWORD code = 1;
  ASSERT_TRUE(tj.Ended(30000, &code));
  EXPECT_EQ(code, 0u);
  int actions = 0, installs = 0;
  for (const auto& r : peer.Log()) {
    if (r["service"].asString() == "install") {
      ++installs;
      EXPECT_EQ(r["problems"].size(), 0u) << r;
    }
    if (r["service"].asString() == "action") {
      ++actions;
      EXPECT_NE(r["plain"].asString().find("\"TypeId\" : 2,"), std::string::npos) << r;
      EXPECT_NE(r["plain"].asString().find("\"AppId\" : 28,"), std::string::npos) << r;
    }
  }
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(actions, 1);
  EXPECT_EQ(FindWindowW(kMainClass, nullptr), nullptr);  // no window
}

// The server-configuration peer over TLS, named in the hosts file and trusted through the
// installed settings' CA bundle.
class ProgramWithServiceTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ASSERT_TRUE(service_.ok()) << service_.Output();
    Hosts(ConfigServicePeer::kHost);
    overrides_["PrimaryServiceHost"] = service_.HostSetting();
    overrides_["SignQueryKey"] = ConfigServicePeer::kSignKey;
    overrides_["CaBundle"] = service_.ca().string();
  }
  int ConfigRequests(const std::string& lc) const {
    int n = 0;
    std::istringstream log(service_.RequestLog());
    for (std::string line; std::getline(log, line);) {
      n += line.find("\"config\"") != std::string::npos && line.find("lc=" + lc + "&") != std::string::npos;
    }
    return n;
  }

  ConfigServicePeer service_;
};

TEST_F(ProgramWithServiceTest, EndWhileTheServerConfigurationIsStillFetchedIsClean) {
  service_.SetAnswer("config", "{\"result\": 1}", 200, 30);
  Install();
  ProgramProcess program(L"");
  HWND window = WaitForMainWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(WaitFor([&] { return ConfigRequests("en_GB") == 1; }, 20000)) << service_.RequestLog();
  const auto closed = std::chrono::steady_clock::now();
  ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
  DWORD code = 1;
  ASSERT_TRUE(program.Ended(20000, &code));
  EXPECT_EQ(code, 0u);  // a sanitizer report would end it otherwise
  // Within the end's bound for the fetch, far from the answer's 30 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(15));
}

// The installed program carries the build's version: the service hears it with the server
// configuration's request, and the run log names it.
TEST_F(ProgramWithServiceTest, InstalledProgramHasTheBuildVersion) {
  int major = -1, minor = -1, build = -1, revision = -1;
  ASSERT_EQ(std::sscanf(RAVENDEL_VERSION, "%d.%d.%d.%d", &major, &minor, &build, &revision), 4) << RAVENDEL_VERSION;
  const std::string number = std::to_string(major) + std::to_string(minor) + std::to_string(build);
  const std::string short_form = std::to_string(major) + "." + std::to_string(minor) + std::to_string(build);
  Install();
  ProgramProcess program(L"");
  HWND window = WaitForMainWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(WaitFor([&] { return ConfigRequests("en_GB") == 1; }, 20000)) << service_.RequestLog();
  EXPECT_NE(service_.RequestLog().find("&version=" + number + "&"), std::string::npos) << service_.RequestLog();
  ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
  DWORD code = 1;
  ASSERT_TRUE(program.Ended(20000, &code));
  EXPECT_EQ(code, 0u);
  const std::string log = machine_.ReadFile(L"C:\\users\\user\\AppData\\Roaming\\Quenlix\\run.dat");
  EXPECT_NE(log.find("[Software Ver] " + short_form + "\r\n"), std::string::npos) << log;
}

TEST_F(ProgramWithServiceTest, RestartAfterALanguageChangeStartsANewCopyInThatLanguage) {
  Install();
  // This process plays the copy whose language switch asked for the restart: it stores German
  // as the switch does, then ends as the program ends.
  StartProgram(nullptr);
  machine_.WriteFile(L"C:\\users\\user\\AppData\\Roaming\\Quenlix\\Config.ini", "[Setting]\r\nLCID=1031\r\nAutoScan=0\r\n");
  RestartFlag = true;
  ShutdownProgram();
  RestartFlag = false;
  HWND window = WaitForMainWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(platform::IsRemoteWindow(window));
  EXPECT_TRUE(WaitFor([&] { return ConfigRequests("de_DE") == 1; }, 20000)) << service_.RequestLog();
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(WaitFor([&] { return FindWindowW(kMainClass, nullptr) == nullptr; }, 20000));
}

TEST_F(ProgramTest, DailyCheckUnpacksTheListArchiveThroughTheProgram) {
  UpdateServicesPeer peer(machine_);
  ASSERT_TRUE(peer.ok()) << peer.Output();
  overrides_["UpdateHost"] = testsupport::kUpdateHost;
  overrides_["StatisticsHost"] = testsupport::kStatisticsHost;
  overrides_["InstallStatisticsHost"] = testsupport::kInstallStatisticsHost;
  overrides_["StatisticsBodyKey"] = testsupport::kStatisticsBodyKey;
  Install();
  peer.Put("ravendel/cd.cab", "[Config]\r\nNet=1\r\n");
  peer.Put("ravendel/update/newversion.htm", "version:<#1.0.0.0#> extdataVer:<#2.0.1#>");
  peer.Put("ravendel/update/extdata.cab",
           testsupport::ZipBytes({{"dx_64.dat", "new dx list"}, {"vc_64.dat", "new vc list"}}));
  const std::wstring data = std::wstring(kProgramFolder) + L"\\data\\";
  machine_.WriteFile(data + L"dx_64.dat", "old dx list");
  ProgramProcess program(L"");
  HWND window = WaitForMainWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(WaitFor(
      [&] {
        std::wstring v;
        return SHGetValueString(HKEY_CURRENT_USER, L"Software\\Quenlix", L"extdata", &v) == ERROR_SUCCESS &&
               v == L"2.0.1";
      },
      30000))
      << peer.Output();
  EXPECT_EQ(machine_.ReadFile(data + L"dx_64.dat"), "new dx list");
  EXPECT_EQ(machine_.ReadFile(data + L"vc_64.dat"), "new vc list");
  EXPECT_FALSE(PathFileExistsW(L"C:\\users\\user\\AppData\\Roaming\\Quenlix\\extdat.cab"));
  PostMessageW(window, WM_CLOSE, 0, 0);
  DWORD code = 1;
  ASSERT_TRUE(program.Ended(20000, &code));
  EXPECT_EQ(code, 0u);
}

}  // namespace
