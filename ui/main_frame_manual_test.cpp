// The manual mode of the main window, headless: the program picked with the file dialog or
// dropped as a file or a shortcut, the DLL name typed, real scans of PE programs behind the wait
// dialog, DLL names added by hand, and the repairs the pages open.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "engine/dll_scanner.h"
#include "engine/repair_job.h"
#include "platform/machine/machine.h"
#include "platform/shell/file_dialog.h"
#include "platform/shell/shell.h"
#include "platform/text/text.h"
#include "services/dll_site_peer.h"
#include "services/fixtures/pe/pe_fixtures.h"
#include "tests/support/required_tool.h"
#include "ui/main_frame_test_fixture.h"

namespace main_frame_test {
namespace {

constexpr wchar_t kToolExe[] = L"C:\\Program Files\\Tool\\tool.exe";
constexpr wchar_t kDesktop[] = L"C:\\users\\user\\Desktop\\";
constexpr char kSite[] = R"({"dlls": {"foo.dll": {"files": [
    {"version": "1.0.0.1", "bitness": "32", "size": "12 KB"},
    {"version": "2.0.0.0", "bitness": "64", "size": "20 KB"}]}}})";

class RecordingRepairs : public IRepairDialogFactory {
 public:
  IRepairDialog* CreateCategoryRepair(CDllScanner*, ScanCategory mode, bool, const std::wstring& folder,
                                      const std::wstring& name) override {
    calls.push_back(std::to_wstring(mode) + L"|" + folder + L"|" + name);
    return nullptr;
  }
  IRepairDialog* CreateSingleDllRepair(ScanCategory mode, const std::wstring&, const std::wstring& dll_name,
                                       const std::wstring& url, const std::wstring& version, const std::wstring&) override {
    calls.push_back(std::to_wstring(mode) + L"|" + dll_name + L"|" + url + L"|" + version);
    return nullptr;
  }
  std::vector<std::wstring> calls;
};

class MainFrameManualTest : public MainFrameTest {
 protected:
  void SetUp() override {
    MainFrameTest::SetUp();
    if (HasFatalFailure()) return;
    machine_.WriteFile(kToolExe, "MZ");
    machine_.WriteFile(L"C:\\Tools\\other.exe", "MZ");
    machine_.WriteFile(L"C:\\Tools\\run.bat", "@echo off");
    machine_.WriteFile(std::wstring(kDesktop) + L"notes.txt", "text");
    MakeLnk(L"tool.lnk", "C:\\Program Files\\Tool\\tool.exe");
    MakeLnk(L"script.lnk", "C:\\Tools\\run.bat");
    platform::ClearFileDialogs();
  }

  void MakeLnk(const std::wstring& name, const std::string& target) {
    std::string cmd = "/usr/bin/python3 '" + (testsupport::SourceDir() / "tests/fixtures/make_lnk.py").string() +
                      "' '" + machine_.Host(std::wstring(kDesktop) + name).string() + "' '" + target + "'";
    std::filesystem::create_directories(machine_.Host(kDesktop));
    ASSERT_EQ(testsupport::RunCommand(cmd), 0);
  }

  void OpenManual(int page) {
    ASSERT_TRUE(OpenFrame());
    frame->scanner.SetRepairDialogFactory(&repairs);
    ASSERT_TRUE(driver->Click(L"optManual"));
    ASSERT_EQ(frame->currentCategory, kScanManual);
    if (page == 1) { ASSERT_TRUE(driver->Click(L"optManualDll")); }
    ASSERT_EQ(frame->manualSubMode, page);
  }

  void Drop(const std::vector<std::wstring>& files) {
    PostMessageW(hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(platform::MakeDrop(files)), 0);
    uilib::UiDriver::Pump();
  }

  // Runs `step` in the first dialog that has the control `name` (the wait dialog, which shares
  // the dialogs' class, may come first and is passed over).
  void WhenDialogWith(const std::wstring& name, std::function<void(uilib::UiDriver&)> step) {
    uilib::RunWhenReady(L"QuenlixDlg", [this, name, step](uilib::UiDriver& d) {
      if (d.Exists(name)) {
        step(d);
      } else {
        WhenDialogWith(name, step);
      }
    });
  }

