// The event preview on the UI library, headless, with the build's skins and language files.
#include "ui/prev_evtx_dlg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/language.h"
#include "core/utils.h"
#include "platform/kernel/clock.h"
#include "platform/machine/machine.h"
#include "platform/text/format.h"
#include "services/repair_services.h"
#include "ui/dialog_exit_ways.h"
#include "ui/installed_program_test_fixture.h"

namespace {

using dialog_test::PumpUntil;
using dialog_test::ScreenPath;

// A group of `count` records one minute apart, the newest at `newest`.
std::unique_ptr<EventGroup> MakeGroup(const std::wstring& source, int count, std::uint32_t newest = 1700000000) {
  // Records are added oldest first and each goes in front as the newest. For count 3 the times are
  // newest - 120, newest - 60 and newest, so the list reads newest first.
  auto group = std::make_unique<EventGroup>();
  group->sourceName = source;
  for (int i = count - 1; i >= 0; --i) {
    auto* record = new EventErrorRecord;
    record->timeWritten = newest - 60u * static_cast<std::uint32_t>(i);
    group->AddNewest(record);
  }
  return group;
}

// Takes queued messages one at a time until `done` (bounded): a pump that empties the queue would
// go on taking the rows that a busy filler keeps posting behind it.
bool TakeMessagesUntil(const std::function<bool()>& done, int max_ms = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // When no message is waiting, the loop sleeps 1 ms rather than spinning.
    if (!uilib::UiDriver::PumpOne()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Builds the expected row text the same way AddRow does, from the language's item format.
std::wstring RowText(std::uint32_t time) {
  return FormatW(LoadLanguageString(L"EvtxMsgItem", L"UI"), FormatTimeText(time, L"%Y-%m-%d %H:%M:%S"));
}

// A dialog whose skin is given as markup (a skin the program's archive does not have).
class InlineSkinPreview : public CPrevEvtxDlg {
 public:
  // As in the base window's tests, the markup itself is returned as the skin name.
  InlineSkinPreview(EventGroup* group, std::wstring xml) : CPrevEvtxDlg(group), xml_(std::move(xml)) {}
  std::wstring GetSkinXmlName() override { return xml_; }

 private:
  std::wstring xml_;
};

class PrevEvtxDlgTest : public dialog_test::InstalledProgramTest {
 protected:
  // Shows the dialog as the main window does, runs `step` once it is up, and returns what the
  // caller reads after the modal loop (the dialog then deleted).
  bool Run(CPrevEvtxDlg* dlg, std::function<void(uilib::UiDriver&, CPrevEvtxDlg*)> step) {
    // The dialog is created with DialogExStyle(true), as the main window does.
    EXPECT_TRUE(dlg->Create(nullptr, L"", kDialogStyle, DialogExStyle(true), 0, 0, 0, 0));
    dlg->CenterWindow();
    // The step runs once a window of the dialog class appears; ShowModal below blocks until the
    // step closes the dialog.
    uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) { step(d, dlg); });
    dlg->ShowModal();
    // repairRequested is read before delete, whose destructor cancels and waits for the filler.
    bool repair = dlg->repairRequested;
    delete dlg;
    return repair;
  }
  static std::vector<std::wstring> Rows(uilib::UiDriver& d) {
    std::vector<std::wstring> rows;
    auto* list = static_cast<CListUI*>(d.Find(L"listFile"));
    for (int i = 0; list && i < list->GetCount(); ++i) {
      CControlUI* label = d.manager()->FindSubControlByName(list->GetItemAt(i), L"labTime_FileItem");
      // "(no label)" marks a row whose time label is missing.
      rows.push_back(label ? label->GetText() : L"(no label)");
    }
    return rows;
  }
};

TEST_F(PrevEvtxDlgTest, ThreeRecordsShowTheirTotalSourceAndRowsNewestFirst) {
  auto group = MakeGroup(L"Application Error", 3);
  std::wstring total, source;
  std::vector<std::wstring> rows;
  Run(new CPrevEvtxDlg(group.get()), [&](uilib::UiDriver& d, CPrevEvtxDlg* dlg) {
    // Waiting until the filler has also ended makes sure no rows are still on the way.
    ASSERT_TRUE(PumpUntil([&] { return dlg->RowCount() == 3 && !dlg->IsFilling(); }));
    // The extra pump takes any notifications still queued before the texts are read.
    uilib::UiDriver::Pump();
    total = d.Text(L"txtTotal");
    source = d.Text(L"txtSourceName");
    rows = Rows(d);
    EXPECT_TRUE(d.Click(L"btnClose"));
  });
  // The expected texts come from the English language files loaded by the fixture.
  EXPECT_EQ(total, L"3 error records");
  EXPECT_EQ(source, L"Application Error");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], RowText(1700000000));
  EXPECT_EQ(rows[1], RowText(1700000000 - 60));
  EXPECT_EQ(rows[2], RowText(1700000000 - 120));
  // The row must start from the item format and show a year beginning with 20.
  EXPECT_NE(rows[0].find(L"Error recorded at 20"), std::wstring::npos) << rows[0];
}

