// The main window's category side, headless: the window as start-up makes it, real scans of the
// engine over scan lists and event logs of a test machine, the program's own dialogs met through
// their controls, and snapshots of each page in English and Hebrew.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>
#include <ctime>

#include "core/oem_settings.h"
#include "core/utils.h"
#include "engine/repair_job.h"
#include "platform/machine/event_log.h"
#include "platform/text/format.h"
#include "ui/main_frame_test_fixture.h"

namespace main_frame_test {
namespace {

using Rec = platform::EventRecordSpec;

class MainFrameFlowsTest : public MainFrameTest {
 protected:
  // Category 1: one run-time package of two missing files and one missing downlevel file;
  // 2: two missing DirectX files, one present; 3: one missing system file; 4: two sources of
  // program crashes (3 and 5 records); 5: one source of system errors (2 records).
  void WriteWorld() {
    WriteList(L"downlevel_64.dat", R"([{"name":"api-ms-win-crt-a.dll","path":"C:\\Windows\\System32\\","url":"d/"}])");
    WriteList(L"vc_64.dat", R"([
        {"url":"vc/2015","show":"Microsoft Visual C++ 2015","cmd":"/q","file":[
          {"p":"C:\\Windows\\System32\\","f":"r1.dll"},{"p":"C:\\Windows\\System32\\","f":"r2.dll"}]}])");
    WriteList(L"dx_64.dat", R"([
        {"name":"d0.dll","path":"C:\\Windows\\System32\\","url":"dx/"},
        {"name":"d1.dll","path":"C:\\Windows\\System32\\","url":"dx/"},
        {"name":"d2.dll","path":"C:\\Windows\\System32\\","url":"dx/"}])");
    WriteList(L"win10_64.dat", R"([{"name":"s1.dll","path":"C:\\Windows\\System32\\","url":"win10/"}])");
    machine_.WriteFile(L"C:\\Windows\\System32\\d0.dll", "MZ");
    ASSERT_TRUE(platform::WriteEventLog(
        L"Application",
        {Rec(1, 1700000100, L"Tool A"), Rec(1, 1700000101, L"Tool A"), Rec(1, 1700000102, L"Tool A"),
         Rec(1, 1700000200, L"Tool B"), Rec(1, 1700000201, L"Tool B"), Rec(1, 1700000202, L"Tool B"),
         Rec(1, 1700000203, L"Tool B"), Rec(1, 1700000204, L"Tool B")},
        true));
    ASSERT_TRUE(platform::WriteEventLog(L"System", {Rec(1, 1700000300, L"Disk"), Rec(1, 1700000301, L"Disk")}, true));
  }

  // Clicks a home button and runs the scan to its end; the repair tip that follows is met by
  // `tip` (default: closed without a repair).
  void ScanFromHome(const std::wstring& button, const wchar_t* tip_button = L"btnClose") {
    tipShown = false;
    if (tip_button) {
      std::wstring click = tip_button;
      uilib::RunWhenReady(L"QuenlixDlg", [this, click](uilib::UiDriver& d) {
        tipShown = true;
        tipText = d.Text(L"txtContext");
        d.Click(click);
      });
    }
    ASSERT_TRUE(driver->Click(button));
    ASSERT_TRUE(WaitForScan());
  }

  CListUI* List(int n) const { return frame->resultLists[n - 1]; }

  bool tipShown = false;
  std::wstring tipText;
};

TEST_F(MainFrameFlowsTest, OpensOnTheHomePageWithItsTitleAndClass) {
  OemSettings().TitleText = L"MyTitle";
  OemSettings().ShowVersion = false;
  ASSERT_TRUE(OpenFrame());
  EXPECT_EQ(MainFramePtr, frame);
  EXPECT_EQ(FindWindowW(L"QuenlixWndClass", nullptr), hwnd);
  EXPECT_EQ(driver->Text(L"txtProduct"), L"MyTitle  ");
  EXPECT_EQ(frame->mainPage, 0);
  EXPECT_EQ(frame->currentCategory, 0);
  EXPECT_TRUE(driver->Visible(L"btnHomeRepair1"));
  EXPECT_FALSE(driver->Visible(L"txtLeftTotalAll"));
  for (int n = 1; n <= 5; ++n) EXPECT_NE(frame->resultLists[n - 1], nullptr) << n;
  EXPECT_NE(frame->manualExeList, nullptr);
  EXPECT_NE(frame->manualDllList, nullptr);
  EXPECT_FALSE(frame->scanner.scanThread.Valid());  // AutoScan off: nothing scanned
  EXPECT_TRUE(driver->Snapshot(dialog_test::ScreenPath("main_home_en")));
  OemSettings().TitleText.clear();
  OemSettings().ShowVersion = true;
  CloseFrame();
  EXPECT_EQ(MainFramePtr, nullptr);
}