  // Every import of a PE file made present in the system folders but `missing`.
  void ProvideImportsBut(const std::filesystem::path& pe, const std::wstring& missing) {
    bool is64 = false;
    for (const std::wstring& name : CDllScanner::ReadPeImports(machinePath(pe), &is64)) {
      if (text::EqualsNoCase(name, missing)) continue;
      machine_.WriteFile(L"C:\\Windows\\System32\\" + name, "MZ");
      machine_.WriteFile(L"C:\\Windows\\SysWOW64\\" + name, "MZ");
    }
  }
  // Copies a host fixture into the machine as kToolExe and returns that Windows path.
  std::wstring machinePath(const std::filesystem::path& host) {
    std::filesystem::copy_file(host, machine_.Host(kToolExe), std::filesystem::copy_options::overwrite_existing);
    return kToolExe;
  }

  RecordingRepairs repairs;
};

TEST_F(MainFrameManualTest, TypedDllNamesEndInDllAndMustBeBare) {
  OpenManual(1);
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"abc", L"abc.dll"},         {L"ABC.DLL", L"ABC.DLL"}, {L"a.dl", L"a.dl.dll"},
      {L"x.dll", L"x.dll"},         {L"..\\evil", L""},       {L"C:\\Windows\\x.dll", L""},
      {L"sub/x.dll", L""},
  };
  for (const auto& [typed, target] : cases) {
    static_cast<CEditUI*>(driver->Find(L"editRepairPath_ManualDll"))->SetText(L"");
    ASSERT_TRUE(driver->Type(L"editRepairPath_ManualDll", typed));
    EXPECT_EQ(frame->scanner.manualTarget, target) << typed;
    EXPECT_EQ(driver->Text(L"editRepairPath_ManualDll"), typed);  // the edit keeps what was typed
  }
  // A name that is not bare starts no search.
  boxes.clear();
  ASSERT_TRUE(driver->Click(L"btnHomeScan_ManualDll"));
  EXPECT_EQ(BoxTexts(), std::vector<std::wstring>{Msg(L"BadDllName")});
  EXPECT_FALSE(frame->scanner.scanThread.Valid());
}

// Return in the DLL-name field does what the Search button does, its refusal of an empty or
// unusable name included; the versions come from the outside site.
TEST_F(MainFrameManualTest, ReturnInTheDllNameFieldSearchesAsTheButtonDoes) {
  testsupport::DllSitePeer site(machine_, kSite);
  OpenManual(1);
  const struct {
    const wchar_t* typed;
    const wchar_t* box;  // the message shown, or nullptr
    int rows;
  } cases[] = {
      {L"foo", nullptr, 2},
      {L"", L"EmptyRepairDll", 0},
      {L"..\\evil", L"BadDllName", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.typed)));
    static_cast<CEditUI*>(driver->Find(L"editRepairPath_ManualDll"))->SetText(L"");
    frame->manualDllList->RemoveAll();
    boxes.clear();
    const std::size_t requests = site.Targets().size();
    ASSERT_TRUE(driver->Type(L"editRepairPath_ManualDll", c.typed));
    driver->PressKey(VK_RETURN);
    ASSERT_TRUE(PumpUntil([&] { return !frame->scanner.scanThread.Running(); }));
    uilib::UiDriver::Pump();
    EXPECT_EQ(BoxTexts(), c.box ? std::vector<std::wstring>{Msg(c.box)} : std::vector<std::wstring>{});
    EXPECT_EQ(frame->manualDllList->GetCount(), c.rows);
    EXPECT_EQ(site.Targets().size() > requests, c.rows > 0);  // the site asked only by a search
    EXPECT_EQ(uilib::UiDriver::FindWindowOfThread(L"QuenlixDlg"), nullptr);  // no wait left open
  }
}

