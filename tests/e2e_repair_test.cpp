// The program's main job end to end: on a generated machine with missing libraries in every
// category and the local services up (S3 test store with the packages, CDN test store, the
// maker's configuration and failure-report service, the outside DLL site), scan everything,
// repair, and scan again; then the manual repairs; then the faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "core/app_config.h"
#include "core/language.h"
#include "core/message_box.h"
#include "core/request_signing.h"
#include "engine/dll_scanner.h"
#include "engine/repair_job.h"
#include "platform/kernel/clock.h"
#include "platform/registry/registry.h"
#include "platform/shell/file_dialog.h"
#include "platform/shell/shell.h"
#include "platform/text/text.h"
#include "services/repair_world.h"
#include "tests/support/required_tool.h"
#include "ui/main_frame.h"
#include "uilib/controls.h"
#include "uilib/test_driver.h"

namespace {

namespace fs = std::filesystem;
using testsupport::HeadlessHost;
using testsupport::RepairDialogRecord;
using testsupport::RepairWorld;
using testsupport::Source;

class RepairEndToEnd : public ::testing::Test {
 protected:
  virtual bool WithRunner() const { return true; }

  void SetUp() override {
    world_ = std::make_unique<RepairWorld>(machine_, WithRunner());
    ASSERT_TRUE(world_->ok()) << world_->services().Output();
    engine_ = std::make_unique<CDllScanner>(&host_);
    engine_->SetRepairDialogFactory(&host_);
  }

  void Scan(ScanCategory mode) {
    engine_->ClearResults(kScanAll);
    host_.rows.clear();  // the window empties its lists before a scan
    engine_->StartScan(mode);
    ASSERT_TRUE(host_.PumpUntil(mode == kScanManual ? WM_MANUAL_SCAN_FINISHED : WM_SCAN_FINISHED));
  }

  // Opens the repair, then lets the main window handle what the dialog posted to it.
  std::shared_ptr<RepairDialogRecord> Repair(ScanCategory mode) {
    host_.posted.clear();
    if (mode == kScanManual) {
      engine_->OpenRepairForExe();
    } else {
      engine_->OpenRepairForCategory(mode);
    }
    host_.PumpPending();
    host_.DropRepairedRows(*engine_, mode);
    return host_.dialogs.empty() ? nullptr : host_.dialogs.back();
  }

  std::vector<WPARAM> RepairFinishedPosts() const {
    std::vector<WPARAM> out;
    for (const MSG& m : host_.posted)
      if (m.message == WM_REPAIR_FINISHED) out.push_back(m.wParam);
    return out;
  }

  int Rows(ScanCategory c) { return engine_->ResultsOf(c).count; }

  // Every regular file below the machine's Windows folder (host paths).
  std::set<std::string> WindowsFiles() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(machine_.Host(L"C:\\Windows"))) {
      if (e.is_regular_file()) out.insert(e.path().string());
    }
    return out;
  }

  testsupport::TestMachine machine_;
  std::unique_ptr<RepairWorld> world_;
  HeadlessHost host_;
  std::unique_ptr<CDllScanner> engine_;
};