TEST_F(MainFrameFlowsTest, ScreensOfTheHomeScanningAndResultPages) {
  WriteWorld();
  for (std::int32_t language : {0, 1255}) {
    const std::string code = language ? "il" : "en";
    UseLanguage(language);
    ASSERT_TRUE(OpenFrame());
    EXPECT_TRUE(driver->Snapshot(dialog_test::ScreenPath("main_home_" + code)));
    ASSERT_TRUE(driver->Click(L"btnHomeRepair1"));
    ASSERT_TRUE(driver->Click(L"btnPause"));
    // The repair tip that ends the scan is closed whenever it comes: the scan may run on while
    // the pause is lifted for the progress below.
    uilib::RunWhenReady(L"QuenlixDlg", [](uilib::UiDriver& d) { d.Click(L"btnClose"); });
    // Let the scan show some progress while it waits in its pause.
    auto* m = new ScanProgressMsg;
    m->category = kScanRuntime;
    m->perMille = 420;
    m->title = Ui(L"ProgressTitle1");
    m->text = FormatW(Ui(L"ProgressTotal1"), std::wstring(L"d3dx9_43.dll"));
    frame->scanner.pauseFlag = false;
    frame->OnScanProgress(m);
    frame->scanner.pauseFlag = true;
    EXPECT_TRUE(driver->Visible(L"layProgress"));
    EXPECT_TRUE(driver->Visible(L"anim"));
    EXPECT_TRUE(driver->Snapshot(dialog_test::ScreenPath("main_scanning_" + code)));
    // (A scan that ran to its end meanwhile has no resume button left.)
    if (driver->Visible(L"btnResume")) {
      ASSERT_TRUE(driver->Click(L"btnResume"));
    }
    ASSERT_TRUE(WaitForScan());
    EXPECT_EQ(frame->problemCounts[0], 15);
    EXPECT_TRUE(driver->Snapshot(dialog_test::ScreenPath("main_results_all_" + code)));
    ASSERT_TRUE(driver->Click(L"btnPreviewCrash"));
    EXPECT_TRUE(driver->Snapshot(dialog_test::ScreenPath("main_results_crash_" + code)));
    CloseFrame();
  }
}

TEST_F(MainFrameFlowsTest, BadgeTexts) {
  const std::pair<std::int32_t, const wchar_t*> cases[] = {
      {0, L"0"}, {7, L"7"}, {9999, L"9999"}, {10000, L"1w+"}, {19999, L"1w+"}, {25000, L"2w+"}, {123456, L"12w+"}};
  for (const auto& [count, text] : cases) EXPECT_EQ(CMainFrame::BadgeText(count), text) << count;
}

TEST_F(MainFrameFlowsTest, BadgeSitsInsideItsOptionOnTheReadingSide) {
  for (std::int32_t language : {0, 1255}) {
    UseLanguage(language);
    ASSERT_TRUE(OpenFrame());
    frame->problemCounts[kScanSystem] = 25000;
    frame->UpdateCategoryTotals(kScanSystem, true);
    ASSERT_TRUE(driver->Visible(L"txtLeftTotalSys"));
    EXPECT_EQ(driver->Text(L"txtLeftTotalSys"), L"2w+");
    RECT option, badge;
    ASSERT_TRUE(frame->GetControlRect(L"optSys", &option));
    ASSERT_TRUE(frame->GetControlRect(L"txtLeftTotalSys", &badge));
    if (language == 0) {
      EXPECT_EQ(badge.right, option.right - 10);
    } else {
      EXPECT_EQ(badge.left, option.left + 10);
    }
    EXPECT_EQ(badge.top, option.top + 10);
    EXPECT_EQ(badge.bottom, option.bottom - 10);
    EXPECT_GT(badge.right - badge.left, 10);
    frame->UpdateCategoryTotals(kScanSystem, false);
    EXPECT_FALSE(driver->Visible(L"txtLeftTotalSys"));
    frame->UpdateCategoryTotals(9, true);  // outside 0-5: nothing
    CloseFrame();
  }
}

TEST_F(MainFrameFlowsTest, FullScanShowsCountsBadgesAndRowsThenOffersTheRepair) {
  WriteWorld();
  ASSERT_TRUE(OpenFrame());
  ScanFromHome(L"btnHomeRepair1");
  EXPECT_EQ(frame->mainPage, 1);
  // 2 rows in category 1 (the package once), 2, 1, and the event records 8 and 2.
  EXPECT_EQ(frame->problemCounts[1], 2);
  EXPECT_EQ(frame->problemCounts[2], 2);
  EXPECT_EQ(frame->problemCounts[3], 1);
  EXPECT_EQ(frame->problemCounts[4], 8);
  EXPECT_EQ(frame->problemCounts[5], 2);
  EXPECT_EQ(frame->problemCounts[0], 15);
  EXPECT_TRUE(tipShown);
  EXPECT_NE(tipText.find(L"15"), std::wstring::npos) << tipText;
  EXPECT_EQ(RowNames(List(2)), (std::vector<std::wstring>{L"d2.dll", L"d1.dll"}));  // newest on top
  EXPECT_EQ(RowNames(List(1)).size(), 2u);
  EXPECT_EQ(RowNames(List(4)), (std::vector<std::wstring>{L"Tool B", L"Tool A"}));
  EXPECT_EQ(driver->Text(L"txtLeftTotalAll"), L"15");
  EXPECT_EQ(driver->Text(L"txtLeftTotalCrash"), L"8");
  EXPECT_EQ(driver->Text(L"txtTotal_list2"), FormatW(Ui(L"ListTotal"), 2));
  EXPECT_EQ(driver->Text(L"txtTotalSysErr"), FormatW(Ui(L"ListTotal"), 2));
  for (const wchar_t* b : {L"btnPreviewRun", L"btnPreviewDirectX", L"btnPreviewSys", L"btnPreviewCrash", L"btnPreviewSysErr"}) {
    EXPECT_TRUE(driver->Visible(b)) << b;
    EXPECT_TRUE(driver->Enabled(b)) << b;
  }
  EXPECT_TRUE(driver->Visible(L"btnRepair"));
  EXPECT_TRUE(driver->Visible(L"btnRescan"));
  EXPECT_FALSE(driver->Visible(L"btnPause"));
  EXPECT_FALSE(driver->Visible(L"layProgress"));
  EXPECT_TRUE(driver->Visible(L"picComplete"));
  EXPECT_EQ(driver->Text(L"txtProgressTitle"), Ui(L"ProgressTitle3"));
  EXPECT_TRUE(driver->Snapshot(dialog_test::ScreenPath("main_results_en")));

  // Every row's tag is the engine's item of that row.
  for (ScanCategory c = 1; c <= 5; ++c) {
    int n = 0;
    for (ScanResultItem* item = frame->scanner.ResultsOf(c).first; item; item = item->next, ++n)
      EXPECT_EQ(static_cast<CControlUI*>(item->row)->GetTag(), reinterpret_cast<UINT_PTR>(item));
    EXPECT_EQ(n, List(c)->GetCount()) << c;
  }

  // "Details" of DirectX shows that category's results.
  ASSERT_TRUE(driver->Click(L"btnPreviewDirectX"));
  EXPECT_EQ(frame->currentCategory, 2);
  EXPECT_TRUE(driver->Selected(L"optDirectX"));
  EXPECT_TRUE(driver->Visible(L"listFile2"));
  EXPECT_TRUE(boxes.empty());  // the scan had ended: no question
}