TEST_F(MainFrameManualTest, EmptyFieldsStartNoScan) {
  OpenManual(0);
  ASSERT_TRUE(driver->Click(L"btnHomeScan_ManualExe"));
  ASSERT_TRUE(driver->Click(L"optManualDll"));
  ASSERT_TRUE(driver->Click(L"btnHomeScan_ManualDll"));
  EXPECT_EQ(BoxTexts(), (std::vector<std::wstring>{Msg(L"EmptyRepairFile"), Msg(L"EmptyRepairDll")}));
  EXPECT_FALSE(frame->scanner.scanThread.Valid());
}

TEST_F(MainFrameManualTest, DroppedFilesChooseTheProgram) {
  struct Case {
    std::vector<std::wstring> files;
    const wchar_t* chosen;  // nullptr: refused with NoSupportFormat
  };
  const std::wstring desk = kDesktop;
  const Case cases[] = {
      {{desk + L"notes.txt", desk + L"tool.lnk"}, kToolExe},
      {{L"C:\\Tools\\other.exe", desk + L"notes.txt"}, L"C:\\Tools\\other.exe"},
      {{desk + L"tool.lnk", L"C:\\Tools\\other.exe"}, L"C:\\Tools\\other.exe"},  // the last one wins
      {{desk + L"script.lnk"}, L"C:\\Tools\\run.bat"},                            // whatever it starts
      {{L"C:\\Tools\\other.exe", desk + L"script.lnk"}, L"C:\\Tools\\run.bat"},
      {{desk + L"notes.txt"}, nullptr},
      {{L"C:\\Tools\\gone.exe"}, nullptr},                                        // does not exist
  };
  OpenManual(0);
  for (const Case& c : cases) {
    frame->scanner.manualTarget.clear();
    frame->manualExeTarget.clear();
    boxes.clear();
    Drop(c.files);
    if (c.chosen) {
      EXPECT_EQ(frame->scanner.manualTarget, c.chosen) << c.files[0];
      EXPECT_EQ(driver->Text(L"editRepairPath_ManualExe"), c.chosen);
      EXPECT_TRUE(boxes.empty());
    } else {
      EXPECT_EQ(frame->scanner.manualTarget, L"") << c.files[0];
      EXPECT_EQ(BoxTexts(), std::vector<std::wstring>{Msg(L"NoSupportFormat")}) << c.files[0];
    }
  }
}

TEST_F(MainFrameManualTest, DropsOutsideTheProgramPageAreIgnored) {
  ASSERT_TRUE(OpenFrame());
  ASSERT_TRUE(driver->Click(L"optCrash"));
  Drop({L"C:\\Tools\\other.exe"});
  ASSERT_TRUE(driver->Click(L"optManual"));
  ASSERT_TRUE(driver->Click(L"optManualDll"));
  Drop({L"C:\\Tools\\other.exe"});
  EXPECT_EQ(frame->scanner.manualTarget, L"");
  EXPECT_TRUE(boxes.empty());
}

TEST_F(MainFrameManualTest, TheFileDialogTakesProgramsAndShortcutsToPrograms) {
  OpenManual(0);
  struct Case {
    std::wstring answer;  // empty: cancelled
    std::wstring chosen;  // empty: nothing taken
    bool refused;
  };
  const Case cases[] = {
      {L"", L"", false},
      {std::wstring(kDesktop) + L"script.lnk", L"", true},
      {std::wstring(kDesktop) + L"tool.lnk", kToolExe, false},
      {L"C:\\Tools\\other.exe", L"C:\\Tools\\other.exe", false},
  };
  for (const Case& c : cases) {
    frame->scanner.manualTarget.clear();
    boxes.clear();
    if (c.answer.empty()) platform::QueueFileDialogCancel();
    else platform::QueueFileDialogAnswer(c.answer);
    ASSERT_TRUE(driver->Click(L"btnChangeDir_ManualExe"));
    EXPECT_EQ(frame->scanner.manualTarget, c.chosen) << c.answer;
    EXPECT_EQ(boxes.size(), c.refused ? 1u : 0u) << c.answer;
  }
}