TEST_F(RepairEndToEnd, ScanRepairScanAgain) {
  REQUIRE_TOOL(world_->hasRunner(), testsupport::kNoWindowsRunner);  // the installers run through it

  Scan(kScanAll);
  EXPECT_EQ(Rows(kScanRuntime), 4);  // two downlevel files, one .NET package, one run-time package
  EXPECT_EQ(Rows(kScanDirectX), 3);
  EXPECT_EQ(Rows(kScanSystem), 2);
  EXPECT_EQ(engine_->GetProblemCount(kScanCrashes), 3);  // two sources, the warning left out
  EXPECT_EQ(engine_->GetProblemCount(kScanSystemErrors), 1);
  ASSERT_EQ(engine_->GetSelectedCount(kScanAll), 13);

  auto dialog = Repair(kScanAll);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->job->processedCount, 13);
  EXPECT_EQ(dialog->job->repairedCount, 12);  // msxml4.dll is nowhere
  EXPECT_EQ(dialog->finalText, L"Repair complete: 12 repaired, 1 not repaired");
  EXPECT_TRUE(dialog->stopHidden);
  EXPECT_EQ(RepairFinishedPosts(), std::vector<WPARAM>{kScanAll});

  // Every repairable library in its folder with its bytes (they differ per folder): System32
  // and SysWOW64 are the two real folders of 64-bit Windows, each with its own copy.
  for (const auto& lib : world_->libraries()) {
    const fs::path host = machine_.Host(lib.folder + lib.name);
    const std::string where = text::WideToUtf8(lib.folder + lib.name);
    if (lib.source == Source::kNowhere) {
      EXPECT_FALSE(fs::exists(host)) << where;
    } else {
      EXPECT_TRUE(testsupport::ReadHostFile(host) == RepairWorld::Payload(lib)) << where;
    }
  }

  // Installer packages ran once each with their arguments and put their files in place.
  const auto runs = world_->InstallerArgumentsSeen();
  ASSERT_EQ(runs.size(), world_->installers().size());
  for (const auto& inst : world_->installers()) {
    const std::string args = RepairWorld::InstallerArguments(inst);
    EXPECT_EQ(std::count_if(runs.begin(), runs.end(), [&](const std::string& r) { return r.find(args) != std::string::npos; }), 1)
        << args;
    for (const auto& f : inst.files) EXPECT_EQ(machine_.ReadFile(f), "placed by the installer\n") << text::WideToUtf8(f);
  }

  // The error records are handled: one line each, ended by "\r\n".
  const std::string handled = machine_.ReadFile(RepairWorld::kHandledEvents);
  std::set<std::uint32_t> times;
  std::istringstream in(handled);
  for (std::string line; std::getline(in, line);) {
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\r');
    times.insert(static_cast<std::uint32_t>(std::stoul(line)));
  }
  EXPECT_EQ(times, RepairWorld::ErrorRecordTimes());
  EXPECT_EQ(std::count(handled.begin(), handled.end(), '\n'), 4);

  // The main window dropped the repaired rows; the failed ones stay.
  EXPECT_EQ(Rows(kScanSystem), 1);
  EXPECT_EQ(Rows(kScanDirectX), 0);
  EXPECT_EQ(Rows(kScanCrashes) + Rows(kScanSystemErrors), 0);

  // The second scan finds nothing of what was repaired.
  Scan(kScanAll);
  EXPECT_EQ(Rows(kScanRuntime), 0);
  EXPECT_EQ(Rows(kScanDirectX), 0);
  ASSERT_EQ(Rows(kScanSystem), 1);
  EXPECT_EQ(engine_->ResultsOf(kScanSystem).first->entry()->name, L"msxml4.dll");
  EXPECT_EQ(engine_->GetProblemCount(kScanCrashes), 0);
  EXPECT_EQ(engine_->GetProblemCount(kScanSystemErrors), 0);
}

