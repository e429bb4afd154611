// Start-up and shutdown in one process: the order's results (language, endpoints, the saved
// settings read back), the crash-dump upload, the way a start-up without the user interface's
// wiring goes, and the program's end. The statistics and update peers are real. What needs the
// main window or the skinned library is in ui/startup_wiring_test.cpp.
#include "core/startup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/app_config.h"
#include "core/app_identity.h"
#include "core/endpoint_table.h"
#include "core/startup_objects.h"
#include "core/startup_test_fixture.h"
#include "core/statistics.h"
#include "core/update.h"
#include "platform/files/win_file.h"
#include "platform/machine/machine.h"
#include "platform/process/process.h"
#include "platform/registry/deployment_settings.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "services/code_signing.h"
#include "tests/support/versioned_pe.h"
#include "services/stats_peers.h"

namespace {

using startup_test::AppDataFile;
using startup_test::kKey;
using startup_test::ProgramFile;
using testsupport::UpdateServicesPeer;

using StartupTest = startup_test::StartupFixture;

// Each threshold is checked from both sides. 0 and 96 stay unaware at 96. 97 already gives 120.
// The pairs 143/144, 167/168 and 191/192 show that each level begins exactly at its own value, and
// 240 stays at 192.
TEST(StartupDpi, LevelsOfTheMonitorDpi) {
  struct Case {
    int dpi, level, awareness;
  } cases[] = {{0, 96, 0},     {96, 96, 0},    {97, 120, 1},  {143, 120, 1}, {144, 144, 1},
               {167, 144, 1},  {168, 168, 1},  {191, 168, 1}, {192, 192, 1}, {240, 192, 1}};
  for (const Case& c : cases) {
    const DpiChoice choice = ChooseDpiLevel(c.dpi);
    EXPECT_EQ(choice.level, c.level) << c.dpi;
    EXPECT_EQ(choice.awareness, c.awareness) << c.dpi;
  }
}

// Both switches are case-sensitive substrings, so "/Uninstall" and "/restart" count as nothing
// while "x/Restarty" is a restart. In "/tjuninstall /uninstall" the uninstall switch wins because
// FindStartSwitch tests it first, even though it comes second in the line.
TEST(StartupSwitches, FirstSwitchDecidesAndCaseCounts) {
  struct Case {
    const wchar_t* line;
    StartSwitch expected;
    bool restart;
  } cases[] = {
      {L"", StartSwitch::kNone, false},
      {L"/autorun", StartSwitch::kNone, false},
      {L"/uninstall", StartSwitch::kUninstall, false},
      {L"/tjuninstall /uninstall", StartSwitch::kUninstall, false},
      {L"/tjuninstall", StartSwitch::kTjUninstall, false},
      {L"/Uninstall", StartSwitch::kNone, false},
      {L"/Restart", StartSwitch::kNone, true},
      {L"/restart", StartSwitch::kNone, false},
      {L"x/Restarty", StartSwitch::kNone, true},
  };
  for (const Case& c : cases) {
    // "/tjuninstall" holds no "/uninstall": only the first form is the uninstaller's switch.
    EXPECT_EQ(FindStartSwitch(c.line), c.expected) << std::string(c.line, c.line + wcslen(c.line));
    EXPECT_EQ(HasRestartSwitch(c.line), c.restart);
  }
}

// Each case runs a whole start-up and end, so the language is chosen afresh from the files
// present. Config.ini's LCID wins over oem.ini's, and oem.ini's wins over the user locale set
// below.
TEST_F(StartupTest, LanguageOfConfigThenOemThenLocale) {
  struct Case {
    const char* oem_lcid;     // empty: no oem.ini
    const char* config_lcid;  // empty: no language in Config.ini
    std::int32_t language;
  } cases[] = {
      {"", "", 1141},          // the user's locale (German)
      {"1036", "", 863},       // oem.ini: French
      {"1036", "1041", 932},   // Config.ini: Japanese
      {"1036", "1033", 0},     // Config.ini: English
      {"1036", "1030", 0},     // an unlisted LCID is English
  };
  machine_.SetIni("User", "DefaultLCID", "1031");
  for (const Case& c : cases) {
    const std::wstring oem = ProgramFile(L"oem.ini");
    const std::wstring config = AppDataFile(L"Config.ini");
    // Both files are deleted first, so a case never sees a file the previous case wrote.
    DeleteFileW(oem);
    DeleteFileW(config);
    if (*c.oem_lcid) machine_.WriteFile(oem, std::string("[LANG]\r\nLCID=") + c.oem_lcid + "\r\n");
    if (*c.config_lcid) machine_.WriteFile(config, std::string("[Setting]\r\nLCID=") + c.config_lcid + "\r\n");
    StartProgram(nullptr);
    EXPECT_EQ(AppInfo().LanguageId, c.language) << c.oem_lcid << "/" << c.config_lcid;
    // The end resets the process-wide objects, so the next StartProgram makes new ones instead of
    // keeping these.
    ShutdownProgram();
  }
}

// StandbyServer=1 is read before SetupEndpoints and applied after it, so the server-configuration
// URL starts with the standby host over http. The second start, with 0 and no CanUpdate line, is
// back on the primary host over https with automatic update on.
TEST_F(StartupTest, SavedStandbyAndAutomaticUpdateHoldAfterARestart) {
  platform::DeploymentSettings s = platform::Settings();
  s.primary_service_host = L"api.maker.example.test";
  s.standby_host = L"standby.maker.example.test";
  platform::SetSettingsForTest(s);
  machine_.WriteFile(AppDataFile(L"Config.ini"), "[Setting]\r\nStandbyServer=1\r\n[General]\r\nCanUpdate=0\r\n");
  StartProgram(nullptr);
  EXPECT_EQ(AppConfig().StandbyServer, 1);
  EXPECT_FALSE(IsAutoUpdateOn());
  EXPECT_EQ(Endpoints().GetServerConfigUrl().rfind(L"http://standby.maker.example.test/v1.0/pay/config.php", 0), 0u)
      << std::string(Endpoints().GetServerConfigUrl().begin(), Endpoints().GetServerConfigUrl().end());
  ShutdownProgram();

  machine_.WriteFile(AppDataFile(L"Config.ini"), "[Setting]\r\nStandbyServer=0\r\n");
  StartProgram(nullptr);
  EXPECT_TRUE(IsAutoUpdateOn());  // no saved switch: on
  EXPECT_EQ(Endpoints().GetServerConfigUrl().rfind(L"https://api.maker.example.test/v1.0/pay/config.php", 0), 0u);
}

// The hook makes the special-folder lookup fail, so there is no app-data folder. Every path built
// from it must be empty and every write must report false, instead of landing relative to the
// drive root.
TEST_F(StartupTest, WithoutAnAppDataFolderNothingLandsAtTheDriveRoot) {
  UpdateServicesPeer peer(machine_);
  ASSERT_TRUE(peer.ok()) << peer.Output();
  peer.Put("ravendel/cd.cab", "[Config]\r\nSendUaa=1\r\n");
  platform::SetHook(L"FailSpecialFolder", true);
  StartProgram(nullptr);
  EXPECT_EQ(AppInfo().AppDataFolder, L"");
  EXPECT_EQ(GetAppDataFilePath(L"cd.dat"), L"");
  EXPECT_EQ(AppConfig().UserConfigPath, L"");
  EXPECT_FALSE(AppConfig().WriteInt(L"Setting", L"AutoScan", 0));
  // A daily check runs and fetches what it would keep, yet writes nowhere.
  CUpdate update;
  ASSERT_TRUE(update.StartCheck(nullptr));
  ASSERT_TRUE(update.StopCheck(20000));
  EXPECT_GT(peer.RequestsFor("/ravendel/cd.cab"), 0);
  for (const wchar_t* name : {L"C:\\cd.dat", L"C:\\Config.ini", L"C:\\patch.dll", L"C:\\extdat.cab", L"C:\\run.dat"}) {
    EXPECT_FALSE(PathFileExistsW(name)) << std::string(name, name + wcslen(name));
  }
  std::vector<std::string> stray;
  // The fixed root names above are not enough, so the whole host drive is walked to catch a stray
  // copy in any folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(machine_.root() / "drive_c")) {
    const std::string name = entry.path().filename().string();
    if (name == "cd.dat" || name == "Config.ini" || name == "run.dat") stray.push_back(entry.path().string());
  }
  EXPECT_TRUE(stray.empty()) << stray.front();
  platform::SetHook(L"FailSpecialFolder", false);
}

