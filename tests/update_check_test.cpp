// The daily update check against the update host and statistics peers, with the engine's real
// unpack walk and real signed and unsigned PE files.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app_config.h"
#include "core/app_identity.h"
#include "core/endpoint_table.h"
#include "core/language.h"
#include "core/message_box.h"
#include "core/statistics.h"
#include "core/update.h"
#include "engine/unzip.h"
#include "platform/files/compound_file.h"
#include "platform/files/win_file.h"
#include "platform/kernel/clock.h"
#include "platform/process/library_load.h"
#include "platform/process/process.h"
#include "platform/registry/deployment_settings.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/windows/window.h"
#include "services/code_signing.h"
#include "services/stats_peers.h"
#include "services/test_machine.h"
#include "tests/support/product_state.h"
#include "tests/support/versioned_pe.h"

namespace {

using testsupport::TestMachine;
using testsupport::UpdateServicesPeer;

constexpr wchar_t kKey[] = L"Software\\Quenlix";

bool UnzipForUpdate(const std::wstring& zip, const std::wstring& prefix) {
  return unzip::UnzipArchive(zip, prefix, L"").walked;
}

// A zip of the given (name, bytes) files, made by the zip tool.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& files) {
  testsupport::TempDir dir;
  std::string names;
  for (const auto& [name, bytes] : files) {
    std::ofstream(dir.path() / name, std::ios::binary) << bytes;
    names += " '" + name + "'";
  }
  std::string out;
  EXPECT_EQ(testsupport::RunCommand("cd '" + dir.path().string() + "' && zip -q -X out.zip" + names, &out), 0)
      << out;
  return testsupport::ReadHostFile(dir.path() / "out.zip");
}

using testsupport::Noon;
using testsupport::RegistryDword;
using testsupport::RegistryText;