TEST_F(RepairEndToEnd, ManualRepairsOfAProgramAndOfOneDll) {
  // The program's missing imports: one the site has, one nobody has.
  engine_->SetManualExePath(RepairWorld::kToolExe);
  host_.manualSubMode = 0;
  Scan(kScanManual);
  ASSERT_EQ(engine_->manualDependencies.count, 2);
  EXPECT_TRUE(engine_->manualExeIs64Bit);
  auto dialog = Repair(kScanManual);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->job->processedCount, 2);
  EXPECT_EQ(dialog->job->repairedCount, 1);
  EXPECT_EQ(dialog->finalText, L"Repair complete: 1 repaired, 1 not repaired");
  EXPECT_EQ(RepairFinishedPosts(), std::vector<WPARAM>{kScanManual});
  const std::wstring beside = std::wstring(RepairWorld::kToolFolder) + text::Utf8ToWide(RepairWorld::kToolMissing);
  EXPECT_TRUE(machine_.ReadFile(beside) == testsupport::DllPayload(RepairWorld::kToolMissing));

  // One DLL by name: the 32-bit version goes to SysWOW64 and is uploaded for the maker.
  host_.manualSubMode = 1;
  engine_->manualTarget = text::Utf8ToWide(RepairWorld::kSingleDll);
  Scan(kScanManual);
  ASSERT_EQ(engine_->manualDllItems.count, 1);
  DllDownloadCandidate* first = engine_->manualDllItems.first->candidates.first;
  ASSERT_TRUE(first);
  ASSERT_EQ(first->bitness, L"32");
  host_.posted.clear();
  engine_->OpenRepairForDll(first);
  host_.PumpPending();
  dialog = host_.dialogs.back();
  EXPECT_TRUE(dialog->singleDll);
  EXPECT_TRUE(host_.boxes.empty());
  EXPECT_EQ(dialog->finalText, L"The file has been repaired.");
  EXPECT_EQ(dialog->job->processedCount, kStageCopied);
  EXPECT_TRUE(RepairFinishedPosts().empty());
  const std::wstring target = std::wstring(L"C:\\Windows\\SysWOW64\\") + text::Utf8ToWide(RepairWorld::kSingleDll);
  EXPECT_TRUE(machine_.ReadFile(target) == testsupport::DllPayload(RepairWorld::kSingleDll));
  const std::string key = "up/" + text::WideToUtf8(Md5HexOfWide(L"32_7.10.3052.4_msvcr71.dll"));
  EXPECT_TRUE(world_->services().cdn->HasObject(key)) << world_->services().cdn->RequestLog();
}

TEST_F(RepairEndToEnd, ObjectStoreDownFallsBackToTheCdnStore) {
  Scan(kScanDirectX);
  world_->services().BreakObjectStore();
  auto dialog = Repair(kScanDirectX);
  EXPECT_EQ(dialog->job->repairedCount, 3);
  for (const auto& lib : world_->libraries()) {
    if (lib.list != "dx" || lib.source == Source::kPresent) continue;
    EXPECT_TRUE(testsupport::ReadHostFile(machine_.Host(lib.folder + lib.name)) == RepairWorld::Payload(lib));
    EXPECT_EQ(world_->services().CdnRequests(lib.key()), 1) << lib.key();
  }
}

TEST_F(RepairEndToEnd, BothStoresDownCountAsFailedAndTheSingleDllFailureIsReported) {
  Scan(kScanDirectX);
  world_->services().BreakObjectStore();
  world_->services().BreakCdn();
  const auto before = WindowsFiles();
  auto dialog = Repair(kScanDirectX);
  EXPECT_EQ(dialog->job->repairedCount, 0);
  EXPECT_EQ(dialog->finalText, L"Repair complete: 0 repaired, 3 not repaired");
  EXPECT_EQ(WindowsFiles(), before);
  EXPECT_EQ(Rows(kScanDirectX), 3);

  // The single DLL whose download fails: reported to the maker, shown as a failure.
  host_.manualSubMode = 1;
  engine_->manualTarget = text::Utf8ToWide(RepairWorld::kSingleDll);
  Scan(kScanManual);
  DllDownloadCandidate* first = engine_->manualDllItems.first->candidates.first;
  ASSERT_TRUE(first);
  first->downloadUrl.replace(first->downloadUrl.find(L"/files/"), 7, L"/gone/");
  engine_->OpenRepairForDll(first);
  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_EQ(host_.boxes[0], LoadLanguageString(L"DownloadFailure", L"Message"));
  EXPECT_EQ(world_->services().ServiceRequests("\"error\""), 1) << world_->services().service.RequestLog();
  EXPECT_NE(world_->services().service.RequestLog().find("code=1&filename=msvcr71.dll"), std::string::npos);
  EXPECT_EQ(WindowsFiles(), before);
}