// With thread creation failing, both statistics sends and the update check must report false and
// leave nothing running. The zero-bound wait then succeeds only when no sender is pending, and the
// peer must have logged no request.
TEST_F(StartupTest, SendsThatCannotStartTheirThreadReportFalse) {
  UpdateServicesPeer peer(machine_);
  ASSERT_TRUE(peer.ok()) << peer.Output();
  StartProgram(nullptr);
  const std::wstring dump = ProgramFile(L"Error.tmp");
  machine_.WriteFile(dump, "dump");
  platform::SetHook(L"ThreadStartFails", true);
  EXPECT_FALSE(TheStatistics().SendAction(3, true));
  EXPECT_FALSE(TheStatistics().SendErrorFile(dump, true));
  CUpdate update;
  EXPECT_FALSE(update.StartCheck(nullptr));
  EXPECT_FALSE(update.IsCheckRunning());
  platform::SetHook(L"ThreadStartFails", false);
  EXPECT_TRUE(TheStatistics().WaitForSender(0));
  EXPECT_TRUE(peer.Log().empty()) << peer.Requests().front();
}

// Adds a statistics peer that records uploads; SetUp stops the test at once when the peer did not
// start.
class CrashDumpTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    ASSERT_TRUE(peer_.ok()) << peer_.Output();
  }
  // Writes Error.tmp of `size` bytes with the modification time `time`.
  void WriteDump(std::size_t size, std::int64_t time) {
    machine_.WriteFile(ProgramFile(L"Error.tmp"), std::string(size, 'd'));
    // Straight from the epoch: two clocks read one after the other can straddle a second.
    std::filesystem::last_write_time(
        machine_.Host(ProgramFile(L"Error.tmp")),
        std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(time))));
  }
  // Counts only "errorfile" requests, so other statistics traffic during start-up does not change
  // the count.
  int Uploads() {
    int n = 0;
    for (const auto& r : peer_.Log()) n += r["service"].asString() == "errorfile";
    return n;
  }
  // 0xFFFFFFFF marks a missing value so it can be told apart from a stored 0, which
  // UploadCrashDump itself also reads a missing value as.
  DWORD UpDumpDay() {
    DWORD v = 0;
    return SHGetValueDword(HKEY_CURRENT_USER, kKey, L"UpDumpDay", &v) == ERROR_SUCCESS ? v : 0xFFFFFFFFu;
  }
  UpdateServicesPeer peer_{machine_};
};

