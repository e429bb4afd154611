// The main window's category side, headless: the window as start-up makes it, real scans of the
// engine over scan lists and event logs of a test machine, the program's own dialogs met through
// their controls, and snapshots of each page in English and Hebrew.
#include <gtest/gtest.h>

#include "core/oem_settings.h"
#include "engine/repair_job.h"
#include "platform/event_log.h"
#include "platform/format.h"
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

}  // namespace
}  // namespace main_frame_test