TEST_F(RepairEndToEnd, StopDuringADownloadLeavesNothingHalfWritten) {
  // The first row the repair takes gets a large package that arrives slowly.
  Scan(kScanDirectX);
  const ScanEntry* entry = engine_->ResultsOf(kScanDirectX).first->entry();
  const std::string key = text::WideToUtf8(entry->downloadKey);
  std::mt19937 random(7);
  std::string big(4 << 20, '\0');
  for (char& c : big) c = static_cast<char>(random());
  world_->services().s3.Put(key + ".zip", testsupport::ZipBytes({{text::WideToUtf8(entry->name), big}}));
  world_->services().s3.SetBehaviour(key + ".zip", R"({"mode": "drip", "chunk": 16384, "delay": 0.05})");
  const auto before = WindowsFiles();
  host_.nextUser = [](uilib::UiDriver& d, RepairDialogRecord&) {
    // Stop once the dialog shows the download under way.
    testsupport::PumpUntilUi([&] { return d.Text(L"downloadTitle").rfind(L"Repairing", 0) == 0; });
    EXPECT_TRUE(d.Click(L"btnStop"));
  };
  auto dialog = Repair(kScanDirectX);
  ASSERT_TRUE(dialog);
  // The walk ended at the first row: no fallback, nothing counted, no row dealt with.
  EXPECT_EQ(dialog->job->processedCount, 1);
  EXPECT_EQ(dialog->job->repairedCount, 0);
  EXPECT_EQ(WindowsFiles(), before);
  EXPECT_EQ(world_->services().CdnRequests(key), 0);
  EXPECT_EQ(Rows(kScanDirectX), 3);
}