// Sizes at the edges of kCrashDumpLimit: 0 and 2097153 are refused, while 2097152 and 1 are sent.
// Each case moves the time 60 seconds on so the file counts as new. UpDumpDay takes that time even
// when the file is refused, and a second call on the same file sends nothing.
TEST_F(CrashDumpTest, SizesUpToTwoMebibytesAreUploadedOnce) {
  // There is no Error.tmp yet, so the registry value is never written.
  StartProgram(nullptr);  // no dump yet: nothing happens
  EXPECT_EQ(UpDumpDay(), 0xFFFFFFFFu);
  struct Case {
    std::size_t size;
    bool uploaded;
  } cases[] = {{0, false}, {2097152, true}, {2097153, false}, {1, true}};
  std::int64_t time = 1700000000;
  for (const Case& c : cases) {
    time += 60;
    WriteDump(c.size, time);
    const int before = Uploads();
    EXPECT_EQ(UploadCrashDump(), c.uploaded) << c.size;
    // The upload is asynchronous, so the test waits for the sender before counting what the peer
    // saw.
    ASSERT_TRUE(TheStatistics().WaitForSender(20000));
    EXPECT_EQ(Uploads() - before, c.uploaded ? 1 : 0) << c.size;
    EXPECT_EQ(UpDumpDay(), static_cast<DWORD>(time)) << c.size;  // taken whatever the size
    // The same file again: nothing.
    EXPECT_FALSE(UploadCrashDump()) << c.size;
    ASSERT_TRUE(TheStatistics().WaitForSender(20000));
    EXPECT_EQ(Uploads() - before, c.uploaded ? 1 : 0) << c.size;
  }
}

// SendAction=0 skips the crash-dump step entirely, so not even UpDumpDay is written. With 1,
// start-up uploads the dump and stores its time. The identity checks hold because
// InitStatisticsFields runs one step before the upload.
TEST_F(CrashDumpTest, StartUpUploadsUnlessSendActionIsOff) {
  WriteDump(10, 1700000300);
  machine_.WriteFile(AppDataFile(L"Config.ini"), "[Setting]\r\nSendAction=0\r\n");
  StartProgram(nullptr);
  ASSERT_TRUE(TheStatistics().WaitForSender(20000));
  EXPECT_EQ(Uploads(), 0);
  EXPECT_EQ(UpDumpDay(), 0xFFFFFFFFu);
  ShutdownProgram();

  machine_.WriteFile(AppDataFile(L"Config.ini"), "[Setting]\r\nSendAction=1\r\n");
  StartProgram(nullptr);
  ASSERT_TRUE(TheStatistics().WaitForSender(20000));
  EXPECT_EQ(Uploads(), 1);
  EXPECT_EQ(UpDumpDay(), 1700000300u);
  // The statistics identity was filled before the upload.
  EXPECT_EQ(TheStatistics().identity.app_id, 28u);
  EXPECT_EQ(TheStatistics().identity.app_api_id, 161u);
  EXPECT_EQ(TheStatistics().statistics_host, L"stats.example.test");
  EXPECT_EQ(TheStatistics().identity.os_bit, 64u);
}

