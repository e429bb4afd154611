// The event-log scan through the engine: categories 4 and 5 on the scan thread, with the rows
// built by a stand-in main window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dll_scanner.h"
#include "engine/handled_events.h"
#include "engine/repair_job.h"
#include "platform/files/win_file.h"
#include "platform/machine/event_log.h"
#include "platform/machine/machine.h"
#include "services/fake_scan_host.h"
#include "tests/support/scan_fixture.h"

namespace {

using Rec = platform::EventRecordSpec;

using testsupport::FakeScanHost;
using RowKind = FakeScanHost::RowKind;


class EventCategoryTest : public testsupport::ScanFixture {
 protected:
  // D1 (DirectX), R1 and R2 (two files of one run-time package) and S1 (system) are missing;
  // D0 and S0 are present.
  void WriteLists() {
    WriteList(L"dx_64.dat", R"([
        {"name":"d0.dll","path":"C:\\Windows\\System32\\","url":"dx/"},
        {"name":"d1.dll","path":"C:\\Windows\\System32\\","url":"dx/"}])");
    WriteList(L"vc_64.dat", R"([
        {"url":"vc/2015","show":"Microsoft Visual C++ 2015","cmd":"/q","file":[
          {"p":"C:\\Windows\\System32\\","f":"r1.dll"},{"p":"C:\\Windows\\System32\\","f":"r2.dll"}]}])");
    WriteList(L"win10_64.dat", R"([
        {"name":"s0.dll","path":"C:\\Windows\\System32\\","url":"win10/"},
        {"name":"s1.dll","path":"C:\\Windows\\System32\\","url":"win10/"}])");
    machine_.WriteFile(L"C:\\Windows\\System32\\d0.dll", "MZ");
    machine_.WriteFile(L"C:\\Windows\\System32\\s0.dll", "MZ");
  }

  void Scan(CDllScanner* engine, FakeScanHost* host, ScanCategory mode) {
    host->progress.clear();
    engine->ClearResults(mode);
    engine->StartScan(mode);
    ASSERT_TRUE(host->PumpUntil(WM_SCAN_FINISHED));
    engine->ClearResults(99);  // joins the thread
  }

  // The paired entries' file names of a group, newest record first.
  static std::vector<std::wstring> Paired(const EventGroup* group) {
    std::vector<std::wstring> names;
    for (const EventErrorRecord* r = group->newest; r; r = r->older) {
      names.push_back(r->entry ? r->entry->fullPath.substr(r->entry->fullPath.rfind(L'\\') + 1) : L"-");
    }
    return names;
  }

  static std::vector<const FakeScanHost::Progress*> ProgressOf(const FakeScanHost& host, ScanCategory c) {
    std::vector<const FakeScanHost::Progress*> out;
    for (const auto& p : host.progress) {
      if (p.category == c) out.push_back(&p);
    }
    return out;
  }
};