TEST_F(RepairEndToEnd, StalledDownloadIsAbortedAfterTwentySecondsOfFakeTime) {
  platform::FakeClock clock(std::time(nullptr));
  platform::SetClock(&clock);
  // The CDN store announces the file's size and then sends nothing.
  testsupport::HttpPeer stalled(R"({"routes": {"/dx/x64/d3dx9_43.dll": {"body_size": 5000, "stall_after": 0,
                                   "stall_ms": 120000}}})",
                                {testsupport::CdnPeer::kDownloadHost});
  ASSERT_TRUE(stalled.ok());
  world_->services().AddCa(stalled.ca_path());
  CdnStoreSettings c = AppConfig().GetCdnSettings();
  c.CdnDomain = text::Utf8ToWide("https://" + std::string(testsupport::CdnPeer::kDownloadHost) + ":" +
                                 std::to_string(stalled.https_port()));
  AppConfig().SetCdnSettings(c);
  world_->services().BreakObjectStore();
  Scan(kScanDirectX);
  // Only that library is repaired, so no other download moves the bar.
  for (ScanResultItem* item = engine_->ResultsOf(kScanDirectX).first; item; item = item->next)
    item->checked = text::EqualsNoCase(item->entry()->fullPath, L"C:\\Windows\\System32\\d3dx9_43.dll");
  ASSERT_EQ(engine_->GetSelectedCount(kScanDirectX), 1);
  auto attempts_of = [&stalled] {
    int n = 0;
    for (const auto& r : stalled.Requests()) n += r.path == "/dx/x64/d3dx9_43.dll";
    return n;
  };
  // The user watches each attempt: once the dialog shows the attempt's own progress (the size
  // known, nothing received), 20 s and a bit pass on the clock. The repair must give the
  // attempt up then and there, long before the network's own limit (a minute without data, in
  // real time) would, and the retry must start with 20 s of its own.
  constexpr auto kPromptly = std::chrono::seconds(10);
  constexpr int kMarker = 50;  // a bar value no progress of a stalled attempt shows
  int waits = 0;
  host_.nextUser = [&](uilib::UiDriver& d, RepairDialogRecord& record) {
    auto* bar = static_cast<CProgressUI*>(d.Find(L"progress"));
    ASSERT_NE(bar, nullptr);
    bool sound = true;
    for (int attempt = 1; attempt <= 2 && sound; ++attempt) {
      auto over = [&] { return attempts_of() > attempt || d.Visible(L"btnComplete"); };
      testsupport::PumpUntilUi([&] { return attempts_of() >= attempt || d.Visible(L"btnComplete"); });
      uilib::UiDriver::Pump();  // whatever the attempt before posted
      bar->SetValue(kMarker);
      testsupport::PumpUntilUi([&] { return bar->GetValue() != kMarker || over(); });
      if (bar->GetValue() == kMarker || over()) {  // the end of the repair moves the bar too
        ADD_FAILURE() << "attempt " << attempt << " ended before its 20 s had passed on the clock";
        sound = false;
        break;
      }
      clock.AdvanceMs(kStallLimitMs + 1);
      ++waits;
      const auto deadline = std::chrono::steady_clock::now() + kPromptly;
      testsupport::PumpUntilUi([&] { return over() || std::chrono::steady_clock::now() > deadline; });
      if (!over()) {
        ADD_FAILURE() << "attempt " << attempt << " outlived its 20 s on the clock";
        sound = false;
      }
    }
    if (!sound && !d.Visible(L"btnComplete")) d.Click(L"btnStop");  // no need to sit out the stall
    else testsupport::CompleteWhenDone(d, record);
  };
  auto dialog = Repair(kScanDirectX);
  platform::SetClock(nullptr);
  EXPECT_EQ(attempts_of(), 2);  // the download and its one retry, both given up
  EXPECT_EQ(waits, 2);
  EXPECT_EQ(dialog->job->repairedCount, 0);
  EXPECT_FALSE(fs::exists(machine_.Host(L"C:\\Windows\\System32\\d3dx9_43.dll")));
  EXPECT_FALSE(fs::exists(machine_.Host(std::wstring(RepairWorld::kAppData) + L"\\d3dx9_43.dll")));
}

// A machine that names no runner for Windows programs: the run-time installers cannot start,
// are not counted, and stay for a later attempt.
class RepairEndToEndWithoutRunner : public RepairEndToEnd {
 protected:
  bool WithRunner() const override { return false; }
};

TEST_F(RepairEndToEndWithoutRunner, InstallersDoNotStartAndStay) {
  Scan(kScanRuntime);
  ASSERT_EQ(Rows(kScanRuntime), 4);
  auto dialog = Repair(kScanRuntime);
  EXPECT_EQ(dialog->job->repairedCount, 2);
  EXPECT_EQ(dialog->finalText, L"Repair complete: 2 repaired, 2 not repaired");
  EXPECT_TRUE(world_->InstallerArgumentsSeen().empty());
  for (const auto& inst : world_->installers()) {
    EXPECT_TRUE(fs::exists(machine_.Host(std::wstring(RepairWorld::kAppData) + L"\\" + inst.show + L".exe")));
    for (const auto& f : inst.files) EXPECT_FALSE(fs::exists(machine_.Host(f)));
  }
  Scan(kScanRuntime);
  EXPECT_EQ(Rows(kScanRuntime), 2);
}

}  // namespace

// ---- the same job through the program's main window ------------------------------------------