TEST_F(MainFrameManualTest, ProgramScanListsTheMissingImportsAndRepairsTheProgramsOwnTarget) {
  const auto fixtures = pefixture::MingwFixtureDir();
  REQUIRE_TOOL(!fixtures.empty(), testsupport::kNoMingwFixtures);
  ProvideImportsBut(fixtures / "program64.exe", L"ravendel_missing_64.dll");
  OpenManual(0);
  Drop({kToolExe});
  // The DLL page keeps its own target; the program page's scan is of the program.
  ASSERT_TRUE(driver->Click(L"optManualDll"));
  ASSERT_TRUE(driver->Type(L"editRepairPath_ManualDll", L"other"));
  ASSERT_TRUE(driver->Click(L"optManualExe"));
  ASSERT_TRUE(driver->Click(L"btnHomeScan_ManualExe"));
  ASSERT_TRUE(PumpUntil([&] { return driver->Visible(L"btnAddDllFile_ManualExe"); }));
  EXPECT_EQ(RowNames(frame->manualExeList), std::vector<std::wstring>{L"ravendel_missing_64.dll"});
  EXPECT_EQ(RowNames(frame->manualExeList, L"labIsWow64_FileItem"), std::vector<std::wstring>{L"64"});
  EXPECT_FALSE(driver->Visible(L"layEmpty_ManualExe"));
  EXPECT_TRUE(driver->Snapshot(dialog_test::ScreenPath("main_manual_en")));

  // A DLL added by hand joins the list.
  WhenDialogWith(L"editFile", [](uilib::UiDriver& d) {
    d.Type(L"editFile", L"extra");
    d.Click(L"btnYes");
  });
  ASSERT_TRUE(driver->Click(L"btnAddDllFile_ManualExe"));
  EXPECT_EQ(RowNames(frame->manualExeList), (std::vector<std::wstring>{L"ravendel_missing_64.dll", L"extra.dll"}));

  // The DLL page's name never became the program page's target.
  ASSERT_TRUE(driver->Click(L"optManualDll"));
  ASSERT_TRUE(driver->Click(L"optManualExe"));
  const std::uint64_t before = clock_.MonotonicMs();
  ASSERT_TRUE(driver->Click(L"btnHomeRepair_Manual"));
  EXPECT_EQ(repairs.calls, std::vector<std::wstring>{L"6|C:\\Program Files\\Tool\\|" + std::wstring(kToolExe)});
  EXPECT_GE(clock_.MonotonicMs() - before, 501u);

  // After the repair the repaired rows are marked, never removed.
  frame->scanner.manualDependencies.first->repaired = true;
  SendMessageW(hwnd, WM_REPAIR_FINISHED, kScanManual, 0);
  ASSERT_EQ(frame->manualExeList->GetCount(), 2);
  CControlUI* row = frame->manualExeList->GetItemAt(0);
  auto* status = static_cast<CLabelUI*>(Sub(row, L"labStatus_FileItem"));
  EXPECT_EQ(status->GetText(), Ui(L"Status3"));
  EXPECT_EQ(status->GetTextColor(), kStatusGreen);
  EXPECT_FALSE(static_cast<COptionUI*>(Sub(row, L"optCheckManual_FileItem"))->IsSelected());
  EXPECT_FALSE(frame->scanner.manualDependencies.first->checked);
  EXPECT_NE(static_cast<CLabelUI*>(Sub(frame->manualExeList->GetItemAt(1), L"labStatus_FileItem"))->GetText(),
            Ui(L"Status3"));

  // Unchecking everything leaves nothing to repair.
  ASSERT_TRUE(driver->Click(L"optCheckAll_ManualExe"));
  for (ManualItem* i = frame->scanner.manualDependencies.first; i; i = i->next) EXPECT_FALSE(i->checked);
  boxes.clear();
  ASSERT_TRUE(driver->Click(L"btnHomeRepair_Manual"));
  EXPECT_EQ(BoxTexts(), std::vector<std::wstring>{Msg(L"NoRepairFile")});
  EXPECT_EQ(repairs.calls.size(), 1u);
}