// A long name shows whole when its row has room for it: each fixed column of a result list is no
// wider than its cells and its header need, its header stays over its cells, the texts of both
// show whole, and a name that still does not fit keeps its ellipsis off the next column. A list
// cleared for a new scan has its columns as the skin has them until rows come.
TEST_F(MainFrameFlowsTest, ALongNameShowsWholeWhereItsRowHasRoom) {
  WriteList(L"dx_64.dat", R"([
      {"name":"api-ms-win-crt-runtime-l1-1-0.dll","path":"C:\\Windows\\System32\\","url":"dx/"},
      {"name":"d1.dll","path":"C:\\Windows\\SysWOW64\\","url":"dx/"}])");
  ASSERT_TRUE(platform::WriteEventLog(L"Application",
                                      {Rec(1, 1700000100, L"Service Control Manager"),
                                       Rec(1, 1700000101, L"Service Control Manager"), Rec(1, 1700000200, L"Tool")},
                                      true));
  ASSERT_TRUE(OpenFrame());
  auto header_width = [this](const wchar_t* header) {
    CControlUI* h = driver->Find(header);
    return h ? h->GetFixedWidth() : -1;
  };
  std::map<std::wstring, int> skin_widths;
  for (const wchar_t* h : {L"labColFolder_list2", L"labColLastError_list4", L"labColErrors_list4",
                           L"labColVersion_ManualExe", L"labColStatus_ManualExe"})
    skin_widths[h] = header_width(h);
  ScanFromHome(L"btnHomeRepair1");
  ASSERT_TRUE(driver->Click(L"optManual"));
  ASSERT_TRUE(driver->Click(L"optManualExe"));
  // The rows a program scan and the "add a DLL" button make.
  frame->scanner.AddManualDependency(L"api-ms-win-ravendel-l1-1-0.dll");
  frame->scanner.AddManualDependency(L"ravendel_missing_64.dll");

  struct Column {
    const wchar_t* cell;
    const wchar_t* header;
  };
  const struct {
    const char* what;
    const wchar_t* page;
    CListUI* list;
    std::vector<Column> columns;
    std::function<void()> clear;
  } cases[] = {
      {"missing files", L"optDirectX", List(2), {{L"labFilePath_FileItem", L"labColFolder_list2"}},
       [this] { frame->ResetScanView(kScanDirectX); }},
      {"program crashes", L"optCrash", List(4),
       {{L"labTime_FileItem", L"labColLastError_list4"}, {L"labTotal_FileItem", L"labColErrors_list4"}},
       [this] { frame->ResetScanView(kScanCrashes); }},
      {"a program's missing imports", L"optManual", frame->manualExeList,
       {{L"labVersion_FileItem", L"labColVersion_ManualExe"}, {L"labStatus_FileItem", L"labColStatus_ManualExe"}},
       [this] { frame->ClearManualList(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(driver->Click(c.page));
    ASSERT_TRUE(c.list);
    ASSERT_EQ(c.list->GetCount(), 2);
    frame->m_pm.UpdateLayout(true);
    for (int i = 0; i < c.list->GetCount(); ++i) {
      CControlUI* row = c.list->GetItemAt(i);
      auto* name = static_cast<CLabelUI*>(Sub(row, L"labFileName_FileItem"));
      ASSERT_TRUE(name);
      SCOPED_TRACE(uilib::ToUtf8(name->GetText()));
      EXPECT_TRUE(ShowsWhole(name));
      EXPECT_GE(name->GetTextPadding().right, 6);  // off the next column
      for (const Column& column : c.columns) ExpectWholeUnderHeader(row, column.cell, column.header);
    }
    c.clear();
    EXPECT_EQ(c.list->GetCount(), 0);
    for (const Column& column : c.columns) EXPECT_EQ(header_width(column.header), skin_widths[column.header]);
  }
}

}  // namespace
}  // namespace main_frame_test