namespace {

// The main window over the demo machine, driven as a user drives it: buttons clicked by name,
// the repair tip and the repair dialog met through their controls, questions answered yes.
class MainWindowEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    world_ = std::make_unique<RepairWorld>(machine_, true);
    ASSERT_TRUE(world_->ok()) << world_->services().Output();
    AppConfig().AutoScan = false;
    for (const wchar_t* day : {L"UpdateDay", L"ToolboxDay"})
      SHSetValueDword(HKEY_CURRENT_USER, L"Software\\Quenlix", day, static_cast<DWORD>(GetLocalTimeNow().day));
    SetMessageDialogRunner([this](const MessageDialogRequest& r) {
      boxes_.push_back(r.text);
      return IDYES;
    });
    frame_ = new CMainFrame();
    ASSERT_TRUE(frame_->Create(nullptr, L"", 0x10CB0000, 0, 0, 0, 800, 600));
    hwnd_ = frame_->GetHWND();
    frame_->CenterWindow();
    ASSERT_TRUE(testsupport::PumpUntilUi([&] { return frame_->m_pm.WindowInitSent(); }));
    driver_ = std::make_unique<uilib::UiDriver>(hwnd_);
  }
  void TearDown() override {
    if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
    MSG m;
    while (PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    SetMessageDialogRunner(nullptr);
  }

  // Runs `step` in the first dialog that has the control `name`.
  static void WhenDialogWith(const std::wstring& name, std::function<void(uilib::UiDriver&)> step) {
    uilib::RunWhenReady(L"QuenlixDlg", [name, step](uilib::UiDriver& d) {
      if (d.Exists(name)) step(d);
      else WhenDialogWith(name, step);
    });
  }

  // Clicks `button`; the scan's repair tip is answered with `tip` ("btnYes" repairs), and a
  // repair dialog is waited for and completed. Returns once the scan (and the repair) ended.
  void ScanThroughTheWindow(const wchar_t* button, const wchar_t* tip) {
    repaired_ = false;
    std::wstring tip_button = tip;
    WhenDialogWith(L"txtContext", [tip_button](uilib::UiDriver& d) { d.Click(tip_button); });
    if (tip_button == L"btnYes") {
      WhenDialogWith(L"btnComplete", [this](uilib::UiDriver& d) {
        testsupport::PumpUntilUi([&] { return !IsWindow(d.window()) || d.Visible(L"btnComplete"); });
        if (IsWindow(d.window())) {
          repairText_ = d.Text(L"downloadTitle");
          d.Click(L"btnComplete");
        }
        repaired_ = true;
      });
    }
    ASSERT_TRUE(driver_->Click(button));
    ASSERT_TRUE(testsupport::PumpUntilUi([&] {
      return !frame_->scanner.scanThread.Running() && driver_->Visible(L"btnRepair") &&
             (tip_button != L"btnYes" || repaired_);
    }));
    uilib::UiDriver::Pump();
  }

  int ListRows(int n) const { return frame_->resultLists[n - 1]->GetCount(); }

  testsupport::TestMachine machine_;
  std::unique_ptr<RepairWorld> world_;
  CMainFrame* frame_ = nullptr;
  HWND hwnd_ = nullptr;
  std::unique_ptr<uilib::UiDriver> driver_;
  std::vector<std::wstring> boxes_;
  bool repaired_ = false;
  std::wstring repairText_;
};

TEST_F(MainWindowEndToEnd, ScanRepairAndScanAgainThroughTheWindow) {
  REQUIRE_TOOL(world_->hasRunner(), testsupport::kNoWindowsRunner);
  ScanThroughTheWindow(L"btnHomeRepair1", L"btnYes");
  const int failed = 1;  // msxml4.dll is nowhere
  EXPECT_EQ(repairText_, L"Repair complete: 12 repaired, 1 not repaired");
  // The rows of what was repaired dropped and the counts fell with them.
  EXPECT_EQ(ListRows(2), 0);
  EXPECT_EQ(ListRows(3), 1);
  EXPECT_EQ(ListRows(4) + ListRows(5), 0);
  EXPECT_EQ(frame_->problemCounts[0], failed);
  EXPECT_EQ(driver_->Text(L"txtLeftTotalAll"), std::to_wstring(failed));
  EXPECT_EQ(driver_->Text(L"txtLeftTotalDirectX"), L"0");

  // Scanning again finds nothing of what was repaired.
  ScanThroughTheWindow(L"btnRescan", L"btnClose");
  EXPECT_EQ(boxes_, std::vector<std::wstring>{LoadLanguageString(L"SureGoHome", L"Message")});
  EXPECT_EQ(ListRows(2), 0);
  ASSERT_EQ(ListRows(3), 1);
  EXPECT_EQ(frame_->problemCounts[0], failed);
  EXPECT_EQ(frame_->scanner.ResultsOf(kScanSystem).first->entry()->name, L"msxml4.dll");
}