TEST_F(EventCategoryTest, CrashCategoryAloneGroupsPairsAndListsRows) {
  WriteLists();
  ASSERT_TRUE(platform::WriteEventLog(
      L"Application",
      {Rec(1, 100, L"Application Error"), Rec(2, 101, L"Application Error"), Rec(1, 102, L"Application Hang"),
       Rec(1, 103, L"application error"), Rec(4, 104, L"Info"), Rec(1, 105, L"Application Hang")},
      false));
  machine_.WriteFile(L"C:\\Windows\\WinSxS\\x86_a\\a.dll", "MZ");
  FakeScanHost host;
  CDllScanner engine(&host);
  Scan(&engine, &host, 4);

  // Groups: the source whose first error came last first.
  ASSERT_EQ(2, engine.crashGroups.count);
  const EventGroup* hang = engine.crashGroups.first;
  const EventGroup* error = hang->next;
  EXPECT_EQ(L"Application Hang", hang->sourceName);
  EXPECT_EQ(L"Application Error", error->sourceName);  // named as first seen
  EXPECT_EQ(2, error->recordCount);
  EXPECT_EQ(103u, error->newest->timeWritten);
  EXPECT_EQ(4, engine.crashRecordCount);
  EXPECT_EQ(4, engine.GetProblemCount(4));

  // Pairing in group order, newest record first: D1, R1 (R2 never: the same package), S1,
  // then the first system entry.
  EXPECT_EQ((std::vector<std::wstring>{L"d1.dll", L"r1.dll"}), Paired(hang));
  EXPECT_EQ((std::vector<std::wstring>{L"s1.dll", L"s0.dll"}), Paired(error));
  EXPECT_TRUE(engine.sxsNames.count(L"a.dll"));  // the store was walked for the pairing

  // One row per group, built on this thread, tagged with its result item.
  const auto rows = host.RowsOf(RowKind::kEventGroup, 4);
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(L"Application Hang", rows[0]->name);
  EXPECT_EQ(GetCurrentThreadId(), rows[0]->thread);
  ASSERT_EQ(2, engine.ResultsOf(4).count);
  const ScanResultItem* item = engine.ResultsOf(4).first;  // pushed at the front
  EXPECT_EQ(error, item->group());
  EXPECT_EQ(item, static_cast<const FakeScanHost::Row*>(item->row)->tag);
  EXPECT_TRUE(item->checked);
  EXPECT_EQ(4, item->category);

  // Its own start, the store walk's reports (category 1), its start again, one report per
  // record, the finish with the record count.
  ASSERT_GE(host.progress.size(), 3u);
  EXPECT_EQ(4, host.progress[0].category);
  EXPECT_EQ(1, host.progress[1].category);
  const auto own = ProgressOf(host, 4);
  ASSERT_EQ(7u, own.size());
  EXPECT_EQ(0, own[1]->perMille);
  EXPECT_EQ(1, own[2]->current);
  EXPECT_EQ(4, own[2]->total);
  EXPECT_EQ(0, own[2]->found);
  EXPECT_EQ(3, own[5]->found);
  EXPECT_TRUE(own[6]->finished);
  EXPECT_EQ(4, own[6]->found);
  EXPECT_EQ(1000, own[6]->perMille);
  EXPECT_EQ(WM_SCAN_FINISHED, host.posted.back().message);
  EXPECT_EQ(4u, host.posted.back().wParam);
}

TEST_F(EventCategoryTest, FullScanRestartsThePairingForSystemErrors) {
  WriteLists();
  ASSERT_TRUE(platform::WriteEventLog(L"Application", {Rec(1, 100, L"App")}, false));
  ASSERT_TRUE(platform::WriteEventLog(L"System", {Rec(1, 200, L"Disk"), Rec(1, 201, L"Disk")}, false));
  FakeScanHost host;
  CDllScanner engine(&host);
  Scan(&engine, &host, 0);
  ASSERT_EQ(1, engine.crashGroups.count);
  ASSERT_EQ(1, engine.systemErrorGroups.count);
  EXPECT_EQ((std::vector<std::wstring>{L"d1.dll"}), Paired(engine.crashGroups.first));
  EXPECT_EQ((std::vector<std::wstring>{L"d1.dll", L"r1.dll"}), Paired(engine.systemErrorGroups.first));
  EXPECT_EQ(2, engine.systemErrorRecordCount);
  EXPECT_EQ(1, engine.ResultsOf(5).count);
}

TEST_F(EventCategoryTest, HandledRecordsAreSkippedAlsoFromTheAppDataFile) {
  WriteLists();
  ASSERT_TRUE(platform::WriteEventLog(
      L"System", {Rec(1, 0x80000010u, L"Disk"), Rec(1, 0x80000010u, L"Other"), Rec(1, 300, L"Disk")}, false));
  for (bool temp_fails : {false, true}) {
    SCOPED_TRACE(temp_fails);
    platform::SetHook(L"FailTempPath", temp_fails);
    const std::wstring path = HandledEventsFile::Locate();
    EXPECT_EQ(temp_fails, path == AppInfo().AppDataFolder + L"\\evtx");
    DeleteFileW(path);
    {
      HandledEventsFile::Appender out(path);
      ASSERT_TRUE(out.Append(0x80000010u));  // stored as a negative number
    }
    FakeScanHost host;
    CDllScanner engine(&host);
    Scan(&engine, &host, 5);
    ASSERT_EQ(1, engine.systemErrorGroups.count);
    EXPECT_EQ(L"Disk", engine.systemErrorGroups.first->sourceName);
    EXPECT_EQ(1, engine.systemErrorRecordCount);
    EXPECT_TRUE(engine.handledEvents[0x80000010u]);
    DeleteFileW(path);
  }
}