TEST_F(PrevEvtxDlgTest, OnlyRepairAsksForTheGroupsRepair) {
  struct Case {
    std::string how;
    std::function<void(uilib::UiDriver&)> act;
    bool repair;
  };
  // One case asks for repair; every way out without an answer is added with false expected.
  std::vector<Case> cases{{"btnRepair", [](uilib::UiDriver& d) { EXPECT_TRUE(d.Click(L"btnRepair")); }, true}};
  for (const auto& way : dialog_test::WaysOutWithoutAnswer()) cases.push_back({way.name, way.leave, false});
  for (const auto& c : cases) {
    // Each case gets a fresh group and dialog, since Run deletes the dialog.
    auto group = MakeGroup(L"Application Hang", 2);
    EXPECT_EQ(Run(new CPrevEvtxDlg(group.get()), [&](uilib::UiDriver& d, CPrevEvtxDlg*) { c.act(d); }), c.repair)
        << c.how;
  }
}

TEST_F(PrevEvtxDlgTest, AGroupWithoutRecordsShowsItsTotalsAndAnEmptyList) {
  auto group = MakeGroup(L"Service Control Manager", 0);
  std::wstring total;
  int rows = -1;
  Run(new CPrevEvtxDlg(group.get()), [&](uilib::UiDriver& d, CPrevEvtxDlg* dlg) {
    // With no records the filler starts with an empty list and ends at once.
    ASSERT_TRUE(PumpUntil([&] { return !dlg->IsFilling(); }));
    uilib::UiDriver::Pump();
    total = d.Text(L"txtTotal");
    rows = dlg->RowCount();
    d.Click(L"btnClose");
  });
  EXPECT_EQ(total, L"0 error records");
  EXPECT_EQ(rows, 0);
}

TEST_F(PrevEvtxDlgTest, WithoutAGroupOrAListNothingIsFilled) {
  auto group = MakeGroup(L"Application Error", 5);
  const std::wstring no_list =
      L"<Window size=\"300,200\"><VerticalLayout><Label name=\"txtTotal\" text=\"skin\"/>"
      L"<Button name=\"btnClose\" height=\"30\"/></VerticalLayout></Window>";
  struct Case {
    const char* what;
    EventGroup* group;
    std::wstring skin;  // empty: the program's skin
  } cases[] = {{"no group", nullptr, L""}, {"no list", group.get(), no_list}};
  for (const auto& c : cases) {
    CPrevEvtxDlg* dlg = c.skin.empty() ? new CPrevEvtxDlg(c.group) : new InlineSkinPreview(c.group, c.skin);
    std::wstring total;
    bool filling = true;
    std::shared_ptr<CPrevEvtxDlg::FillState> state = dlg->fill_state();
    Run(dlg, [&](uilib::UiDriver& d, CPrevEvtxDlg* shown) {
      uilib::UiDriver::Pump();
      total = d.Text(L"txtTotal");
      filling = shown->IsFilling() || shown->RowCount() != 0;
      EXPECT_TRUE(d.Click(L"btnClose"));
    });
    EXPECT_FALSE(filling) << c.what;
    EXPECT_TRUE(state->times.empty()) << c.what;
    // A use count of 1 shows no thread lambda took a copy of the state.
    EXPECT_EQ(state.use_count(), 1) << c.what;  // no filler holds it
    EXPECT_EQ(total, c.skin.empty() ? L"" : L"skin") << c.what;
  }
}

TEST_F(PrevEvtxDlgTest, AFillerThatCannotStartLeavesTheTotalsAndTheButtonsWork) {
  auto group = MakeGroup(L"Application Error", 3);
  // With the thread start failing, the total set before the start is still shown, no rows come,
  // and the buttons still close the dialog.
  platform::SetHook(L"ThreadStartFails", true);
  std::wstring total;
  int rows = -1;
  const bool repair = Run(new CPrevEvtxDlg(group.get()), [&](uilib::UiDriver& d, CPrevEvtxDlg* dlg) {
    uilib::UiDriver::Pump();
    total = d.Text(L"txtTotal");
    rows = dlg->RowCount();
    EXPECT_TRUE(d.Click(L"btnRepair"));
  });
  platform::SetHook(L"ThreadStartFails", false);
  EXPECT_TRUE(repair);
  EXPECT_EQ(total, L"3 error records");
  EXPECT_EQ(rows, 0);
}

