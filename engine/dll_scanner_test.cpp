/*
 * Drives a CDllScanner against a FakeScanHost and a scripted test machine, checking the engine's
 * observable contract rather than its internals. Progress reports are collected by pumping the
 * host's posted messages, and counts are checked after lists are filled by hand. Repair dialogs
 * come from a recording factory that notes each dialog's arguments and its deletion. The last test
 * runs a real second thread that asks for a row while the UI thread joins it, to prove the join
 * serves the request and returns.
 */
#include "engine/dll_scanner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/app_identity.h"
#include "core/language.h"
#include "core/utils.h"
#include "platform/files/compound_file.h"
#include "platform/files/win_file.h"
#include "platform/machine/machine.h"
#include "platform/registry/deployment_settings.h"
#include "services/fake_scan_host.h"
#include "tests/support/scan_fixture.h"

namespace {

using testsupport::FakeScanHost;
using RowKind = FakeScanHost::RowKind;

// Reduces the collected reports to their per-mille values, so a test can compare the whole
// throttled sequence at once.
std::vector<std::int32_t> PerMilles(const FakeScanHost& host) {
  std::vector<std::int32_t> out;
  for (const auto& p : host.progress) out.push_back(p.perMille);
  return out;
}

class ScanEngineTest : public testsupport::ScanFixture {};

// Each block clears host.progress first, because PumpPending appends to what earlier blocks left.
TEST_F(ScanEngineTest, ProgressIsPostedPerMilleStep) {
  FakeScanHost host;
  CDllScanner engine(&host);

  // Three items: 0 at the start, then 333, 666, 1000.
  for (int current = 0; current <= 3; ++current) engine.ReportProgress(1, current, 3, 0, L"a", false, false);
  host.PumpPending();
  EXPECT_EQ((std::vector<std::int32_t>{0, 333, 666, 1000}), PerMilles(host));

  // 5000 items: the first report of the walk (0) is posted, the next ones only once the
  // per-mille value reaches 1.
  host.progress.clear();
  // With a total of 0 the start report is posted as per mille 0. It is followed by a new walk
  // whose first report (current 1, 0.2 per mille, floored to 0) is also posted.
  engine.ReportProgress(1, 0, 0, 0, L"", false, false);  // a category's start
  // Of currents 1 to 12 only 1, 5 and 10 post: 5/5000 reaches 1 per mille and 10/5000 reaches 2.
  // The others stay below the next whole step.
  for (int current = 1; current <= 12; ++current)
    engine.ReportProgress(1, current, 5000, 0, L"a", false, false);
  host.PumpPending();
  ASSERT_EQ(4u, host.progress.size());
  EXPECT_EQ((std::vector<std::int32_t>{0, 0, 1, 2}), PerMilles(host));
  EXPECT_EQ(1, host.progress[1].current);
  EXPECT_EQ(5, host.progress[2].current);
  EXPECT_EQ(10, host.progress[3].current);

  // Paused and finished reports are always posted, whatever the step.
  host.progress.clear();
  // Both paused reports are posted although their step (2 per mille) is unchanged.
  engine.pauseFlag = true;
  engine.ReportProgress(1, 10, 5000, 7, L"a", false, false);
  engine.ReportProgress(1, 10, 5000, 7, L"a", false, false);
  engine.pauseFlag = false;
  // A finished report is posted as 1000 per mille whatever current/total give. The running report
  // after it, still at 10/5000, is dropped, so four of the five calls appear.
  engine.ReportProgress(1, 10, 5000, 7, L"", true, false);
  engine.ReportProgress(1, 10, 5000, 7, L"", true, false);
  engine.ReportProgress(1, 10, 5000, 7, L"a", false, false);  // running again: not a new step
  host.PumpPending();
  ASSERT_EQ(4u, host.progress.size());
  EXPECT_EQ(2, host.progress[0].perMille);
  EXPECT_FALSE(host.progress[1].finished);
  EXPECT_TRUE(host.progress[2].finished);
  EXPECT_EQ(1000, host.progress[3].perMille);
  EXPECT_EQ(7, host.progress[3].found);
}

// The progress texts of a language, in a language file of the program folder.
void WriteProgressTexts(testsupport::TestMachine& machine, const std::wstring& code) {
  // The section is built with the deployment's scramble constant so that the engine's language
  // reader can read it back. The placeholders let the expected strings show which numbers fill
  // each text.
  std::string ui = BuildLanguageSection({{L"ProgressTitle1", L"T1"},
                                         {L"ProgressTitle2", L"T2"},
                                         {L"ProgressTitle3", L"T3"},
                                         {L"ProgressTotal1", L"checking %s"},
                                         {L"ProgressTotal2", L"%d found"},
                                         {L"ProgressTotal3", L"%d checked, %d found"},
                                         {L"ProgressTotal4", L"listing"}},
                                        platform::Settings().scramble_constant);
  // The file is named by language code in the program folder's language directory, as a compound
  // file with a single UI section.
  machine.WriteFile(AppInfo().ProgramFolder + L"\\language\\" + code + L".dat",
                    platform::BuildCompoundFile({{L"UI", ui}}));
}

// Joins title and text with a bar so a test can compare both fields of every report in one vector.
std::vector<std::wstring> TitlesAndTexts(const FakeScanHost& host) {
  std::vector<std::wstring> out;
  for (const auto& p : host.progress) out.push_back(p.title + L"|" + p.text);
  return out;
}

// Expected mapping: a running report with a name gives Total1 with the name, and an enumerating
// one gives Total4. A paused one gives Title2 with the found count. A finished report of category
// 2 gives Title3 with the total and found counts (4, 3). Category 4 gives Title3 with the found
// count only (9).
TEST_F(ScanEngineTest, ProgressTexts) {
  WriteProgressTexts(machine_, L"en");
  FakeScanHost host;
  CDllScanner engine(&host);
  engine.ReportProgress(1, 0, 4, 0, L"a.dll", false, false);
  engine.ReportProgress(1, 1, 4, 0, L"", false, true);
  engine.pauseFlag = true;
  engine.ReportProgress(1, 1, 4, 3, L"a.dll", false, false);
  engine.pauseFlag = false;
  engine.ReportProgress(2, 4, 4, 3, L"", true, false);
  engine.ReportProgress(4, 4, 4, 9, L"", true, false);
  host.PumpPending();
  EXPECT_EQ((std::vector<std::wstring>{L"T1|checking a.dll", L"T1|listing", L"T2|3 found",
                                       L"T3|4 checked, 3 found", L"T3|9 found"}),
            TitlesAndTexts(host));
}

TEST_F(ScanEngineTest, ProgressTextsRightToLeftSwapTheNumbers) {
  // With this language id, the expected strings show the two numbers of the finished text swapped.
  // Total 10 and found 3 become "3 checked, 10 found"; the one-number text of category 5 is
  // unchanged.
  AppInfo().LanguageId = 864;
  WriteProgressTexts(machine_, L"ar");
  FakeScanHost host;
  CDllScanner engine(&host);
  engine.ReportProgress(3, 4, 10, 3, L"", true, false);
  engine.ReportProgress(5, 4, 10, 3, L"", true, false);
  host.PumpPending();
  EXPECT_EQ((std::vector<std::wstring>{L"T3|3 checked, 10 found", L"T3|3 found"}), TitlesAndTexts(host));
}

TEST_F(ScanEngineTest, FoldersFromTheShell) {
  {
    // A null owner still reads the shell folders; the fixture's machine supplies the default
    // Windows and Program Files paths.
    CDllScanner engine(nullptr);
    EXPECT_EQ(L"C:\\Windows", engine.windowsFolder);
    EXPECT_EQ(L"C:\\Program Files", engine.programFilesFolder);  // " (x86)" removed
    EXPECT_EQ(0, engine.mode);
    EXPECT_FALSE(engine.stopFlag || engine.pauseFlag || engine.manualScanDone);
  }
  // With the hook set, special-folder lookups fail, and the constructor leaves both folders empty
  // instead of failing.
  platform::SetHook(L"FailSpecialFolder", true);
  CDllScanner engine(nullptr);
  EXPECT_EQ(L"", engine.windowsFolder);
  EXPECT_EQ(L"", engine.programFilesFolder);
  platform::SetHook(L"FailSpecialFolder", false);
}

TEST_F(ScanEngineTest, NothingIsPostedWithoutAWindow) {
  FakeScanHost host;
  host.DestroyWindowNow();
  CDllScanner engine(&host);
  // The post fails and the record is freed (the sanitizer build sees a leak otherwise).
  engine.ReportProgress(1, 0, 3, 0, L"", true, false);
  CDllScanner without_owner(nullptr);
  without_owner.ReportProgress(1, 0, 3, 0, L"", true, false);
  // StartScan without an owner returns before creating any thread, so the handle stays invalid.
  without_owner.StartScan(2);
  EXPECT_FALSE(without_owner.scanThread.Valid());
}

// Puts a result at the head of its category's list, matching the newest-first order of results.
// For categories 4 and 5 the subject is the event group whose records the counts use.
ScanResultItem* AddResult(CDllScanner* engine, ScanCategory category, bool checked, EventGroup* group = nullptr) {
  auto* item = new ScanResultItem;
  item->category = category;
  item->checked = checked;
  item->subject = group;
  engine->ResultsOf(category).PushFront(item);
  return item;
}

// Builds a group holding `records` blank records, so only its record count matters to the counts
// under test.
EventGroup* AddGroup(EventGroupList* groups, int records) {
  auto* group = new EventGroup;
  for (int i = 0; i < records; ++i) group->AddNewest(new EventErrorRecord);
  groups->PushFront(group);
  return group;
}

// The lists are filled by hand without a scan. Each expected value is written as a sum of the
// per-category parts so the category 0 totals can be traced.
TEST_F(ScanEngineTest, CountsOfProblemsScannedAndSelected) {
  FakeScanHost host;
  CDllScanner engine(&host);
  for (int i = 0; i < 4; ++i) engine.runtimeEntries.Append(new ScanEntry);
  for (int i = 0; i < 2; ++i) engine.directxEntries.Append(new ScanEntry);
  engine.systemEntries.Append(new ScanEntry);
  AddResult(&engine, 1, true);
  AddResult(&engine, 1, false);
  AddResult(&engine, 2, true);
  AddResult(&engine, 3, false);
  ScanResultItem* three = AddResult(&engine, 4, true, AddGroup(&engine.crashGroups, 3));
  AddResult(&engine, 4, true, AddGroup(&engine.crashGroups, 5));
  AddResult(&engine, 4, false, AddGroup(&engine.crashGroups, 7));
  engine.crashRecordCount = 15;
  AddResult(&engine, 5, true, AddGroup(&engine.systemErrorGroups, 2));
  engine.systemErrorRecordCount = 2;
  for (bool checked : {true, false, true}) {
    auto* item = new ManualItem;
    item->checked = checked;
    engine.manualDependencies.Append(item);
  }

  const struct {
    ScanCategory category;
    std::int32_t problems, scanned, selected;
  } cases[] = {
      {0, 2 + 1 + 1 + 15 + 2, 4 + 2 + 1 + 3 + 1, 1 + 1 + 0 + 8 + 2},
      {1, 2, 4, 1},
      {2, 1, 2, 1},
      {3, 1, 1, 0},
      {4, 15, 3, 8},
      {5, 2, 1, 2},
      {6, 0, 11, 2},
      {7, 0, 11, 0},
      {-1, 0, 11, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.problems, engine.GetProblemCount(c.category)) << c.category;
    EXPECT_EQ(c.scanned, engine.GetScannedCount(c.category)) << c.category;
    EXPECT_EQ(c.selected, engine.GetSelectedCount(c.category)) << c.category;
  }

  // Checking every group of category 4 selects all 15 records, the unchecked group of 7 included.
  engine.SetEventGroupsChecked(4, false);
  EXPECT_EQ(0, engine.GetSelectedCount(4));
  engine.SetEventGroupsChecked(4, true);
  EXPECT_EQ(15, engine.GetSelectedCount(4));
  engine.SetEventGroupsChecked(1, false);  // not an event category: nothing changes
  EXPECT_EQ(1, engine.GetSelectedCount(1));

  // Removing the item of the three-record group lowers crashRecordCount from 15 to 12. The group
  // list keeps all three groups, so scanned counts do not change.
  engine.RemoveResult(4, three);
  EXPECT_EQ(12, engine.crashRecordCount);
  EXPECT_EQ(11, engine.GetScannedCount(0));  // a repaired source was still checked
  EXPECT_EQ(3, engine.GetScannedCount(4));
  EXPECT_EQ(2, engine.ResultsOf(4).count);
  EXPECT_EQ(3, engine.crashGroups.count);  // groups stay
  // A null item, and an item passed with category 6, are both ignored; the category 1 list keeps
  // its two items.
  engine.RemoveResult(4, nullptr);
  engine.RemoveResult(6, engine.ResultsOf(1).first);
  EXPECT_EQ(2, engine.ResultsOf(1).count);

  // Clearing category 4 zeroes only its own record count, while category 5 keeps its 2 until
  // category 0 clears all five.
  engine.ClearResults(4);
  EXPECT_EQ(0, engine.ResultsOf(4).count);
  EXPECT_EQ(0, engine.crashRecordCount);
  EXPECT_EQ(2, engine.systemErrorRecordCount);
  engine.ClearResults(0);
  for (ScanCategory c = 1; c <= 5; ++c) EXPECT_EQ(0, engine.ResultsOf(c).count);
  EXPECT_EQ(0, engine.systemErrorRecordCount);
  EXPECT_EQ(4, engine.runtimeEntries.count);  // entries stay
}

TEST_F(ScanEngineTest, ManualExePathAndHandAddedDependencies) {
  FakeScanHost host;
  CDllScanner engine(&host);
  // The folder is the path up to and including its last backslash. The host is given the path to
  // show, and the dependency list is cleared once.
  engine.SetManualExePath(L"C:\\Games\\Play\\game.exe");
  EXPECT_EQ(L"C:\\Games\\Play\\game.exe", engine.manualTarget);
  EXPECT_EQ(L"C:\\Games\\Play\\", engine.manualFolder);
  EXPECT_EQ(L"C:\\Games\\Play\\game.exe", host.manualPathText);
  EXPECT_EQ(1, host.clearManualListCalls);

  // The host's check-all setting decides the checked state of a hand-added item.
  host.manualCheckAll = false;
  engine.AddManualDependency(L"a.dll");
  ASSERT_EQ(1, engine.manualDependencies.count);
  ManualItem* item = engine.manualDependencies.first;
  EXPECT_EQ(L"a.dll", item->dllName);
  EXPECT_FALSE(item->checked);
  EXPECT_EQ(0, item->subMode);
  ASSERT_EQ(1u, host.rows.size());
  // The row is tagged with the item and the item keeps the row, linking each to the other.
  EXPECT_EQ(item, host.rows[0]->tag);
  EXPECT_EQ(host.rows[0].get(), item->row);
  // A refused row leaves b.dll unadded: the item is linked only after the window gives it a row.
  host.refuseRows = true;
  engine.AddManualDependency(L"b.dll");
  EXPECT_EQ(1, engine.manualDependencies.count);

  // The same path in another letter case changes nothing and keeps the dependencies.
  engine.SetManualExePath(L"c:\\GAMES\\play\\GAME.EXE");
  EXPECT_EQ(1, engine.manualDependencies.count);
  EXPECT_EQ(1, host.clearManualListCalls);
  EXPECT_EQ(L"C:\\Games\\Play\\game.exe", engine.manualTarget);

  // A different path clears the dependencies and calls the host's list clearing a second time.
  engine.SetManualExePath(L"D:\\x.exe");
  EXPECT_EQ(0, engine.manualDependencies.count);
  EXPECT_EQ(L"D:\\\\", engine.manualFolder);  // the root keeps its backslash, then one more
  EXPECT_EQ(2, host.clearManualListCalls);
}

// The repair dialogs the engine opens, as the UI layer would make them.
struct RecordingFactory : IRepairDialogFactory {
  // One record per dialog made, filled in further by Create, CenterWindow and ShowModal, so each
  // test can read back everything the engine passed.
  struct Call {
    CDllScanner* engine;
    ScanCategory mode;
    bool single;
    std::wstring folder, name, url, version, bitness;
    HWND parent = nullptr;
    DWORD style = 0, ex_style = 0;
    bool centred = false, shown = false;
  };
  struct Dialog : IRepairDialog {
    Dialog(RecordingFactory* f, std::size_t i) : factory(f), index(i) {}
    // Counting deletions lets a test check that the engine deletes every dialog after its modal
    // run.
    ~Dialog() override { ++factory->deleted; }
    bool Create(HWND parent, DWORD style, DWORD ex_style) override {
      Call& c = factory->calls[index];
      c.parent = parent;
      c.style = style;
      c.ex_style = ex_style;
      return true;
    }
    void CenterWindow() override { factory->calls[index].centred = true; }
    UINT ShowModal() override {
      // Records whether the engine pointed repairDialog at this dialog while modal. Single-DLL
      // repairs carry no engine, so they always count as shown.
      factory->calls[index].shown = factory->calls[index].engine
                                        ? factory->calls[index].engine->repairDialog == this
                                        : true;
      return 1;
    }
    RecordingFactory* factory;
    std::size_t index;
  };
  IRepairDialog* CreateCategoryRepair(CDllScanner* engine, ScanCategory mode, bool single,
                                      const std::wstring& folder, const std::wstring& name) override {
    calls.push_back({engine, mode, single, folder, name, {}, {}, {}});
    return new Dialog(this, calls.size() - 1);
  }
  IRepairDialog* CreateSingleDllRepair(ScanCategory mode, const std::wstring& folder,
                                       const std::wstring& name, const std::wstring& url,
                                       const std::wstring& version, const std::wstring& bitness) override {
    calls.push_back({nullptr, mode, true, folder, name, url, version, bitness});
    return new Dialog(this, calls.size() - 1);
  }
  std::vector<Call> calls;
  int deleted = 0;
};

TEST_F(ScanEngineTest, CategoryAndExeRepairsOpenModallyOverTheWindow) {
  FakeScanHost host;
  CDllScanner engine(&host);
  RecordingFactory factory;
  // Without a factory nothing is made, so only the two later calls appear in factory.calls.
  engine.OpenRepairForCategory(3);  // no factory yet: nothing opens
  engine.SetRepairDialogFactory(&factory);
  engine.SetManualExePath(L"C:\\Games\\game.exe");
  engine.OpenRepairForCategory(0);
  engine.OpenRepairForExe();
  ASSERT_EQ(2u, factory.calls.size());
  EXPECT_EQ(2, factory.deleted);
  EXPECT_EQ(nullptr, engine.repairDialog);
  for (const auto& c : factory.calls) {
    EXPECT_EQ(&engine, c.engine);
    EXPECT_FALSE(c.single);
    EXPECT_EQ(L"C:\\Games\\", c.folder);
    EXPECT_EQ(L"C:\\Games\\game.exe", c.name);
    EXPECT_EQ(host.GetHWND(), c.parent);
    EXPECT_EQ(0x96C80000u, c.style);
    EXPECT_EQ(0u, c.ex_style);
    EXPECT_TRUE(c.centred);
    EXPECT_TRUE(c.shown);  // repairDialog points at the dialog while it is modal
  }
  // The category dialog keeps the asked category, 0 here, while the EXE repair uses mode 6; both
  // take folder and name from the manual path.
  EXPECT_EQ(0, factory.calls[0].mode);
  EXPECT_EQ(6, factory.calls[1].mode);
}

// Where OpenRepairForDll puts a DLL: W = C:\Windows, N = the typed name.
void CheckDllTargets(testsupport::TestMachine& machine, bool wow64) {
  FakeScanHost host;
  CDllScanner engine(&host);
  RecordingFactory factory;
  engine.SetRepairDialogFactory(&factory);
  // Possible targets: the data folder when the DLL already exists where it would go, or else
  // System32 or SysWOW64 by bitness.
  const std::wstring data = AppInfo().AppDataFolder + L"\\data\\";
  const std::wstring sys32 = L"C:\\Windows\\System32\\";
  const std::wstring wow = L"C:\\Windows\\SysWOW64\\";
  // A DLL directly in the store counts as present. One inside a component folder below it does
  // not.
  machine.WriteFile(L"C:\\Windows\\WinSxS\\insxs.dll", "x");
  machine.WriteFile(L"C:\\Windows\\WinSxS\\x86_comp\\incomp.dll", "x");
  machine.WriteFile(L"C:\\Windows\\System32\\in64.dll", "x");  // the real System32 only
  machine.WriteFile(L"C:\\Windows\\SysWOW64\\in32.dll", "x");
  // Example: in64.dll of bitness 32 goes to SysWOW64 under WOW64, where it is absent. On 32-bit
  // Windows it would go to System32, where it exists, so it goes to the data folder.
  const struct {
    const wchar_t* name;
    const wchar_t* bitness;
    std::wstring on_wow64, on_32bit;
  } cases[] = {
      {L"insxs.dll", L"64", data, data},
      {L"insxs.dll", L"32", data, data},
      {L"incomp.dll", L"64", sys32, sys32},  // a component folder is not the store's top
      {L"in32.dll", L"32", data, sys32},
      {L"in32.dll", L"64", sys32, sys32},
      {L"in64.dll", L"64", data, data},      // tested with the redirection off
      {L"in64.dll", L"32", wow, data},
      {L"new.dll", L"32", wow, sys32},
      {L"new.dll", L"", sys32, sys32},
      {L"new.dll", L"64", sys32, sys32},
  };
  for (const auto& c : cases) {
    // The DLL name comes from manualTarget, and OpenRepairForDll overwrites manualFolder with the
    // chosen target.
    engine.manualTarget = c.name;
    DllDownloadCandidate candidate;
    candidate.bitness = c.bitness;
    candidate.version = L"1.2.3";
    candidate.downloadUrl = L"https://dll.example.test/x.zip";
    factory.calls.clear();
    engine.OpenRepairForDll(&candidate);
    ASSERT_EQ(1u, factory.calls.size());
    const auto& call = factory.calls[0];
    const std::wstring& expected = wow64 ? c.on_wow64 : c.on_32bit;
    EXPECT_EQ(expected, call.folder) << c.name << " " << c.bitness;
    EXPECT_EQ(expected, engine.manualFolder);
    EXPECT_EQ(6, call.mode);
    EXPECT_TRUE(call.single);
    EXPECT_EQ(c.name, call.name);
    EXPECT_EQ(L"https://dll.example.test/x.zip", call.url);
    EXPECT_EQ(L"1.2.3", call.version);
    EXPECT_EQ(c.bitness, call.bitness);
    // The folder is made even when it is the data folder, before the dialog opens.
    EXPECT_TRUE(FileExistsNoRedirect(expected)) << "the target folder is made";
  }
}

TEST_F(ScanEngineTest, DllRepairTargetFolderOn64BitWindows) {
  ASSERT_TRUE(AppInfo().IsWow64);
  CheckDllTargets(machine_, true);
}

class ScanEngine32BitTest : public testsupport::ScanFixture {
 protected:
  // The configuration describes a 32-bit Windows and a process not running under WOW64, so every
  // bitness maps to System32.
  ScanEngine32BitTest() : ScanFixture("[Windows]\nIs64Bit=0\n[Process]\nWow64=0\n") {}
};

TEST_F(ScanEngine32BitTest, DllRepairTargetFolderOn32BitWindows) {
  ASSERT_FALSE(AppInfo().IsWow64);
  CheckDllTargets(machine_, false);
}

// A scan thread that is waiting for its row while the UI thread starts to join it: the join
// serves the request (which makes no row after the stop) and the thread ends.
TEST_F(ScanEngineTest, JoinServesARowRequestInsteadOfDeadlocking) {
  // Runs the same race twice: joining through ClearResults, then through the destructor.
  for (bool destroy : {false, true}) {
    FakeScanHost host;
    auto engine = std::make_unique<CDllScanner>(&host);
    CDllScanner* scanner = engine.get();
    std::atomic<bool> asking{false};
    // Starts non-null, so a null afterwards shows RequestRow returned without a row.
    ScanRow row = reinterpret_cast<ScanRow>(1);
    ScanEntry entry;
    // A thread assigned directly stands in for a scan thread, so the join paths see a running
    // handle.
    engine->scanThread = platform::ThreadHandle([&] {
      asking = true;
      row = scanner->RequestRow([&](IScanHost* h) { return h->AddRepairFileItem(&entry, 2); }, &entry);
    });
    while (!asking) std::this_thread::yield();
    if (destroy) {
      engine.reset();
    } else {
      engine->ClearResults(0);
      // ClearResults leaves no thread handle behind once it has joined.
      EXPECT_FALSE(engine->scanThread.Valid());
    }
    EXPECT_EQ(nullptr, row);
    // No row reached the host, so the builder was never run after the stop.
    EXPECT_TRUE(host.rows.empty());
  }
}

}  // namespace