TEST_F(EventCategoryTest, AnUnopenableLogStillFinishes) {
  WriteLists();
  ASSERT_TRUE(platform::WriteEventLog(L"Application", {Rec(1, 100, L"App")}, false));
  platform::SetHook(L"FailOpenEventLog", true);
  FakeScanHost host;
  CDllScanner engine(&host);
  Scan(&engine, &host, 4);
  EXPECT_EQ(0, engine.crashGroups.count);
  EXPECT_EQ(0, engine.crashRecordCount);
  EXPECT_TRUE(host.RowsOf(RowKind::kEventGroup).empty());
  ASSERT_FALSE(host.progress.empty());
  EXPECT_TRUE(host.progress.back().finished);
  EXPECT_EQ(0, host.progress.back().found);
  EXPECT_EQ(1000, host.progress.back().perMille);
}

TEST_F(EventCategoryTest, StopEndsWithoutTheFinishingReport) {
  WriteLists();
  std::vector<Rec> records;
  for (DWORD i = 0; i < 30; ++i) records.push_back(Rec(1, 1000 + i, L"Source" + std::to_wstring(i)));
  ASSERT_TRUE(platform::WriteEventLog(L"Application", records, false));
  FakeScanHost host;
  CDllScanner engine(&host);
  host.beforeRow = [&] {
    if (host.rows.size() == 2) engine.RequestStop();
  };
  Scan(&engine, &host, 4);
  EXPECT_EQ(3u, host.rows.size());
  EXPECT_EQ(3, engine.ResultsOf(4).count);
  EXPECT_EQ(30, engine.crashRecordCount);  // the log was read whole before the walk
  for (const auto& p : host.progress) EXPECT_FALSE(p.finished);
  EXPECT_EQ(WM_SCAN_FINISHED, host.posted.back().message);
}

TEST_F(EventCategoryTest, RecordsTheRepairDealtWithAreSkippedByTheNextScan) {
  WriteLists();
  ASSERT_TRUE(platform::WriteEventLog(
      L"Application", {Rec(1, 100, L"App"), Rec(1, 0x80000002u, L"App"), Rec(1, 300, L"Other")}, false));
  FakeScanHost host;
  CDllScanner engine(&host);
  Scan(&engine, &host, 4);
  ASSERT_EQ(2, engine.crashGroups.count);
  const EventGroup* app = engine.crashGroups.last;
  ASSERT_EQ((std::vector<std::wstring>{L"r1.dll", L"s1.dll"}), Paired(app));  // "Other" took d1

  // The paired libraries turn up before the repair: both count as repaired, and the repair
  // writes their records (one of them from 2^31 on) to the handled-events file.
  machine_.WriteFile(L"C:\\Windows\\System32\\r1.dll", "MZ");
  machine_.WriteFile(L"C:\\Windows\\System32\\s1.dll", "MZ");
  for (ScanResultItem* item = engine.ResultsOf(4).first; item; item = item->next) item->checked = item->group() == app;
  CRepairJob job(&engine, 4, 0, L"", L"");
  job.RepairCategory(4);
  EXPECT_EQ(2, job.repairedCount.load());
  EXPECT_TRUE(app->handled);

  engine.ClearResults(4);
  Scan(&engine, &host, 4);
  ASSERT_EQ(1, engine.crashGroups.count);
  EXPECT_EQ(L"Other", engine.crashGroups.first->sourceName);
  EXPECT_EQ(1, engine.crashRecordCount);
}

}  // namespace