TEST_F(PrevEvtxDlgTest, TheFillerHandsTimesOverInOrderAndStopsAtCancelOrAGoneWindow) {
  // FillThreadProc is run on its own against a message sink, without a dialog.
  testsupport::MessageSink sink;
  struct Case {
    const char* what;
    bool cancelled, window_gone;
    std::size_t posted;
  } cases[] = {{"runs", false, false, 4}, {"cancelled", true, false, 0}, {"window gone", false, true, 0}};
  for (const auto& c : cases) {
    sink.messages.clear();
    auto state = std::make_shared<CPrevEvtxDlg::FillState>();
    state->times = {40, 30, 20, 10};
    // A cancel set beforehand ends the loop before the first post.
    state->cancelFill = c.cancelled;
    HWND gone = nullptr;
    if (c.window_gone) {
      // The sink is destroyed at the end of this block, so its handle is gone and the first
      // PostMessageW fails.
      testsupport::MessageSink short_lived;
      gone = short_lived.hwnd();
    }
    state->window = c.window_gone ? gone : sink.hwnd();
    platform::ThreadHandle filler([state] { CPrevEvtxDlg::FillThreadProc(state); });
    ASSERT_EQ(filler.Wait(10000), static_cast<DWORD>(WAIT_OBJECT_0));
    std::vector<long long> times;
    // The second field of a sunk message is the posted wParam, the record time.
    for (const auto& m : sink.Of({WM_PREVIEW_ROW})) times.push_back(m[1]);
    EXPECT_EQ(times.size(), c.posted) << c.what;
    if (c.posted == 4) { EXPECT_EQ(times, (std::vector<long long>{40, 30, 20, 10})); }
  }
}

TEST_F(PrevEvtxDlgTest, TheFillerKeepsOnlyAFewTimesInTheQueueAndACancelEndsItsWait) {
  testsupport::MessageSink sink;
  auto state = std::make_shared<CPrevEvtxDlg::FillState>();
  // 100 equal times and no one taking them leave the filler stuck at the bound.
  state->times.assign(100, 7);
  state->window = sink.hwnd();
  platform::ThreadHandle filler([state] { CPrevEvtxDlg::FillThreadProc(state); });
  // Nobody takes the times: the filler stops at the bound and waits.
  ASSERT_EQ(filler.Wait(300), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(state->inFlight, CPrevEvtxDlg::kMaxTimesInFlight);
  state->cancelFill = true;
  ASSERT_EQ(filler.Wait(10000), static_cast<DWORD>(WAIT_OBJECT_0));
  // Exactly the bounded number of times were posted before the cancel ended the wait.
  EXPECT_EQ(sink.Of({WM_PREVIEW_ROW}).size(), static_cast<std::size_t>(CPrevEvtxDlg::kMaxTimesInFlight));
}

TEST_F(PrevEvtxDlgTest, ClosingWhileThousandsAreListedEndsAtOnceAndDropsTheRest) {
  // 50000 records make the filler run long enough for the close to arrive while times are still
  // coming.
  auto group = MakeGroup(L"Application Error", 50000);
  auto* dlg = new CPrevEvtxDlg(group.get());
  std::weak_ptr<CPrevEvtxDlg::FillState> state = dlg->fill_state();
  int rows_at_close = -1;
  std::chrono::steady_clock::time_point closed;
  Run(dlg, [&](uilib::UiDriver& d, CPrevEvtxDlg* shown) {
    // Messages are taken one at a time until the first row shows, so the close comes while the
    // filler is busy.
    ASSERT_TRUE(TakeMessagesUntil([&] { return shown->RowCount() > 0; }));
    rows_at_close = shown->RowCount();
    closed = std::chrono::steady_clock::now();
    EXPECT_TRUE(d.Click(L"btnClose"));
  });
  const auto took = std::chrono::steady_clock::now() - closed;
  // Only 32 rows at most queue ahead of the close, so it is served well inside 5 seconds.
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_GT(rows_at_close, 0);
  // Fewer than all rows were built; the rest are dropped after the cancel.
  EXPECT_LT(rows_at_close, 50000);
  // The times still queued went to a window that is gone; nothing holds the filler's state.
  EXPECT_TRUE(PumpUntil([&] { return state.expired(); }));
  // The engine's group is untouched.
  EXPECT_EQ(group->recordCount, 50000);
}

// Snapshots are taken with language ids 0 and 1255; only 1255 is expected to give the
// right-to-left style.
TEST_F(PrevEvtxDlgTest, SnapshotsInEnglishAndHebrew) {
  for (std::int32_t language : {0, 1255}) {
    UseLanguage(language);
    auto group = MakeGroup(L"Application Error", 4);
    const std::string path = ScreenPath(language ? "dlg_previewlog_il" : "dlg_previewlog_en");
    std::filesystem::remove(path);
    DWORD ex_style = 0;
    Run(new CPrevEvtxDlg(group.get()), [&](uilib::UiDriver& d, CPrevEvtxDlg* dlg) {
      ASSERT_TRUE(PumpUntil([&] { return dlg->RowCount() == 4; }));
      uilib::UiDriver::Pump();
      ex_style = static_cast<DWORD>(GetWindowLongPtrW(d.window(), GWL_EXSTYLE));
      EXPECT_TRUE(d.Snapshot(path));
      d.Click(L"btnClose");
    });
    EXPECT_EQ((ex_style & WS_EX_RTLREADING) != 0, language == 1255);
    // A file over 2000 bytes shows something was written for the screen.
    EXPECT_GT(std::filesystem::file_size(path), 2000u) << path;
  }
}

}  // namespace