TEST_F(MainFrameManualTest, ScreensOfBothPagesInHebrew) {
  const auto fixtures = pefixture::MingwFixtureDir();
  REQUIRE_TOOL(!fixtures.empty(), testsupport::kNoMingwFixtures);
  ProvideImportsBut(fixtures / "program32.exe", L"ravendel_missing_32.dll");
  UseLanguage(1255);
  OpenManual(0);
  Drop({kToolExe});
  ASSERT_TRUE(driver->Click(L"btnHomeScan_ManualExe"));
  ASSERT_TRUE(PumpUntil([&] { return driver->Visible(L"btnAddDllFile_ManualExe"); }));
  EXPECT_EQ(RowNames(frame->manualExeList), std::vector<std::wstring>{L"ravendel_missing_32.dll"});
  EXPECT_EQ(RowNames(frame->manualExeList, L"labIsWow64_FileItem"), std::vector<std::wstring>{L"32"});
  EXPECT_TRUE(driver->Snapshot(dialog_test::ScreenPath("main_manual_il")));
  ASSERT_TRUE(driver->Click(L"optManualDll"));
  EXPECT_TRUE(driver->Snapshot(dialog_test::ScreenPath("main_manual_dll_il")));
}

TEST_F(MainFrameManualTest, AProgramMissingNothingOpensTheAddFileDialog) {
  const auto fixtures = pefixture::MingwFixtureDir();
  REQUIRE_TOOL(!fixtures.empty(), testsupport::kNoMingwFixtures);
  ProvideImportsBut(fixtures / "program32.exe", L"");
  OpenManual(0);
  Drop({kToolExe});
  bool asked = false;
  WhenDialogWith(L"editFile", [&](uilib::UiDriver& d) {
    asked = true;
    d.Click(L"btnClose");
  });
  ASSERT_TRUE(driver->Click(L"btnHomeScan_ManualExe"));
  ASSERT_TRUE(PumpUntil([&] { return asked; }));
  EXPECT_EQ(frame->manualExeList->GetCount(), 0);
  EXPECT_TRUE(driver->Visible(L"layEmpty_ManualExe"));
  EXPECT_TRUE(driver->Visible(L"btnAddDllFile_ManualExe"));
}

TEST_F(MainFrameManualTest, AScanThreadThatCannotStartLeavesNoWaitBehind) {
  OpenManual(0);
  Drop({L"C:\\Tools\\other.exe"});
  platform::SetHook(L"ThreadStartFails", true);
  ASSERT_TRUE(driver->Click(L"btnHomeScan_ManualExe"));  // returns: no wait dialog left waiting
  platform::SetHook(L"ThreadStartFails", false);
  EXPECT_TRUE(frame->scanner.manualScanDone);
  EXPECT_TRUE(driver->Visible(L"layEmpty_ManualExe"));
  EXPECT_EQ(uilib::UiDriver::FindWindowOfThread(L"QuenlixDlg"), nullptr);
  // The wait handler gives up on a thread that is not there, too.
  frame->scanner.manualScanDone = false;
  frame->Wait(&frame->scanner);
  frame->Wait(nullptr);
}

// Whether a thread of this process waits in opening a FIFO for a writer to come.
bool AThreadWaitsForAFifoWriter() {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string wchan;
    std::ifstream(task.path() / "wchan") >> wchan;
    if (wchan == "wait_for_partner") return true;
  }
  return false;
}