namespace main_frame_test {
namespace {

// Stands in for the repair dialogs where a test looks at the window's side only: records what
// the engine was asked to open, and what the scan thread was doing then.
class RecordingRepairs : public IRepairDialogFactory {
 public:
  explicit RecordingRepairs(CDllScanner* engine) : engine_(engine) {}
  IRepairDialog* CreateCategoryRepair(CDllScanner*, ScanCategory mode, bool, const std::wstring&,
                                      const std::wstring& name) override {
    modes.push_back(mode);
    names.push_back(name);
    scanRunning.push_back(engine_->scanThread.Running());
    return nullptr;
  }
  IRepairDialog* CreateSingleDllRepair(ScanCategory mode, const std::wstring& folder, const std::wstring& dll_name,
                                       const std::wstring&, const std::wstring& version, const std::wstring&) override {
    modes.push_back(mode);
    names.push_back(folder + L"|" + dll_name + L"|" + version);
    scanRunning.push_back(engine_->scanThread.Running());
    return nullptr;
  }
  std::vector<ScanCategory> modes;
  std::vector<std::wstring> names;
  std::vector<bool> scanRunning;

 private:
  CDllScanner* engine_;
};

class MainFrameRepairFlowsTest : public MainFrameFlowsTest {
 protected:
  void OpenWithRecorder() {
    ASSERT_TRUE(OpenFrame());
    repairs = std::make_unique<RecordingRepairs>(&frame->scanner);
    frame->scanner.SetRepairDialogFactory(repairs.get());
  }
  // What a finished repair leaves: the entries present again, the groups handled.
  void MarkRepaired(ScanCategory c, const std::vector<std::wstring>& names) {
    for (ScanResultItem* item = frame->scanner.ResultsOf(c).first; item; item = item->next) {
      const std::wstring name = c <= kScanSystem ? item->entry()->name : item->group()->sourceName;
      if (std::find(names.begin(), names.end(), name) == names.end()) continue;
      if (c <= kScanSystem) item->entry()->present = true;
      else item->group()->handled = true;
    }
  }
  std::unique_ptr<RecordingRepairs> repairs;
};

TEST_F(MainFrameRepairFlowsTest, RepairOfferedByTheTipOpensTheRepairOfTheCategoryAfterThePause) {
  WriteWorld();
  OpenWithRecorder();
  const std::uint64_t before = clock_.MonotonicMs();
  ScanFromHome(L"btnHomeRepair1", L"btnYes");
  ASSERT_TRUE(tipShown);
  EXPECT_EQ(repairs->modes, std::vector<ScanCategory>{kScanAll});
  EXPECT_GE(clock_.MonotonicMs() - before, 501u);  // the pause runs on the program's clock
}

TEST_F(MainFrameRepairFlowsTest, RepairFinishedDropsTheRepairedRowsAndLowersTheCounts) {
  WriteWorld();
  OpenWithRecorder();
  ScanFromHome(L"btnHomeRepair1");
  MarkRepaired(kScanDirectX, {L"d1.dll"});
  MarkRepaired(kScanCrashes, {L"Tool A", L"Tool B"});  // 3 + 5 records
  SendMessageW(hwnd, WM_REPAIR_FINISHED, kScanAll, 0);
  EXPECT_EQ(RowNames(List(2)), std::vector<std::wstring>{L"d2.dll"});
  EXPECT_EQ(List(4)->GetCount(), 0);
  EXPECT_EQ(frame->problemCounts[2], 1);
  EXPECT_EQ(frame->problemCounts[4], 0);
  EXPECT_EQ(frame->problemCounts[0], 15 - 1 - 8);
  EXPECT_EQ(frame->scanner.ResultsOf(kScanCrashes).count, 0);
  EXPECT_EQ(frame->scanner.GetProblemCount(kScanCrashes), 0);
  EXPECT_EQ(driver->Text(L"txtLeftTotalAll"), L"6");
  EXPECT_EQ(driver->Text(L"txtTotalDirectX"), FormatW(Ui(L"ListTotal"), 1));
  EXPECT_EQ(driver->Text(L"txtTotal_list4"), FormatW(Ui(L"ListTotal"), 0));
  // Rows the repair did not reach stay, with their items.
  EXPECT_EQ(RowNames(List(1)).size(), 2u);
  EXPECT_EQ(frame->scanner.ResultsOf(kScanRuntime).count, 2);
}

// The figure of items checked is the scan's: the same after the scan, after another category's
// page and back, and after a repair; a category the repair emptied shows its "0" in green, not
// in the red of problems.
TEST_F(MainFrameRepairFlowsTest, TheCheckedFigureStaysTheScansAndARepairedCategoryShowsItsZeroInGreen) {
  WriteWorld();
  OpenWithRecorder();
  ScanFromHome(L"btnHomeRepair1");
  const std::wstring after_scan = driver->Text(L"txtProgress");
  const std::int32_t checked = frame->scanner.GetScannedCount(kScanAll);
  EXPECT_EQ(after_scan, FormatW(Ui(L"ProgressTotal3"), checked, 15));
  ASSERT_TRUE(driver->Click(L"optCrash"));
  ASSERT_TRUE(driver->Click(L"optAll"));
  EXPECT_EQ(driver->Text(L"txtProgress"), after_scan);

  MarkRepaired(kScanDirectX, {L"d1.dll"});
  MarkRepaired(kScanCrashes, {L"Tool A", L"Tool B"});
  SendMessageW(hwnd, WM_REPAIR_FINISHED, kScanAll, 0);
  EXPECT_EQ(driver->Text(L"txtProgress"), FormatW(Ui(L"ProgressTotal3"), checked, 15 - 1 - 8));
  const struct {
    const wchar_t* badge;
    const wchar_t* text;
    DWORD colour;
  } badges[] = {{L"txtLeftTotalAll", L"6", kBadgeProblems},     {L"txtLeftTotalRun", L"2", kBadgeProblems},
                {L"txtLeftTotalDirectX", L"1", kBadgeProblems}, {L"txtLeftTotalSys", L"1", kBadgeProblems},
                {L"txtLeftTotalCrash", L"0", kBadgeClean},      {L"txtLeftTotalSysErr", L"2", kBadgeProblems}};
  for (const auto& b : badges) {
    EXPECT_TRUE(driver->Visible(b.badge)) << b.badge;
    EXPECT_EQ(driver->Text(b.badge), b.text) << b.badge;
    EXPECT_EQ(driver->Find(b.badge)->GetBkColor(), b.colour) << b.badge;
  }
}

TEST_F(MainFrameRepairFlowsTest, NothingCheckedShowsNoRepairFileAndOpensNothing) {
  WriteWorld();
  OpenWithRecorder();
  ASSERT_TRUE(driver->Click(L"optDirectX"));
  ScanFromHome(L"btnHomeRepair3");  // DirectX only
  ASSERT_TRUE(driver->Click(L"optCheckAll_list2"));  // uncheck all rows
  for (ScanResultItem* i = frame->scanner.ResultsOf(kScanDirectX).first; i; i = i->next) EXPECT_FALSE(i->checked);
  EXPECT_FALSE(driver->Selected(L"optCheck_FileItem"));
  ASSERT_TRUE(driver->Click(L"btnRepair"));
  EXPECT_EQ(BoxTexts(), std::vector<std::wstring>{Msg(L"NoRepairFile")});
  EXPECT_TRUE(repairs->modes.empty());
}

TEST_F(MainFrameRepairFlowsTest, ARepairWaitsForTheStoppedScanThreadBeforeItWalksTheLists) {
  WriteWorld();
  OpenWithRecorder();
  ASSERT_TRUE(driver->Click(L"btnHomeRepair1"));
  ASSERT_TRUE(driver->Click(L"btnPause"));  // the scan thread waits in its pause
  frame->scanner.RequestStop();             // as choosing another category does
  frame->StartRepair(true);
  ASSERT_EQ(repairs->scanRunning.size(), frame->scanner.GetSelectedCount(0) ? 1u : 0u);
  for (bool running : repairs->scanRunning) EXPECT_FALSE(running);
  EXPECT_FALSE(frame->scanner.scanThread.Running());
}

TEST_F(MainFrameRepairFlowsTest, NoScanStartsWhileARepairWorkerOutlivesItsDialog) {
  WriteWorld();
  OpenWithRecorder();
  auto job = std::make_shared<CRepairJob>(&frame->scanner, kScanAll, 0, L"", L"");
  frame->scanner.TrackRepairJob(job);  // the worker still holds it
  ASSERT_TRUE(driver->Click(L"btnHomeRepair1"));
  EXPECT_EQ(BoxTexts(), std::vector<std::wstring>{Msg(L"RepairStillRunning")});
  EXPECT_FALSE(frame->scanner.scanThread.Valid());
  EXPECT_EQ(frame->mainPage, 0);
  job.reset();  // the worker has ended
  boxes.clear();
  ScanFromHome(L"btnHomeRepair1");
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(frame->problemCounts[0], 15);
}

TEST_F(MainFrameRepairFlowsTest, NoRepairStartsWhileARepairWorkerOutlivesItsDialog) {
  WriteWorld();
  OpenWithRecorder();
  ScanFromHome(L"btnHomeRepair1");
  auto job = std::make_shared<CRepairJob>(&frame->scanner, kScanAll, 0, L"", L"");
  frame->scanner.TrackRepairJob(job);  // the worker still holds it
  boxes.clear();
  ASSERT_TRUE(driver->Click(L"btnRepair"));
  EXPECT_EQ(BoxTexts(), std::vector<std::wstring>{Msg(L"RepairStillRunning")});
  EXPECT_TRUE(repairs->modes.empty());
  EXPECT_EQ(frame->problemCounts[0], 15);
  job.reset();  // the worker has ended
  boxes.clear();
  ASSERT_TRUE(driver->Click(L"btnRepair"));
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(repairs->modes, std::vector<ScanCategory>{kScanAll});
}

TEST_F(MainFrameRepairFlowsTest, PauseAndResumeFollowTheButtons) {
  WriteWorld();
  OpenWithRecorder();
  ASSERT_TRUE(driver->Click(L"btnHomeRepair1"));
  ASSERT_TRUE(driver->Click(L"btnPause"));
  EXPECT_TRUE(frame->scanner.pauseFlag);
  EXPECT_TRUE(driver->Visible(L"btnResume"));
  EXPECT_FALSE(driver->Visible(L"btnPause"));
  EXPECT_EQ(driver->Text(L"txtProgressTitle"), Ui(L"ProgressTitle2"));
  EXPECT_FALSE(static_cast<CApngAnimUI*>(driver->Find(L"anim"))->IsPlaying());
  // Progress reports while paused leave the title and the bar alone.
  auto* m = new ScanProgressMsg;
  m->category = kScanRuntime;
  m->perMille = 400;
  m->title = L"T";
  PostMessageW(hwnd, WM_SCAN_PROGRESS, reinterpret_cast<WPARAM>(m), 0);
  uilib::UiDriver::Pump();
  EXPECT_EQ(driver->Text(L"txtProgressTitle"), Ui(L"ProgressTitle2"));
  uilib::RunWhenReady(L"QuenlixDlg", [](uilib::UiDriver& d) { d.Click(L"btnClose"); });  // the repair tip
  ASSERT_TRUE(driver->Click(L"btnResume"));
  EXPECT_FALSE(frame->scanner.pauseFlag);
  EXPECT_TRUE(driver->Visible(L"btnPause"));
  EXPECT_EQ(driver->Text(L"txtProgressTitle"), Ui(L"ProgressTitle1"));
  EXPECT_TRUE(static_cast<CApngAnimUI*>(driver->Find(L"anim"))->IsPlaying());
  ASSERT_TRUE(WaitForScan());
  EXPECT_EQ(frame->problemCounts[0], 15);
}

TEST_F(MainFrameRepairFlowsTest, ChoosingAnotherCategoryWhileScanningAsksFirst) {
  WriteWorld();
  OpenWithRecorder();
  ASSERT_TRUE(driver->Click(L"btnHomeRepair1"));
  ASSERT_TRUE(driver->Click(L"btnPause"));
  answers = {IDNO};
  ASSERT_TRUE(driver->Click(L"optSys"));
  EXPECT_EQ(BoxTexts(), std::vector<std::wstring>{Msg(L"SureGoHome2")});
  EXPECT_TRUE(driver->Selected(L"optAll"));
  EXPECT_FALSE(driver->Selected(L"optSys"));
  EXPECT_EQ(frame->currentCategory, 0);
  EXPECT_TRUE(frame->scanner.scanThread.Running());
  EXPECT_FALSE(frame->scanner.stopFlag);
  // Yes stops the scan; category 3 had not finished: its home page.
  answers = {IDYES};
  ASSERT_TRUE(driver->Click(L"optSys"));
  EXPECT_EQ(frame->currentCategory, kScanSystem);
  EXPECT_TRUE(frame->scanner.stopFlag);
  EXPECT_EQ(frame->mainPage, 0);
  EXPECT_EQ(static_cast<CTabLayoutUI*>(driver->Find(L"tabHome"))->GetCurSel(), 3);
  ASSERT_TRUE(WaitForScan());
  EXPECT_FALSE(frame->scannedFlags[kScanSystem]);
}

TEST_F(MainFrameRepairFlowsTest, RescanWithResultsShownAsksAndNoChangesNothing) {
  WriteWorld();
  OpenWithRecorder();
  ScanFromHome(L"btnHomeRepair1");
  answers = {IDNO};
  ASSERT_TRUE(driver->Click(L"btnRescan"));
  EXPECT_EQ(BoxTexts(), std::vector<std::wstring>{Msg(L"SureGoHome")});
  EXPECT_TRUE(driver->Visible(L"btnRepair"));
  EXPECT_EQ(List(2)->GetCount(), 2);
  answers = {IDYES};
  ScanFromHome(L"btnRescan");
  EXPECT_EQ(frame->problemCounts[0], 15);
  EXPECT_EQ(List(2)->GetCount(), 2);  // the old rows went with the old results
}

TEST_F(MainFrameRepairFlowsTest, ACategoryWithoutProblemsShowsTheEmptyView) {
  WriteList(L"dx_64.dat", R"([{"name":"d0.dll","path":"C:\\Windows\\System32\\","url":"dx/"}])");
  machine_.WriteFile(L"C:\\Windows\\System32\\d0.dll", "MZ");
  OpenWithRecorder();
  ASSERT_TRUE(driver->Click(L"optDirectX"));
  ScanFromHome(L"btnHomeRepair3", nullptr);
  EXPECT_EQ(static_cast<CTabLayoutUI*>(driver->Find(L"tabRepairRes"))->GetCurSel(), 6);
  EXPECT_EQ(driver->Text(L"txtLeftTotalDirectX"), L"0");
  // Back to it later: the results again, without a scan.
  ASSERT_TRUE(driver->Click(L"optAll"));
  EXPECT_EQ(frame->mainPage, 0);
  ASSERT_TRUE(driver->Click(L"optDirectX"));
  EXPECT_EQ(frame->mainPage, 1);
  EXPECT_EQ(static_cast<CTabLayoutUI*>(driver->Find(L"tabRepairRes"))->GetCurSel(), 6);
  EXPECT_TRUE(driver->Visible(L"btnRescan"));
}

// The view of a category without problems stands in the middle of its page: the check icon at
// its own size, centred over the title and the text under it, in both reading directions.
TEST_F(MainFrameRepairFlowsTest, TheEmptyViewCentresItsIconOverItsTexts) {
  WriteList(L"dx_64.dat", R"([{"name":"d0.dll","path":"C:\\Windows\\System32\\","url":"dx/"}])");
  machine_.WriteFile(L"C:\\Windows\\System32\\d0.dll", "MZ");
  for (const auto& [language, code] : {std::pair{0, "en"}, std::pair{864, "ar"}}) {
    SCOPED_TRACE(code);
    UseLanguage(language);
    OpenWithRecorder();
    ASSERT_TRUE(driver->Click(L"optDirectX"));
    ScanFromHome(L"btnHomeRepair3", nullptr);
    ASSERT_EQ(static_cast<CTabLayoutUI*>(driver->Find(L"tabRepairRes"))->GetCurSel(), 6);
    frame->m_pm.UpdateLayout(true);
    RECT icon{}, title{}, text{}, page{};
    ASSERT_TRUE(frame->GetControlRect(L"picNoProblems", &icon));
    ASSERT_TRUE(frame->GetControlRect(L"txtNoProblems", &title));
    ASSERT_TRUE(frame->GetControlRect(L"txtNoProblemsText", &text));
    ASSERT_TRUE(frame->GetControlRect(L"tabRepairRes", &page));
    const auto centre = [](const RECT& r) { return (r.left + r.right) / 2; };
    EXPECT_EQ(icon.right - icon.left, 72);
    EXPECT_EQ(icon.bottom - icon.top, 72);
    EXPECT_NEAR(centre(icon), centre(title), 1);
    EXPECT_NEAR(centre(text), centre(title), 1);
    EXPECT_NEAR(centre(title), centre(page), 1);
    EXPECT_LE(icon.bottom, title.top);
    EXPECT_LE(title.bottom, text.top);
    EXPECT_TRUE(driver->Snapshot(dialog_test::ScreenPath(std::string("main_no_problems_") + code)));
    CloseFrame();
  }
}

TEST_F(MainFrameRepairFlowsTest, HebrewFillsTheBarFromTheRightAndKeepsOneOrderOfTheTotals) {
  UseLanguage(1255);
  WriteWorld();
  OpenWithRecorder();
  auto* m = new ScanProgressMsg;
  m->category = kScanRuntime;
  m->perMille = 250;
  frame->currentCategory = kScanRuntime;
  PostMessageW(hwnd, WM_SCAN_PROGRESS, reinterpret_cast<WPARAM>(m), 0);
  uilib::UiDriver::Pump();
  // A quarter done: the bar fills the quarter at the right, where a right-to-left reader starts.
  EXPECT_EQ(static_cast<CProgressUI*>(driver->Find(L"progress"))->GetValue(), 250);
  EXPECT_TRUE(frame->m_pm.IsRtl());
  frame->currentCategory = 0;

  // DirectX: 3 checked, 2 found. Right to left the language's text takes the found count
  // first, in the scan's progress, on the result page and after a repair alike.
  ASSERT_TRUE(driver->Click(L"optDirectX"));
  ScanFromHome(L"btnHomeRepair3");
  const std::wstring format = Ui(L"ProgressTotal3");
  ASSERT_FALSE(format.empty());
  const std::wstring progress_text = driver->Text(L"txtProgress");
  EXPECT_EQ(progress_text, FormatW(format, 2, 3));
  frame->SelectTabPage(L"tabMain", 1);
  EXPECT_EQ(driver->Text(L"txtProgress"), progress_text);
  SendMessageW(hwnd, WM_REPAIR_FINISHED, kScanDirectX, 0);
  EXPECT_EQ(driver->Text(L"txtProgress"), progress_text);
  EXPECT_TRUE(driver->Snapshot(dialog_test::ScreenPath("main_results_il")));
}

TEST_F(MainFrameRepairFlowsTest, RepairFromTheEventPreviewTakesOnlyThatGroup) {
  WriteWorld();
  OpenWithRecorder();
  ScanFromHome(L"btnHomeRepair1");
  ASSERT_TRUE(driver->Click(L"optCrash"));
  ASSERT_EQ(List(4)->GetCount(), 2);
  // Both groups start checked; the preview of the second (Tool A, 3 records) repairs it alone.
  std::wstring shown_source;
  uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
    shown_source = d.Text(L"txtSourceName");
    d.Click(L"btnRepair");
  });
  CControlUI* button = Sub(List(4)->GetItemAt(1), L"btnPreview_FileItem");
  ASSERT_TRUE(driver->ClickControl(button));
  EXPECT_NE(shown_source.find(L"Tool A"), std::wstring::npos) << shown_source;
  ASSERT_TRUE(PumpUntil([&] { return !repairs->modes.empty(); }));  // after WM_START_REPAIR
  EXPECT_EQ(repairs->modes, std::vector<ScanCategory>{kScanCrashes});
  EXPECT_EQ(frame->scanner.GetSelectedCount(kScanCrashes), 3);
  EXPECT_EQ(frame->scanner.ResultsOf(kScanCrashes).count, 2);
}