// Each case ends with a setup requested for the end and the restart flag set. The end must launch
// one "/Restart" copy of the program's own module, and the setup only when it is signed.
// RestartFlag is cleared afterwards so later cases do not restart.
TEST_F(StartupTest, EndRunsTheVerifiedSetupAndTheRestart) {
  struct Case {
    bool sign;
    bool started;
  } cases[] = {{true, true}, {false, false}};
  for (const Case& c : cases) {
    StartProgram(nullptr);
    machine_.WriteFile(AppDataFile(L"QuenlixSetup.exe"),
                       c.sign ? testsupport::SignedVersionedDll(machine_, "9,0,0,0") : testsupport::UnsignedDllBytes());
    TheUpdate().RequestSetupAtExit();
    RestartFlag = true;
    // Cleared just before the end, so only the end's launches are counted.
    platform::ClearLaunchedProcesses();
    ShutdownProgram();
    int restarts = 0, setups = 0;
    std::wstring launched;
    for (const auto& launch : platform::LaunchedProcesses()) {
      launched += launch.application + L"\n";
      setups += launch.application == GetAppDataFilePath(L"QuenlixSetup.exe");
      if (launch.command_line.find(L"/Restart") == std::wstring::npos) continue;
      ++restarts;
      EXPECT_EQ(launch.application, ProgramFile(L"Ravendel.exe"));
    }
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(setups, c.started ? 1 : 0) << text::WideToUtf8(launched);
    RestartFlag = false;
  }
}

// A StartupObjectsHold alive at the end makes End leave all three objects installed and
// undestroyed, yet the verified setup still starts once. The pointers and values taken beforehand
// show that the same objects survive with their contents.
TEST_F(StartupTest, AnEndWhileALetGoWorkerHoldsLeavesTheObjectsAndStillStartsTheSetup) {
  StartProgram(nullptr);
  machine_.WriteFile(AppDataFile(L"QuenlixSetup.exe"), testsupport::SignedVersionedDll(machine_, "9,0,0,0"));
  TheUpdate().RequestSetupAtExit();
  CAppConfig* config = &AppConfig();
  CStatistics* statistics = &TheStatistics();
  CUpdate* update = &TheUpdate();
  ObjectStoreSettings store;
  store.StoreBucket = "left-for-the-end";
  AppConfig().SetObjectStoreSettings(store);
  auto hold = std::make_unique<StartupObjectsHold>();
  platform::ClearLaunchedProcesses();
  ShutdownProgram();
  EXPECT_EQ(platform::LaunchedProcesses().size(), 1u);
  // Still installed and whole, as start-up filled them.
  EXPECT_EQ(&AppConfig(), config);
  EXPECT_EQ(&TheStatistics(), statistics);
  EXPECT_EQ(&TheUpdate(), update);
  EXPECT_EQ(AppConfig().GetObjectStoreSettings().StoreBucket, "left-for-the-end");
  EXPECT_EQ(TheStatistics().identity.app_id, 28u);
  EXPECT_EQ(TheUpdate().GetVersionText(true), AppInfo().VersionText);
  // The setup went once: asked again, the object left to the process end starts nothing.
  TheUpdate().StartSetupAtExit();
  EXPECT_EQ(platform::LaunchedProcesses().size(), 1u);
  // The hold is dropped and the accessors are cleared by hand, because End left the objects
  // installed for a process end that the test process does not take.
  hold.reset();
  InstallUpdate(nullptr);
  InstallStatistics(nullptr);
  InstallAppConfig(nullptr);
}

// Without wiring, RunApp skips the library set-up and the main window and returns 0. The one shell
// call is the uninstaller started by "/uninstall".
TEST_F(StartupTest, WithoutTheInterfaceWiringEveryStepIsSkipped) {
  // Every way of RunApp that reaches a hook: the normal start and "/uninstall".
  InstallSkin();
  StartProgram(nullptr);
  EXPECT_EQ(RunApp(L"", 1), 0);
  EXPECT_EQ(RunApp(L"/uninstall", 1), 0);
  EXPECT_EQ(platform::ShellExecuteCalls().size(), 1u);
}

}  // namespace