// An update checker whose cd.dat step waits until the test lets it go, standing for a download
// that hangs, so that the object can be destroyed while its check is inside that step.
class HeldCdDatUpdate : public CUpdate {
 public:
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false, released = false, left = false;
  };
  explicit HeldCdDatUpdate(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  void DownloadCdDat() override {
    // Works on its own copy of the gate: the object may be gone by the time the step ends.
    std::shared_ptr<Gate> gate = gate_;
    std::unique_lock<std::mutex> lock(gate->mu);
    gate->entered = true;
    gate->cv.notify_all();
    gate->cv.wait(lock, [&] { return gate->released; });
    gate->left = true;
    gate->cv.notify_all();
  }

 private:
  std::shared_ptr<Gate> gate_;
};

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.ok()) << peer_.Output();
    platform::SetClock(&clock_);
    clock_.SetUnixNow(Noon(2024, 3, 5));
    SHSetValueString(HKEY_CURRENT_USER, kKey, L"SoftwareVersion", L"1.0.5.7");
    InitAppInfo();
    InitAppDataFolder();
    SetupEndpoints();
    AppConfig().Load();
    TheStatistics().statistics_host = Endpoints().StatisticsHost;
    TheStatistics().identity.app_id = 28;
    TheStatistics().identity.version = "1.0.5.7";
    SetListArchiveUnpacker(&UnzipForUpdate);
    peer_.Put("ravendel/cd.cab", "[Config]\r\nNet=0\r\n");
  }
  void TearDown() override { platform::SetClock(nullptr); }

  // Starts the check and waits (bounded) for it to end. False when no check started (every
  // check asks for cd.cab first).
  bool RunCheck(CUpdate& update, HWND notify = nullptr) {
    const int before = CdCabRequests();
    update.StartCheck(notify);
    WaitForCheck(update);
    return CdCabRequests() > before;
  }
  void WaitForCheck(CUpdate& update) {
    for (int i = 0; i < 6000 && update.IsCheckRunning(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(update.IsCheckRunning());
  }
  int CdCabRequests() {
    int n = 0;
    for (const auto& path : FileRequests()) n += path == "/ravendel/cd.cab";
    return n;
  }
  std::wstring AppData(const std::wstring& name) { return GetAppDataFilePath(name); }
  // A plain window of a class of its own, to receive the check's message or own its question.
  static HWND MakeWindow(const wchar_t* class_name) {
    WNDCLASSEXW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = class_name;
    if (RegisterClassExW(&wc) == 0) return nullptr;
    return CreateWindowExW(0, class_name, L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }
  std::vector<std::string> FileRequests() {
    std::vector<std::string> out;
    for (const auto& r : peer_.Log()) {
      if (r["service"].asString() == "file") out.push_back(r["path"].asString());
    }
    return out;
  }

  // Waits (bounded) until the runner was given a program or the replacement ran; true when
  // the runner was given exactly one and it was `expected`, and the replacement never ran.
  static bool OnlyTheCheckedSetupRan(const testsupport::RecordingRunner& runner, const std::string& expected) {
    for (int i = 0; i < 3000 && runner.Runs() == 0 && !runner.UnsignedRan(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(runner.UnsignedRan());
    EXPECT_EQ(runner.Runs(), 1);
    const bool same = runner.Runs() == 1 && runner.LastRan() == expected;
    EXPECT_TRUE(same) << "the runner was given other bytes than the checked setup's";
    return same && !runner.UnsignedRan();
  }

  TestMachine machine_;
  UpdateServicesPeer peer_{machine_};
  platform::FakeClock clock_;
};

TEST_F(UpdateCheckTest, RunsOncePerDayOfTheMonth) {
  CUpdate update;
  EXPECT_EQ(RegistryDword(L"UpdateDay"), 0xFFFFFFFFu);
  ASSERT_TRUE(RunCheck(update));
  EXPECT_EQ(RegistryDword(L"UpdateDay"), 5u);
  EXPECT_EQ(machine_.ReadFile(AppData(L"cd.dat")), "[Config]\r\nNet=0\r\n");
  EXPECT_EQ(update.GetNetSwitch(), 0);
  const std::size_t requests = peer_.Log().size();

  EXPECT_FALSE(RunCheck(update));  // the same day again
  clock_.SetUnixNow(Noon(2024, 4, 5));
  EXPECT_FALSE(RunCheck(update));  // the 5th of a later month
  EXPECT_EQ(peer_.Log().size(), requests);

  clock_.SetUnixNow(Noon(2024, 4, 6));
  ASSERT_TRUE(RunCheck(update));
  EXPECT_EQ(RegistryDword(L"UpdateDay"), 6u);
  EXPECT_GT(peer_.Log().size(), requests);

  // Only the low 16 bits of the stored value count.
  SHSetValueDword(HKEY_CURRENT_USER, kKey, L"UpdateDay", 0x00070000u | 7u);
  clock_.SetUnixNow(Noon(2024, 4, 7));
  EXPECT_FALSE(RunCheck(update));
}

TEST_F(UpdateCheckTest, DayIsWrittenBeforeTheCheckRuns) {
  // The update host answers nothing useful: the day is still taken, so the check is not
  // repeated that day.
  peer_.Remove("ravendel/cd.cab");
  machine_.WriteFile(AppData(L"cd.dat"), "[Config]\r\nToolbox=0\r\n");
  CUpdate update;
  update.StartCheck(nullptr);
  EXPECT_EQ(RegistryDword(L"UpdateDay"), 5u);
  WaitForCheck(update);
  EXPECT_EQ(CdCabRequests(), 1);
  EXPECT_EQ(update.GetToolboxSwitch(), 0);  // the failed download kept the older cd.dat
  EXPECT_FALSE(RunCheck(update));
}

TEST_F(UpdateCheckTest, StepsRunInOrder) {
  SHSetValueString(HKEY_CURRENT_USER, kKey, L"SendInstallMessage", L"");
  peer_.Put("ravendel/update/patchversion.htm", "version=<#1.0.1#>");
  peer_.Put("ravendel/update/patch.dll.cab", testsupport::UnsignedDllBytes());
  peer_.Put("ravendel/update/newversion.htm", "version=<#9.0.0.0#> extdataVer=<#2.0#>");
  peer_.Put("ravendel/update/extdata.cab", MakeZip({{"win10.dat", "new list"}}));
  CUpdate update;
  ASSERT_TRUE(RunCheck(update));
  EXPECT_EQ(peer_.Requests(),
            (std::vector<std::string>{
                "GET /ravendel/cd.cab",
                "GET /api", "POST /api/qrtsoft/softInstallData", "POST /action.ashx",  // type 1
                "GET /api", "POST /api/qrtsoft/softInstallData", "POST /action.ashx",  // type 3
                "GET /ravendel/update/patchversion.htm", "GET /ravendel/update/patch.dll.cab",
                "GET /ravendel/update/newversion.htm", "GET /ravendel/update/extdata.cab",
                "GET /ravendel/update/newversion.htm"}));
  std::vector<std::string> types;
  for (const auto& r : peer_.Log()) {
    if (r["service"].asString() == "action") {
      EXPECT_EQ(r["problems"].size(), 0u);
      const std::string plain = r["plain"].asString();
      types.push_back(plain.substr(plain.find("\"TypeId\" : ") + 11, 1));
    }
  }
  EXPECT_EQ(types, (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(RegistryText(L"SendInstallMessage"), L"<none>");  // deleted after its send
}

TEST_F(UpdateCheckTest, ObjectGoesWithinItsBoundWhileTheCdDatStepHangs) {
  auto gate = std::make_shared<HeldCdDatUpdate::Gate>();
  auto update = std::make_unique<HeldCdDatUpdate>(gate);
  update->StartCheck(nullptr);
  {
    std::unique_lock<std::mutex> lock(gate->mu);
    ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(60), [&] { return gate->entered; }));
  }
  // The destructor waits a bounded time and lets the worker run on; it must not wait for a
  // step that does not end.
  auto destroyed = std::async(std::launch::async, [&update] { update.reset(); });
  const bool returned = destroyed.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  {
    std::lock_guard<std::mutex> lock(gate->mu);
    gate->released = true;
    gate->cv.notify_all();
  }
  destroyed.wait();
  EXPECT_TRUE(returned);
  std::unique_lock<std::mutex> lock(gate->mu);
  ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(60), [&] { return gate->left; }));
}

TEST_F(UpdateCheckTest, APatchThatFailsItsChecksIsNotLoadedAndLeavesItsVersionOpen) {
  // The patch in place is 1.2; 1.3 is announced. Only a signed library whose own version is
  // newer than the one in place is loaded, and only a loaded one is recorded.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"unsigned", testsupport::UnsignedDllBytes()},
      {"signed, but older than the patch in place", testsupport::SignedVersionedDll(machine_, "1,1,0,0")},
      {"signed, the version in place", testsupport::SignedVersionedDll(machine_, "1,2,0,0")},
      {"signed, without a version of its own", testsupport::SignedVersionedDll(machine_, "")},
  };
  peer_.Put("ravendel/update/patchversion.htm", "<b>version:<#1.3#></b>");
  const std::size_t loaded = platform::LoadedLibraryPaths().size();
  int day = 5;
  for (const auto& c : cases) {
    SHSetValueString(HKEY_CURRENT_USER, kKey, L"patch", L"1.2");
    peer_.Put("ravendel/update/patch.dll.cab", c.bytes);
    clock_.SetUnixNow(Noon(2024, 3, day++));
    CUpdate update;
    ASSERT_TRUE(RunCheck(update)) << c.what;
    EXPECT_EQ(machine_.ReadFile(AppData(L"patch.dll")), c.bytes) << c.what;
    EXPECT_EQ(platform::LoadedLibraryPaths().size(), loaded) << c.what;
    EXPECT_EQ(RegistryText(L"patch"), L"1.2") << c.what;
  }
  // The next day a good patch of the same announcement still comes, and is put in place.
  const std::string good = testsupport::SignedVersionedDll(machine_, "1,3,0,0");
  peer_.Put("ravendel/update/patch.dll.cab", good);
  clock_.SetUnixNow(Noon(2024, 3, day));
  CUpdate update;
  ASSERT_TRUE(RunCheck(update));
  int fetched = 0;
  for (const auto& path : FileRequests()) fetched += path == "/ravendel/update/patch.dll.cab";
  EXPECT_EQ(fetched, 5);
  ASSERT_EQ(platform::LoadedLibraryPaths().size(), loaded + 1);
  EXPECT_EQ(platform::LoadedLibraryPaths().back(), AppData(L"patch.dll"));
  EXPECT_EQ(RegistryText(L"patch"), L"1.3.0.0");
}

TEST_F(UpdateCheckTest, SignedNewerPatchIsLoadedAndItsOwnVersionRecorded) {
  // An announcement that overstates the version records the library's own, so it holds back
  // no later patch.
  peer_.Put("ravendel/update/patchversion.htm", "version=<#9.9#>");
  peer_.Put("ravendel/update/patch.dll.cab", testsupport::SignedVersionedDll(machine_, "1,2,0,0"));
  SHSetValueString(HKEY_CURRENT_USER, kKey, L"patch", L"1.1.9");
  const std::size_t loaded = platform::LoadedLibraryPaths().size();
  CUpdate update;
  ASSERT_TRUE(RunCheck(update));
  ASSERT_EQ(platform::LoadedLibraryPaths().size(), loaded + 1);
  EXPECT_EQ(platform::LoadedLibraryPaths().back(), AppData(L"patch.dll"));
  EXPECT_EQ(RegistryText(L"patch"), L"1.2.0.0");
}

TEST_F(UpdateCheckTest, PatchOfTheStoredVersionIsNotFetched) {
  peer_.Put("ravendel/update/patchversion.htm", "version=<#1.2.0#>");
  peer_.Put("ravendel/update/patch.dll.cab", testsupport::UnsignedDllBytes());
  SHSetValueString(HKEY_CURRENT_USER, kKey, L"patch", L"1.2");
  CUpdate update;
  ASSERT_TRUE(RunCheck(update));
  for (const auto& path : FileRequests()) EXPECT_NE(path, "/ravendel/update/patch.dll.cab");
}

TEST_F(UpdateCheckTest, ListArchiveReplacesTheListsAndGoes) {
  const std::wstring lists = AppInfo().DataFolder;
  machine_.WriteFile(lists + L"win10.dat", "old win10");
  machine_.WriteFile(lists + L"dx.dat", "old dx");
  peer_.Put("ravendel/update/newversion.htm", "extdataVer=<#3.1#>");
  peer_.Put("ravendel/update/extdata.cab",
            MakeZip({{"win10.dat", "new win10"}, {"runtime.dat", "new runtime"}}));
  CUpdate update;
  ASSERT_TRUE(RunCheck(update));
  EXPECT_EQ(machine_.ReadFile(lists + L"win10.dat"), "new win10");
  EXPECT_EQ(machine_.ReadFile(lists + L"runtime.dat"), "new runtime");
  EXPECT_EQ(machine_.ReadFile(lists + L"dx.dat"), "old dx");
  EXPECT_FALSE(PathFileExistsW(AppData(L"extdat.cab")));
  EXPECT_FALSE(PathFileExistsW(lists + L"extdat.new"));
  EXPECT_EQ(RegistryText(L"extdata"), L"3.1");
}

TEST_F(UpdateCheckTest, DamagedListArchiveKeepsTheOldListsAndStays) {
  const std::wstring lists = AppInfo().DataFolder;
  machine_.WriteFile(lists + L"win10.dat", "old win10");
  SHSetValueString(HKEY_CURRENT_USER, kKey, L"extdata", L"3.0");
  std::string zip = MakeZip({{"win10.dat", std::string(5000, 'n')}, {"b.dat", "b"}});
  zip.resize(zip.size() / 2);  // cut: the central directory is gone
  peer_.Put("ravendel/update/newversion.htm", "extdataVer=<#3.1#>");
  peer_.Put("ravendel/update/extdata.cab", zip);
  CUpdate update;
  ASSERT_TRUE(RunCheck(update));
  EXPECT_EQ(machine_.ReadFile(lists + L"win10.dat"), "old win10");
  EXPECT_EQ(machine_.ReadFile(AppData(L"extdat.cab")), zip);  // kept as extdat.cab
  EXPECT_EQ(RegistryText(L"extdata"), L"3.0");
}

TEST_F(UpdateCheckTest, ArchiveThatBreaksAfterItsFirstListTouchesNoList) {
  // The first entry unpacks, the second fails its CRC: the list the first one names must stay
  // as it was, not be replaced by half an update.
  const std::wstring lists = AppInfo().DataFolder;
  machine_.WriteFile(lists + L"win10.dat", "old win10");
  machine_.WriteFile(lists + L"dx.dat", "old dx");
  SHSetValueString(HKEY_CURRENT_USER, kKey, L"extdata", L"3.0");
  const std::string stored = "Zq8Kw3Jp";  // too short to deflate, so the zip holds it as is
  std::string zip = MakeZip({{"win10.dat", "new win10"}, {"dx.dat", stored}});
  const std::size_t at = zip.find(stored);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(zip.find(stored, at + 1), std::string::npos);
  zip[at] = 'X';
  peer_.Put("ravendel/update/newversion.htm", "extdataVer=<#3.1#>");
  peer_.Put("ravendel/update/extdata.cab", zip);
  CUpdate update;
  ASSERT_TRUE(RunCheck(update));
  EXPECT_EQ(machine_.ReadFile(lists + L"win10.dat"), "old win10");
  EXPECT_EQ(machine_.ReadFile(lists + L"dx.dat"), "old dx");
  EXPECT_EQ(machine_.ReadFile(AppData(L"extdat.cab")), zip);
  EXPECT_FALSE(PathFileExistsW(lists + L"extdat.new"));
  EXPECT_EQ(RegistryText(L"extdata"), L"3.0");
}

TEST_F(UpdateCheckTest, ListArchiveOfTheStoredVersionIsNotFetched) {
  SHSetValueString(HKEY_CURRENT_USER, kKey, L"extdata", L"3.1");
  peer_.Put("ravendel/update/newversion.htm", "extdataVer=<#3.1.0#>");
  peer_.Put("ravendel/update/extdata.cab", MakeZip({{"win10.dat", "new win10"}}));
  CUpdate update;
  ASSERT_TRUE(RunCheck(update));
  for (const auto& path : FileRequests()) EXPECT_NE(path, "/ravendel/update/extdata.cab");
  EXPECT_FALSE(PathFileExistsW(AppData(L"extdat.cab")));
}

TEST_F(UpdateCheckTest, UpdateReadyOnlyWithAutomaticUpdate) {
  HWND window = MakeWindow(L"UpdateCheckTestWindow");
  ASSERT_NE(window, nullptr);
  peer_.Put("ravendel/update/newversion.htm", "version=<#1.0.5.8#>");
  struct Case {
    bool auto_update;
    const char* announced;
    bool ready;
  } cases[] = {{true, "1.0.5.8", true}, {false, "1.0.5.8", false}, {true, "1.0.5.7", false}};
  int day = 10;
  for (const Case& c : cases) {
    peer_.Put("ravendel/update/newversion.htm", std::string("version=<#") + c.announced + "#>");
    AppConfig().AutoUpdate = c.auto_update;
    clock_.SetUnixNow(Noon(2024, 3, ++day));
    CUpdate update;
    ASSERT_TRUE(RunCheck(update, window));
    MSG msg{};
    msg.wParam = msg.lParam = 99;
    EXPECT_EQ(PeekMessageW(&msg, window, WM_UPDATE_READY, WM_UPDATE_READY, PM_REMOVE) != 0,
              c.ready)
        << c.auto_update << " " << c.announced;
    if (c.ready) {
      EXPECT_EQ(msg.wParam, 0u);
      EXPECT_EQ(msg.lParam, 0);
    }
  }
  DestroyWindow(window);
}

TEST_F(UpdateCheckTest, AutomaticUpdateSwitchedOffWhileTheCheckRunsPostsNothing) {
  HWND window = MakeWindow(L"UpdateCheckSwitchedOff");
  ASSERT_NE(window, nullptr);
  peer_.Put("ravendel/update/newversion.htm", "version=<#1.0.5.8#>");
  AppConfig().AutoUpdate = true;
  // The statistics step waits at the server time until the test has switched the setting off.
  const std::filesystem::path release = peer_.dir() / "release";
  peer_.SetConfig("{\"hold_file\": " + testsupport::JsonText(release.string()) + "}");
  CUpdate update;
  update.StartCheck(window);
  for (int i = 0; i < 6000 && !std::filesystem::exists(release.string() + ".held"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(release.string() + ".held"));
  AppConfig().AutoUpdate = false;
  peer_.SetConfig("{}");
  std::ofstream(release).put('x');
  WaitForCheck(update);
  MSG msg{};
  EXPECT_EQ(PeekMessageW(&msg, window, WM_UPDATE_READY, WM_UPDATE_READY, PM_REMOVE), 0);
  DestroyWindow(window);
}

TEST_F(UpdateCheckTest, SwitchesAndVersions) {
  CUpdate update;
  EXPECT_EQ(update.GetSendUaaSwitch(), 1);  // no cd.dat yet
  machine_.WriteFile(AppData(L"cd.dat"),
                     "[Config]\r\nNet=0\r\nSendUaa=0\r\nOpenTutorial=2\r\nToolbox=0\r\n");
  EXPECT_EQ(update.GetNetSwitch(), 0);
  EXPECT_EQ(update.GetSendUaaSwitch(), 0);
  EXPECT_EQ(update.GetOpenTutorialSwitch(), 2);
  EXPECT_EQ(update.GetOpenUninstallFeedbackSwitch(), 1);
  EXPECT_EQ(update.GetToolboxSwitch(), 0);
  EXPECT_EQ(update.GetVersionText(false), L"1.0.5.7");
  peer_.Put("ravendel/update/newversion.htm", "version=<#1.0.10#>");
  EXPECT_TRUE(update.HasNewVersion());
  peer_.Put("ravendel/update/newversion.htm", "version<#1.0.10#>");
  EXPECT_FALSE(update.HasNewVersion());  // no character between key and marks
  peer_.Remove("ravendel/update/newversion.htm");
  EXPECT_FALSE(update.HasNewVersion());
}

TEST_F(UpdateCheckTest, PendingInstallerNeedsTheMarkAndTheFile) {
  CUpdate update;
  EXPECT_FALSE(update.HasPendingInstaller());
  machine_.WriteFile(AppConfig().UserConfigPath, "[main]\r\nHasNewInstaller=1\r\n");
  EXPECT_FALSE(update.HasPendingInstaller());  // no setup file
  machine_.WriteFile(AppData(L"QuenlixSetup.exe"), "setup");
  EXPECT_TRUE(update.HasPendingInstaller());
  machine_.WriteFile(AppConfig().UserConfigPath, "[main]\r\nHasNewInstaller=0\r\n");
  EXPECT_FALSE(update.HasPendingInstaller());
}

TEST_F(UpdateCheckTest, PendingSetupIsOfferedOnlyWhenItVerifiesAndIsNewer) {
  HWND owner = MakeWindow(L"UpdateCheckOwner");
  ASSERT_NE(owner, nullptr);
  const std::wstring question = L"A new version is ready. Install it now?";
  machine_.WriteFile(GetLanguageFilePath(),
                     platform::BuildCompoundFile({{L"Message", BuildLanguageSection({{L"HasUpdate", question}},
                                                                                    platform::Settings().scramble_constant)}}));
  testsupport::RecordingRunner runner(machine_);
  const std::string newer = testsupport::SignedVersionedDll(machine_, "1,0,6,0");
  struct Case {
    const char* what;
    std::string setup;  // empty: no file
    int answer;
    bool asked, started;
  } cases[] = {
      {"signed and newer, yes", newer, IDYES, true, true},
      {"signed and newer, no", newer, IDNO, true, false},
      {"signed and newer, dialog closed", newer, 0, true, false},
      {"signed, the running version", testsupport::SignedVersionedDll(machine_, "1,0,5,7"), IDYES, false, false},
      {"signed, older than the running one", testsupport::SignedVersionedDll(machine_, "1,0,4,9"), IDYES, false, false},
      {"signed, without a version of its own", testsupport::SignedVersionedDll(machine_, ""), IDYES, false, false},
      {"unsigned", testsupport::UnsignedDllBytes(), IDYES, false, false},
      {"missing", "", IDYES, false, false},
  };
  const std::wstring setup = AppData(L"QuenlixSetup.exe");
  for (const Case& c : cases) {
    DeleteFileW(setup);
    if (!c.setup.empty()) machine_.WriteFile(setup, c.setup);
    std::vector<MessageDialogRequest> asked;
    SetMessageDialogRunner([&](const MessageDialogRequest& r) {
      asked.push_back(r);
      return c.answer;
    });
    platform::ClearLaunchedProcesses();
    CUpdate update;
    update.StartCheck(owner);  // stores the owner, whether or not a check follows
    WaitForCheck(update);
    EXPECT_EQ(update.RunPendingInstaller(), c.started) << c.what;
    ASSERT_EQ(asked.size(), c.asked ? 1u : 0u) << c.what;
    if (c.asked) {
      EXPECT_EQ(asked[0].owner, owner);
      EXPECT_EQ(asked[0].type & 0xF, static_cast<UINT>(MB_YESNO));
      EXPECT_EQ(asked[0].text, question);
    }
    const auto launches = platform::LaunchedProcesses();
    ASSERT_EQ(launches.size(), c.started ? 1u : 0u) << c.what;
    if (c.started) {
      EXPECT_EQ(launches[0].application, setup);
      EXPECT_TRUE(launches[0].started);
    }
    if (!c.setup.empty()) {
      EXPECT_TRUE(PathFileExistsW(setup)) << c.what;  // the setup file stays
    }
  }
  SetMessageDialogRunner(nullptr);
  DestroyWindow(owner);
}

TEST_F(UpdateCheckTest, ASetupSwappedWhileTheQuestionIsOpenIsNotWhatRuns) {
  // Another process of the machine puts its own program in place of the checked setup while
  // the user reads the question: the setup that was checked runs, the replacement never does.
  testsupport::RecordingRunner runner(machine_);
  const std::string signed_setup = testsupport::SignedVersionedDll(machine_, "2,0,0,0");
  const std::wstring setup = AppData(L"QuenlixSetup.exe");
  machine_.WriteFile(setup, signed_setup);
  bool asked = false;
  SetMessageDialogRunner([&](const MessageDialogRequest&) {
    asked = true;
    testsupport::ReplaceFromAnotherProcess(machine_.Host(setup), testsupport::MarkerWritingReplacement());
    return IDYES;
  });
  CUpdate update;
  EXPECT_TRUE(update.RunPendingInstaller());
  SetMessageDialogRunner(nullptr);
  EXPECT_TRUE(asked);
  EXPECT_EQ(machine_.ReadFile(setup), testsupport::MarkerWritingReplacement());  // the swap took place
  EXPECT_TRUE(OnlyTheCheckedSetupRan(runner, signed_setup));
}

TEST_F(UpdateCheckTest, SetupAtExitStartsOnlyTheCopyTakenWhenItWasRequested) {
  testsupport::RecordingRunner runner(machine_);
  const std::string newer = testsupport::SignedVersionedDll(machine_, "1,0,6,0");
  struct Case {
    const char* what;
    bool request;
    std::string setup;
    bool started;
  } cases[] = {
      {"requested, signed and newer", true, newer, true},
      {"requested but unsigned", true, testsupport::UnsignedDllBytes(), false},
      {"requested but older than the running program", true, testsupport::SignedVersionedDll(machine_, "1,0,5,0"), false},
      {"not requested", false, newer, false},
  };
  const std::wstring setup = AppData(L"QuenlixSetup.exe");
  // Taken for the end, the setup is swapped by another process before the end: the copy taken
  // and checked at the request is what starts.
  machine_.WriteFile(setup, newer);
  {
    CUpdate update;
    update.RequestSetupAtExit();
    testsupport::ReplaceFromAnotherProcess(machine_.Host(setup), testsupport::MarkerWritingReplacement());
  }
  EXPECT_TRUE(OnlyTheCheckedSetupRan(runner, newer));

  for (const Case& c : cases) {
    machine_.WriteFile(setup, c.setup);
    platform::ClearLaunchedProcesses();
    {
      CUpdate update;
      if (c.request) update.RequestSetupAtExit();
    }
    const auto launches = platform::LaunchedProcesses();
    ASSERT_EQ(launches.size(), c.started ? 1u : 0u) << c.what;
    if (c.started) {
      EXPECT_EQ(launches[0].application, setup);
      EXPECT_EQ(launches[0].command_line, L"\"" + setup + L"\"");
      EXPECT_TRUE(launches[0].started);
    }
  }
}

}  // namespace