// A scan thread stuck where no stop reaches it (opening a "program" that is a FIFO, which waits
// for a writer): the window's end gives it its bound on the program's clock and goes, leaving
// the engine to the process end; the thread ends on its own once the FIFO opens.
TEST_F(MainFrameManualTest, TheEndWaitsForAStuckScanThreadOnlyWithinItsBound) {
  const std::wstring program = L"C:\\Tools\\stuck.exe";
  const std::string fifo = machine_.Host(program).string();
  ASSERT_EQ(testsupport::RunCommand("mkfifo '" + fifo + "'"), 0);
  const std::string release = "timeout 10 sh -c \": > '" + fifo + "'\"";
  OpenManual(0);
  CDllScanner* engine = &frame->scanner;
  engine->manualTarget = program;
  engine->manualFolder = L"C:\\Tools\\";
  engine->StartScan(kScanManual);
  ASSERT_TRUE(PumpUntil(AThreadWaitsForAFifoWriter)) << "the scan thread never opened the program";

  // Should the end wait for the thread without limit, the FIFO opens after a while of real time
  // and the end returns late, which the test then reports.
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false, released_late = false;
  platform::ThreadHandle watchdog([&] {
    std::unique_lock<std::mutex> lock(mu);
    if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return ended; })) return;
    released_late = true;
    testsupport::RunCommand(release);
  });
  const std::uint64_t before = clock_.MonotonicMs();
  CloseFrame();
  {
    std::lock_guard<std::mutex> lock(mu);
    ended = true;
  }
  cv.notify_all();
  ASSERT_EQ(watchdog.Wait(INFINITE), WAIT_OBJECT_0);
  ASSERT_FALSE(released_late) << "the end waited for the stuck scan thread until it was let go";
  EXPECT_GE(clock_.MonotonicMs() - before, CDllScanner::kStopScanWaitMs);

  // The engine was left to the process end: its thread ends once the program opens, and posts
  // nothing (the stop came first).
  EXPECT_EQ(testsupport::RunCommand(release), 0);
  ASSERT_EQ(engine->scanThread.Wait(30000), WAIT_OBJECT_0);
  EXPECT_TRUE(engine->manualScanDone);
}

// A repair worker that outlived its dialog still works on what the pages list: while it runs,
// no button of either page starts a scan or a repair, and both lists keep their rows.
TEST_F(MainFrameManualTest, NoScanOrRepairStartsWhileARepairWorkerOutlivesItsDialog) {
  const auto fixtures = pefixture::MingwFixtureDir();
  REQUIRE_TOOL(!fixtures.empty(), testsupport::kNoMingwFixtures);
  ProvideImportsBut(fixtures / "program64.exe", L"ravendel_missing_64.dll");
  testsupport::DllSitePeer site(machine_, kSite);
  OpenManual(0);
  Drop({kToolExe});
  ASSERT_TRUE(driver->Click(L"btnHomeScan_ManualExe"));
  ASSERT_TRUE(PumpUntil([&] { return driver->Visible(L"btnAddDllFile_ManualExe"); }));
  ASSERT_EQ(RowNames(frame->manualExeList), std::vector<std::wstring>{L"ravendel_missing_64.dll"});
  ASSERT_TRUE(frame->scanner.manualDependencies.first->checked);
  ASSERT_TRUE(driver->Click(L"optManualDll"));
  ASSERT_TRUE(driver->Type(L"editRepairPath_ManualDll", L"foo"));
  ASSERT_TRUE(driver->Click(L"btnHomeScan_ManualDll"));
  ASSERT_TRUE(PumpUntil([&] { return frame->manualDllList->GetCount() == 2; }));
  auto rows_of = [](CListUI* list) {
    std::vector<std::pair<CControlUI*, UINT_PTR>> rows;
    for (int i = 0; i < list->GetCount(); ++i) rows.emplace_back(list->GetItemAt(i), list->GetItemAt(i)->GetTag());
    return rows;
  };
  const auto exe_rows = rows_of(frame->manualExeList), dll_rows = rows_of(frame->manualDllList);
  const std::size_t site_requests = site.Targets().size();
  auto job = std::make_shared<CRepairJob>(&frame->scanner, kScanManual, 0, L"", L"");
  frame->scanner.TrackRepairJob(job);  // the worker still holds it

  const struct {
    const wchar_t* page;
    const wchar_t* button;
    bool in_row;  // in the first row of the page's list
  } clicks[] = {
      {L"optManualExe", L"btnHomeScan_ManualExe", false},
      {L"optManualDll", L"btnHomeScan_ManualDll", false},
      {L"optManualExe", L"btnHomeRepair_Manual", false},
      {L"optManualDll", L"btnRepair_FileItem", true},
  };
  for (const auto& c : clicks) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.button)));
    ASSERT_TRUE(driver->Click(c.page));
    boxes.clear();
    if (c.in_row) {
      ASSERT_TRUE(driver->ClickControl(Sub(dll_rows[0].first, c.button)));
    } else {
      ASSERT_TRUE(driver->Click(c.button));
    }
    EXPECT_EQ(BoxTexts(), std::vector<std::wstring>{Msg(L"RepairStillRunning")});
    EXPECT_EQ(rows_of(frame->manualExeList), exe_rows);
    EXPECT_EQ(rows_of(frame->manualDllList), dll_rows);
  }
  EXPECT_TRUE(repairs.calls.empty());
  EXPECT_EQ(site.Targets().size(), site_requests);
  EXPECT_TRUE(frame->scanner.manualScanDone);

  job.reset();  // the worker has ended
  boxes.clear();
  ASSERT_TRUE(driver->Click(L"optManualExe"));
  ASSERT_TRUE(driver->Click(L"btnHomeRepair_Manual"));
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(repairs.calls.size(), 1u);
}