TEST_F(MainFrameRepairFlowsTest, AnEventRowShowsItsSourceNewestTimeAndCount) {
  // The newest record of "Tool B" was written at 2023-11-14 22:16:44 UTC; the row shows the
  // local time of a machine one hour east of UTC.
  const char* old_zone = std::getenv("TZ");
  const std::string saved_zone = old_zone ? old_zone : "";
  setenv("TZ", "UTC-1", 1);
  tzset();
  struct ZoneBack {
    bool had;
    std::string zone;
    ~ZoneBack() {
      if (had) setenv("TZ", zone.c_str(), 1); else unsetenv("TZ");
      tzset();
    }
  } zone_back{old_zone != nullptr, saved_zone};
  WriteWorld();
  OpenWithRecorder();
  ScanFromHome(L"btnHomeRepair1");
  CControlUI* row = List(4)->GetItemAt(0);
  EXPECT_EQ(Sub(row, L"labFileName_FileItem")->GetText(), L"Tool B");
  EXPECT_EQ(Sub(row, L"labTotal_FileItem")->GetText(), FormatW(Ui(L"FileItemTotalText"), 5));
  EXPECT_EQ(Sub(row, L"labTime_FileItem")->GetText(), FormatW(Ui(L"FileItemTimeText"), L"2023-11-14 23:16:44"));
  CControlUI* file_row = List(2)->GetItemAt(0);
  EXPECT_EQ(Sub(file_row, L"labFilePath_FileItem")->GetText(), L"C:\\Windows\\System32");
  auto* status = static_cast<CLabelUI*>(Sub(file_row, L"labStatus_FileItem"));
  EXPECT_EQ(status->GetText(), Ui(L"Status2"));
  EXPECT_EQ(status->GetTextColor(), kStatusRed);
  // A row's own check box follows into its item.
  auto* item = reinterpret_cast<ScanResultItem*>(file_row->GetTag());
  ASSERT_TRUE(item->checked);
  ASSERT_TRUE(driver->Click(L"optDirectX"));
  ASSERT_TRUE(driver->ClickControl(Sub(file_row, L"optCheck_FileItem")));
  EXPECT_FALSE(item->checked);
  EXPECT_EQ(frame->scanner.GetSelectedCount(kScanDirectX), 1);
  // The package row keeps the skin's text in its folder column; the plain file shows its folder.
  CDialogBuilder fresh;
  CControlUI* skin_row = fresh.Create(L"repair_filelistitem.xml", nullptr, nullptr, &frame->m_pm);
  ASSERT_NE(skin_row, nullptr);
  const std::wstring skin_text = Sub(skin_row, L"labFilePath_FileItem")->GetText();
  delete skin_row;
  EXPECT_EQ(RowNames(List(1)), (std::vector<std::wstring>{L"Microsoft Visual C++ 2015", L"api-ms-win-crt-a.dll"}));
  EXPECT_EQ(RowNames(List(1), L"labFilePath_FileItem"), (std::vector<std::wstring>{skin_text, L"C:\\Windows\\System32"}));
  EXPECT_NE(skin_text, L"C:\\Windows\\System32");
}