TEST_F(MainWindowEndToEnd, ManualRepairsThroughTheWindow) {
  // The program picked with the file dialog, then dropped again: its missing import repaired.
  ASSERT_TRUE(driver_->Click(L"optManual"));
  platform::QueueFileDialogAnswer(RepairWorld::kToolExe);
  ASSERT_TRUE(driver_->Click(L"btnChangeDir_ManualExe"));
  EXPECT_EQ(driver_->Text(L"editRepairPath_ManualExe"), RepairWorld::kToolExe);
  PostMessageW(hwnd_, WM_DROPFILES, reinterpret_cast<WPARAM>(platform::MakeDrop({RepairWorld::kToolExe})), 0);
  uilib::UiDriver::Pump();
  ASSERT_TRUE(driver_->Click(L"btnHomeScan_ManualExe"));
  ASSERT_TRUE(testsupport::PumpUntilUi([&] { return driver_->Visible(L"btnAddDllFile_ManualExe"); }));
  EXPECT_EQ(frame_->manualExeList->GetCount(), 2);
  repaired_ = false;
  WhenDialogWith(L"btnComplete", [this](uilib::UiDriver& d) {
    testsupport::PumpUntilUi([&] { return !IsWindow(d.window()) || d.Visible(L"btnComplete"); });
    if (IsWindow(d.window())) {
      repairText_ = d.Text(L"downloadTitle");
      d.Click(L"btnComplete");
    }
    repaired_ = true;
  });
  ASSERT_TRUE(driver_->Click(L"btnHomeRepair_Manual"));
  ASSERT_TRUE(testsupport::PumpUntilUi([&] { return repaired_; }));
  uilib::UiDriver::Pump();
  EXPECT_EQ(repairText_, L"Repair complete: 1 repaired, 1 not repaired");
  const std::wstring beside = std::wstring(RepairWorld::kToolFolder) + text::Utf8ToWide(RepairWorld::kToolMissing);
  EXPECT_TRUE(machine_.ReadFile(beside) == testsupport::DllPayload(RepairWorld::kToolMissing));
  int marked = 0;
  for (int i = 0; i < frame_->manualExeList->GetCount(); ++i) {
    CControlUI* status = frame_->m_pm.FindSubControlByName(frame_->manualExeList->GetItemAt(i), L"labStatus_FileItem");
    if (status->GetText() == LoadLanguageString(L"Status3", L"UI")) ++marked;
  }
  EXPECT_EQ(marked, 1);

  // One DLL typed by name: the 32-bit version repaired into SysWOW64.
  ASSERT_TRUE(driver_->Click(L"optManualDll"));
  ASSERT_TRUE(driver_->Type(L"editRepairPath_ManualDll", L"msvcr71"));
  ASSERT_TRUE(driver_->Click(L"btnHomeScan_ManualDll"));
  ASSERT_TRUE(testsupport::PumpUntilUi([&] { return frame_->manualDllList->GetCount() > 0; }));
  CControlUI* row32 = nullptr;
  for (int i = 0; i < frame_->manualDllList->GetCount(); ++i) {
    CControlUI* row = frame_->manualDllList->GetItemAt(i);
    if (frame_->m_pm.FindSubControlByName(row, L"labOS_FileItem")->GetText() == L"32") row32 = row;
  }
  ASSERT_NE(row32, nullptr);
  repaired_ = false;
  WhenDialogWith(L"btnComplete", [this](uilib::UiDriver& d) {
    testsupport::PumpUntilUi([&] { return !IsWindow(d.window()) || d.Visible(L"btnComplete"); });
    if (IsWindow(d.window())) {
      repairText_ = d.Text(L"downloadTitle");
      d.Click(L"btnComplete");
    }
    repaired_ = true;
  });
  ASSERT_TRUE(driver_->ClickControl(frame_->m_pm.FindSubControlByName(row32, L"btnRepair_FileItem")));
  ASSERT_TRUE(testsupport::PumpUntilUi([&] { return repaired_; }));
  EXPECT_EQ(repairText_, L"The file has been repaired.");
  const std::wstring target = std::wstring(L"C:\\Windows\\SysWOW64\\") + text::Utf8ToWide(RepairWorld::kSingleDll);
  EXPECT_TRUE(machine_.ReadFile(target) == testsupport::DllPayload(RepairWorld::kSingleDll));
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(MainWindowEndToEnd, PausedScanResumesAndAPreviewedEventGroupIsRepairedAlone) {
  // Paused at once, resumed: the scan still ends with everything it finds.
  WhenDialogWith(L"txtContext", [](uilib::UiDriver& d) { d.Click(L"btnClose"); });
  ASSERT_TRUE(driver_->Click(L"btnHomeRepair1"));
  ASSERT_TRUE(driver_->Click(L"btnPause"));
  EXPECT_TRUE(frame_->scanner.pauseFlag);
  ASSERT_TRUE(driver_->Click(L"btnResume"));
  ASSERT_TRUE(testsupport::PumpUntilUi(
      [&] { return !frame_->scanner.scanThread.Running() && driver_->Visible(L"btnRepair"); }));
  uilib::UiDriver::Pump();
  EXPECT_EQ(frame_->problemCounts[0], 13);
  ASSERT_TRUE(driver_->Click(L"optCrash"));
  CListUI* crashes = frame_->resultLists[3];
  ASSERT_EQ(crashes->GetCount(), 2);
  const std::wstring source =
      frame_->m_pm.FindSubControlByName(crashes->GetItemAt(0), L"labFileName_FileItem")->GetText();
  const int records = reinterpret_cast<ScanResultItem*>(crashes->GetItemAt(0)->GetTag())->group()->recordCount;
  // The preview's Repair repairs that group only; its row drops and the counts fall by its records.
  WhenDialogWith(L"txtSourceName", [](uilib::UiDriver& d) { d.Click(L"btnRepair"); });
  repaired_ = false;
  WhenDialogWith(L"btnComplete", [this](uilib::UiDriver& d) {
    testsupport::PumpUntilUi([&] { return !IsWindow(d.window()) || d.Visible(L"btnComplete"); });
    if (IsWindow(d.window())) {
      repairText_ = d.Text(L"downloadTitle");
      d.Click(L"btnComplete");
    }
    repaired_ = true;
  });
  ASSERT_TRUE(driver_->ClickControl(frame_->m_pm.FindSubControlByName(crashes->GetItemAt(0), L"btnPreview_FileItem")));
  ASSERT_TRUE(testsupport::PumpUntilUi([&] { return repaired_; }));
  uilib::UiDriver::Pump();
  EXPECT_EQ(repairText_, L"Repair complete: " + std::to_wstring(records) + L" repaired, 0 not repaired");
  ASSERT_EQ(crashes->GetCount(), 1);
  EXPECT_NE(frame_->m_pm.FindSubControlByName(crashes->GetItemAt(0), L"labFileName_FileItem")->GetText(), source);
  EXPECT_EQ(frame_->problemCounts[kScanCrashes], 3 - records);
  EXPECT_EQ(frame_->problemCounts[0], 13 - records);
}

}  // namespace