TEST_F(MainFrameManualTest, ChoosingAnotherVersionOfARepairedDependencyMarksIt) {
  OpenManual(0);
  frame->scanner.AddManualDependency(L"x.dll");
  ManualItem* item = frame->scanner.manualDependencies.first;
  ASSERT_NE(item, nullptr);
  item->candidatesFound = true;
  for (const wchar_t* version : {L"1.0", L"2.0"}) {
    auto* c = new DllDownloadCandidate;
    c->version = version;
    c->bitness = L"32";
    c->selected = item->candidates.count == 0;
    item->candidates.Append(c);
  }
  item->repaired = true;
  CControlUI* row = frame->manualExeList->GetItemAt(0);
  auto* status = static_cast<CLabelUI*>(Sub(row, L"labStatus_FileItem"));
  status->SetText(L"before");
  auto choose = [&](const std::wstring& version) {
    bool chosen = false;
    uilib::RunWhenReady(L"QuenlixDlg", [&, version](uilib::UiDriver& d) {
      auto* list = static_cast<CListUI*>(d.Find(L"listFile"));
      ASSERT_TRUE(PumpUntil([&] { return list->GetCount() == 2; }));
      for (int i = 0; i < list->GetCount(); ++i) {
        CControlUI* r = list->GetItemAt(i);
        auto* option = static_cast<COptionUI*>(d.manager()->FindSubControlByName(r, L"optCheck_FileItem"));
        if (d.manager()->FindSubControlByName(r, L"labVersion_FileItem")->GetText() == version)
          chosen = option->IsSelected() || d.ClickControl(option);
      }
      d.Click(L"btnYes");
    });
    EXPECT_TRUE(driver->ClickControl(Sub(row, L"btnView_FileItem")));
    EXPECT_TRUE(chosen) << version;
  };
  // The same version again: nothing changes but the version shown.
  choose(L"1.0");
  EXPECT_EQ(status->GetText(), L"before");
  EXPECT_EQ(Sub(row, L"labVersion_FileItem")->GetText(), L"1.0");
  // Another version of a repaired dependency: "Status4" in red, and the row checked again.
  static_cast<COptionUI*>(Sub(row, L"optCheckManual_FileItem"))->Selected(false, true);
  EXPECT_FALSE(item->checked);
  choose(L"2.0");
  EXPECT_EQ(Sub(row, L"labVersion_FileItem")->GetText(), L"2.0");
  EXPECT_EQ(status->GetText(), Ui(L"Status4"));
  EXPECT_EQ(status->GetTextColor(), kStatusRed);
  EXPECT_TRUE(item->checked);
  EXPECT_TRUE(item->candidates.last->selected);
  EXPECT_FALSE(item->candidates.first->selected);
  // The longer state and version widen their columns, which had fitted the first ones.
  ExpectWholeUnderHeader(row, L"labStatus_FileItem", L"labColStatus_ManualExe");
  ExpectWholeUnderHeader(row, L"labVersion_FileItem", L"labColVersion_ManualExe");
}

}  // namespace
}  // namespace main_frame_test