TEST_F(MainFrameRepairFlowsTest, TheWindowEndsOnlyAfterARepairWorkerThatOutlivedItsDialog) {
  OpenWithRecorder();
  auto job = std::make_shared<CRepairJob>(&frame->scanner, kScanAll, 0, L"", L"");
  frame->scanner.TrackRepairJob(job);
  std::weak_ptr<CRepairJob> watch = job;
  std::atomic<bool> saw_cancel{false};
  // The worker, the job's last holder, runs until it is cancelled, then lets the job go.
  platform::ThreadHandle worker([held = std::move(job), &saw_cancel]() mutable {
    while (!held->cancelFlag) Sleep(1);
    saw_cancel = true;
    held.reset();
  });
  ASSERT_TRUE(worker.Valid());
  CloseFrame();  // returns only once the worker has let its job go
  EXPECT_TRUE(saw_cancel);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(worker.Wait(5000), WAIT_OBJECT_0);
}

TEST_F(MainFrameRepairFlowsTest, AWorkerDeafToTheCancelHoldsTheWindowsEndOnlyForItsBound) {
  WriteWorld();
  OpenWithRecorder();
  ASSERT_TRUE(driver->Click(L"optDirectX"));
  ScanFromHome(L"btnHomeRepair3");  // DirectX: two missing files in the engine's results
  auto job = std::make_shared<CRepairJob>(&frame->scanner, kScanDirectX, 0, L"", L"");
  frame->scanner.TrackRepairJob(job);
  std::atomic<bool> release{false}, watchdog{false};
  std::atomic<int> walked{-1};
  // The worker ignores the cancel until the test lets it go, then walks the engine's results as
  // a repair does. A watchdog turns a window's end that never returns into a failure.
  platform::ThreadHandle worker([held = std::move(job), &release, &watchdog, &walked]() mutable {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!release) {
      if (std::chrono::steady_clock::now() > give_up) {
        watchdog = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int n = 0;
    for (ScanResultItem* i = held->engine->ResultsOf(kScanDirectX).first; i; i = i->next) ++n;
    walked = n;
    held.reset();
  });
  ASSERT_TRUE(worker.Valid());
  CloseFrame();  // gives up after the bound on the program's clock
  EXPECT_FALSE(watchdog);
  release = true;
  ASSERT_EQ(worker.Wait(30000), WAIT_OBJECT_0);
  EXPECT_EQ(walked, 2);  // the engine the worker walks is still there
}

}  // namespace
}  // namespace main_frame_test
