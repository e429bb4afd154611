/*
 * Runs CDllScanner's list scans against an emulated machine: each test writes list files into the
 * data folder and files onto the machine, starts a scan, and lets a FakeScanHost pump messages on
 * the test thread to serve row requests and record progress reports and posted messages. The
 * checks then compare the result lists, the entries' present flags, the side-by-side store's name
 * map and the order and numbers of the progress reports. Other tests call the store walk, the
 * presence test and the list loaders directly, or drive pause, stop, restart and the bounded
 * shutdown wait on the fake clock. The last tests check the run log of installed run-times, which
 * is read from the uninstall registry key.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/app_identity.h"
#include "engine/dll_scanner.h"
#include "engine/runtime_log.h"
#include "platform/files/win_file.h"
#include "platform/registry/registry.h"
#include "services/fake_scan_host.h"
#include "tests/support/scan_fixture.h"

namespace {

using testsupport::FakeScanHost;
using RowKind = FakeScanHost::RowKind;

// The ScanFixture base builds the emulated machine from the ini text it is given;
// ElsewhereScanTest uses that to move the Windows folder to another drive.
class CategoryScanTest : public testsupport::ScanFixture {
 protected:
  explicit CategoryScanTest(std::string_view machine_ini = "") : ScanFixture(machine_ini) {}

  // Runs one scan to its end, serving the row requests on this (the UI) thread.
  void Scan(CDllScanner* engine, FakeScanHost* host, ScanCategory mode) {
    // The progress list is emptied first so that a test calling Scan twice, or checking report
    // counts, sees only the reports of this run.
    host->progress.clear();
    engine->ClearResults(mode);
    engine->StartScan(mode);
    // The wait pumps messages, which is how the walk's row requests are served here;
    // ExpectRowsMatchItems later relies on every row having been built on this thread.
    ASSERT_TRUE(host->PumpUntil(WM_SCAN_FINISHED));
    // It comes after the finished message so that the worker thread has ended before any test
    // reads the results it built.
    engine->ClearResults(99);  // joins the thread, clears nothing
  }

  // ScanListCategory pushes each new item to the front, so these names come out newest first, the
  // reverse of list order: entries tested d3dx9_43 then xinput1_3 give {xinput1_3, d3dx9_43}.
  std::vector<std::wstring> ResultNames(const CDllScanner& engine, ScanCategory category) {
    std::vector<std::wstring> names;
    for (ScanResultItem* i = engine.ResultsOf(category).first; i; i = i->next) names.push_back(i->entry()->name);
    return names;
  }

  // Every row the window built is the row of a linked item, tagged with that item, and was
  // built on this thread.
  void ExpectRowsMatchItems(const CDllScanner& engine, const FakeScanHost& host, ScanCategory category) {
    // Exactly one repair-file row per result item: a row without an item, or an item without a
    // row, breaks the size check or the look-up below.
    std::vector<const FakeScanHost::Row*> rows = host.RowsOf(RowKind::kRepairFile, category);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(engine.ResultsOf(category).count));
    for (ScanResultItem* item = engine.ResultsOf(category).first; item; item = item->next) {
      const auto* row = static_cast<const FakeScanHost::Row*>(item->row);
      ASSERT_NE(rows.end(), std::find(rows.begin(), rows.end(), row));
      EXPECT_EQ(item, row->tag);
      EXPECT_EQ(GetCurrentThreadId(), row->thread);
      EXPECT_TRUE(item->checked);
      EXPECT_FALSE(item->handled);
      EXPECT_EQ(category, item->category);
    }
  }
};

TEST_F(CategoryScanTest, MissingEntriesGetRowsPresentOnesDoNot) {
  WriteList(L"dx_64.dat", R"([
      {"name":"d3dx9_43.dll","path":"C:\\Windows\\System32\\","url":"dx/"},
      {"name":"here.dll","path":"C:\\Windows\\System32\\","url":"dx/"},
      {"name":"xinput1_3.dll","path":"C:\\Windows\\SysWOW64\\","url":"dx/"}])");
  // Only in the real System32: the 32-bit process sees it with the redirection off.
  machine_.WriteFile(L"C:\\Windows\\System32\\here.dll", "MZ");
  FakeScanHost host;
  CDllScanner engine(&host);
  // Category 2 is DirectX: EntriesOf maps it to directxEntries and ScanListCategory loads only the
  // dx list for it.
  Scan(&engine, &host, 2);

  EXPECT_EQ((std::vector<std::wstring>{L"xinput1_3.dll", L"d3dx9_43.dll"}), ResultNames(engine, 2));
  ExpectRowsMatchItems(engine, host, 2);
  EXPECT_EQ(3, engine.directxEntries.count);
  // The list keeps the file's order: here.dll is second and found present through the
  // redirection-free test, while d3dx9_43.dll, first, is missing.
  EXPECT_TRUE(engine.directxEntries.first->next->present);
  EXPECT_FALSE(engine.directxEntries.first->present);

  // Start, start again after loading, one report per entry, the finish.
  ASSERT_EQ(6u, host.progress.size());
  // The closing report carries walked = 3 of 3 entries and found = 2, the two missing entries.
  const auto& finish = host.progress.back();
  EXPECT_TRUE(finish.finished);
  EXPECT_EQ(3, finish.current);
  EXPECT_EQ(3, finish.total);
  EXPECT_EQ(2, finish.found);
  EXPECT_EQ(1000, finish.perMille);
  // Index 3 is the report for the second entry (indexes 0 and 1 are the two start reports, 2 the
  // first entry). ReportProgress runs before TestEntryPresence, so it shows only d3dx9_43.dll
  // found so far: 1.
  EXPECT_EQ(1, host.progress[3].found);  // found so far, before the entry's own test
  ASSERT_FALSE(host.posted.empty());
  EXPECT_EQ(WM_SCAN_FINISHED, host.posted.back().message);
  // The finished message carries the scanned category in wParam.
  EXPECT_EQ(2u, host.posted.back().wParam);
}

TEST_F(CategoryScanTest, RunTimePackagesFoundAnywhereInTheStore) {
  WriteList(L"vc_64.dat", R"([
      {"url":"vc/2015x86","show":"Microsoft Visual C++ 2015 x86","cmd":"/q","file":[
        {"p":"C:\\Windows\\WinSxS\\x86_microsoft.vc140.crt_1\\","f":"MSVCP140.dll"},
        {"p":"C:\\Windows\\WinSxS\\x86_microsoft.vc140.crt_1\\","f":"vcruntime140.dll"}]},
      {"url":"vc/2013x86","show":"Microsoft Visual C++ 2013 x86","cmd":"/q","file":[
        {"p":"C:\\Windows\\WinSxS\\x86_microsoft.vc120.crt_1\\","f":"msvcr120.dll"},
        {"p":"C:\\Windows\\WinSxS\\x86_microsoft.vc120.crt_1\\","f":"msvcp120.dll"}]},
      {"url":"vc/2010x86","show":"Microsoft Visual C++ 2010 x86","cmd":"/q","file":[
        {"p":"C:\\Windows\\System32\\","f":"msvcr100.dll"},
        {"p":"C:\\Windows\\System32\\","f":"msvcp100.dll"}]}])");
  // The 2015 files lie in other component folders than the list names; the 2010 files are
  // in the store too, but the list places them in System32, where only one of them is.
  machine_.WriteFile(L"C:\\Windows\\WinSxS\\amd64_other_2\\msvcp140.dll", "MZ");
  // The upper-case name is found only because AddDllName lower-cases every name before keeping it.
  machine_.WriteFile(L"C:\\Windows\\WinSxS\\x86_deep\\a\\b\\VCRUNTIME140.DLL", "MZ");
  machine_.WriteFile(L"C:\\Windows\\WinSxS\\x86_c\\msvcr100.dll", "MZ");
  machine_.WriteFile(L"C:\\Windows\\WinSxS\\x86_c\\msvcp100.dll", "MZ");
  // Only msvcp100.dll is in System32: the 2010 entries are not under WinSxS, so they are tested on
  // disk, and msvcr100.dll counts as missing though the store holds it.
  machine_.WriteFile(L"C:\\Windows\\System32\\msvcp100.dll", "MZ");
  FakeScanHost host;
  CDllScanner engine(&host);
  // Category 1 is run-times: the WinSxS walk fills sxsNames before the vc list is loaded and
  // tested.
  Scan(&engine, &host, 1);

  // 2013: two missing files, one row; 2010: msvcr100 missing on disk.
  EXPECT_EQ(6, engine.runtimeEntries.count);
  // 2010 comes first because its missing file was found after 2013's and each new item is pushed
  // to the front.
  EXPECT_EQ((std::vector<std::wstring>{L"Microsoft Visual C++ 2010 x86", L"Microsoft Visual C++ 2013 x86"}),
            ResultNames(engine, 1));
  ExpectRowsMatchItems(engine, host, 1);
  // The 2013 row stands for its first missing file.
  EXPECT_EQ(L"C:\\Windows\\WinSxS\\x86_microsoft.vc120.crt_1\\msvcr120.dll",
            engine.ResultsOf(1).last->entry()->fullPath);
  EXPECT_TRUE(engine.sxsNames[L"msvcp140.dll"]);
  EXPECT_TRUE(engine.sxsNames[L"vcruntime140.dll"]);

  // A log line is written only when a run-time vc entry actually gets a row, so a missing file
  // whose row was not created leaves no line.
  std::vector<std::string> log = LogMessages();
  EXPECT_EQ(1, std::count(log.begin(), log.end(), "[msvcr120.dll]"));
  EXPECT_EQ(1, std::count(log.begin(), log.end(), "[msvcr100.dll]"));
  EXPECT_EQ(0, std::count(log.begin(), log.end(), "[msvcp120.dll]"));  // no row, no line
}

// The store's names match the lists' without regard to the case of any letter, as Windows
// compares file names, and never by a fold that changes a name's length.
TEST_F(CategoryScanTest, StoreNamesMatchWithoutRegardToTheCaseOfAnyLetter) {
  WriteList(L"vc_64.dat", R"([
      {"url":"vc/a","show":"Package A","cmd":"/q","file":[
        {"p":"C:\\Windows\\WinSxS\\x86_a_1\\","f":"\u00e4bc_\u00fc.dll"},
        {"p":"C:\\Windows\\WinSxS\\x86_a_1\\","f":"\u041f\u0420\u0418.dll"}]},
      {"url":"vc/b","show":"Package B","cmd":"/q","file":[
        {"p":"C:\\Windows\\WinSxS\\x86_b_1\\","f":"STRASSE.dll"}]}])");
  // Each name differs from its list entry only in letter case, so all of Package A must be found
  // present.
  machine_.WriteFile(L"C:\\Windows\\WinSxS\\x86_other\\ÄBC_Ü.DLL", "MZ");
  machine_.WriteFile(L"C:\\Windows\\WinSxS\\x86_other\\при.DLL", "MZ");
  // ß lower-cases to itself, while STRASSE lower-cases to strasse; the names differ in length, so
  // no lower-casing makes them meet and Package B stays missing.
  machine_.WriteFile(L"C:\\Windows\\WinSxS\\x86_other\\straße.dll", "MZ");
  FakeScanHost host;
  CDllScanner engine(&host);
  Scan(&engine, &host, 1);

  // Only Package B is missing: both of Package A's names matched the store after lower-casing.
  EXPECT_EQ((std::vector<std::wstring>{L"Package B"}), ResultNames(engine, 1));
  EXPECT_TRUE(engine.sxsNames[L"äbc_ü.dll"]);
  EXPECT_TRUE(engine.sxsNames[L"при.dll"]);
}

// Which entries are looked up among the store's names and which are tested on disk.
TEST_F(CategoryScanTest, PresenceTestLooksInTheStoreOnlyForRunTimeFilesUnderWinSxS) {
  // The same name lies in the store and in the real System32, so each case shows whether the store
  // map or the disk decided it.
  machine_.WriteFile(L"C:\\Windows\\WinSxS\\x86_a\\ondisk.dll", "MZ");
  machine_.WriteFile(L"C:\\Windows\\System32\\ondisk.dll", "MZ");  // the real System32
  FakeScanHost host;
  CDllScanner engine(&host);
  // The map is filled by hand so the presence test can be checked without a store walk.
  engine.sxsNames[L"named.dll"] = true;
  // TestEntryPresence needs both a key and a true value; a false value left by a look-up counts as
  // absent.
  engine.sxsNames[L"unmarked.dll"] = false;  // inserted by a plain look-up, not found
  const struct {
    const char* what;
    bool vc;
    const wchar_t* folder;
    const wchar_t* file;
    bool present;
  } cases[] = {
      {"run-time file under the store: its name", true, L"C:\\Windows\\WinSxS\\x86_a\\", L"named.dll", true},
      {"the file name part is lower-cased", true, L"C:\\Windows\\WinSxS\\x86_b\\", L"NAMED.DLL", true},
      {"a name the walk did not find", true, L"C:\\Windows\\WinSxS\\x86_a\\", L"ondisk.dll", false},
      {"a name looked up without being found", true, L"C:\\Windows\\WinSxS\\x86_a\\", L"unmarked.dll", false},
      {"store folder in another case: on disk", true, L"C:\\windows\\winsxs\\x86_a\\", L"named.dll", false},
      {"store folder at the very start: on disk", true, L"Windows\\WinSxS\\x86_a\\", L"named.dll", false},
      {"not a run-time file: on disk", false, L"C:\\Windows\\WinSxS\\x86_a\\", L"named.dll", false},
      {"not a run-time file, on disk", false, L"C:\\Windows\\WinSxS\\x86_a\\", L"ondisk.dll", true},
      {"run-time file elsewhere, on disk with the redirection off", true, L"C:\\Windows\\System32\\",
       L"ondisk.dll", true},
      {"run-time file elsewhere, named in the store only", true, L"C:\\Windows\\System32\\", L"named.dll", false},
  };
  // Each case sets present to the opposite of the expected value, so the check proves that
  // TestEntryPresence writes the flag and does not leave the old one.
  for (const auto& c : cases) {
    ScanEntry entry;
    entry.vcPackage = c.vc;
    entry.folder = c.folder;
    entry.fullPath = std::wstring(c.folder) + c.file;
    entry.present = !c.present;
    // The store is used only when vcPackage is set and "Windows\\WinSxS" occurs, case-sensitively,
    // past position 0 of the folder; e.g. "C:\\windows\\winsxs\\" finds nothing and
    // "Windows\\WinSxS\\" finds it at 0, so both fall to the disk test.
    EXPECT_EQ(c.present, engine.TestEntryPresence(&entry)) << c.what;
    EXPECT_EQ(c.present, entry.present) << c.what;
  }
}

TEST_F(CategoryScanTest, StoreWalkEntersOnlyPlainFoldersAndKeepsDllNames) {
  machine_.WriteFile(L"C:\\Windows\\WinSxS\\x86_plain\\Plain.DLL", "MZ");
  machine_.WriteFile(L"C:\\Windows\\WinSxS\\x86_plain\\res.dll.mui", "x");
  machine_.WriteFile(L"C:\\Windows\\WinSxS\\x86_plain\\readme.txt", "x");
  machine_.WriteFile(L"C:\\Windows\\WinSxS\\x86_plain\\sub\\inner.dll", "MZ");
  // The folder's name holds ".dll", so once marked it is kept as a name, while hidden.dll inside
  // it must not be seen.
  machine_.WriteFile(L"C:\\Windows\\WinSxS\\x86_skipped.dll_1\\hidden.dll", "MZ");
  machine_.WriteFile(L"C:\\Windows\\WinSxS\\top.dll", "MZ");
  // A name starting with a dot is skipped both in the count and in the walk.
  machine_.WriteFile(L"C:\\Windows\\WinSxS\\.dot.dll", "MZ");
  ASSERT_TRUE(SetFileAttributesW(L"C:\\Windows\\WinSxS\\x86_skipped.dll_1",
                                 FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
  FakeScanHost host;
  CDllScanner engine(&host);
  // Called directly, without a scan thread; the reports it makes are read after PumpPending below.
  engine.CollectDllNames(L"C:\\Windows\\WinSxS");

  std::vector<std::wstring> names;
  for (const auto& [name, found] : engine.sxsNames) {
    EXPECT_TRUE(found);
    names.push_back(name);
  }
  // The std::map keeps names sorted. readme.txt is dropped for lacking ".dll", the marked folder
  // is kept under its own name, and x86_plain is entered, not named.
  EXPECT_EQ((std::vector<std::wstring>{L"inner.dll", L"plain.dll", L"res.dll.mui", L"top.dll",
                                       L"x86_skipped.dll_1"}),
            names);

  // One enumerating report before the walk (the count of top items) and one per top item,
  // all carrying category 1.
  host.PumpPending();
  // The count pass finds three top items (x86_plain, x86_skipped.dll_1, top.dll; .dot.dll
  // excluded): one report with total 3, then one per item with current 0, 1, 2.
  ASSERT_EQ(4u, host.progress.size());  // throttled: 0, then 0/3, 1/3, 2/3
  for (const auto& p : host.progress) {
    EXPECT_EQ(1, p.category);
    EXPECT_EQ(3, p.total);
  }
  EXPECT_EQ(2, host.progress.back().current);

  // A store that cannot be listed adds nothing and still reports.
  engine.sxsNames.clear();
  // ListFolder fails, ForEachItem returns without visiting, and the total stays 0; nothing is
  // added.
  engine.CollectDllNames(L"C:\\Windows\\NoStore");
  EXPECT_TRUE(engine.sxsNames.empty());
}

// At every depth of the store only a plain folder is entered: a folder with any bit beside
// the directory bit is taken as a name, like a file's, and what lies in it stays unseen.
TEST_F(CategoryScanTest, StoreWalkTakesAMarkedFolderAsANameAtEveryDepth) {
  constexpr DWORD kReparsePoint = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT
  const struct {
    const char* what;
    DWORD bits;
  } cases[] = {
      {"read-only", FILE_ATTRIBUTE_READONLY},
      {"hidden", FILE_ATTRIBUTE_HIDDEN},
      {"system", FILE_ATTRIBUTE_SYSTEM},
      {"archive", FILE_ATTRIBUTE_ARCHIVE},
      {"not content-indexed", FILE_ATTRIBUTE_NOT_CONTENT_INDEXED},
      {"reparse point", kReparsePoint},
      {"hidden system", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
  };
  const std::wstring store = L"C:\\Windows\\WinSxS";
  // Marked folders are placed at the store's root, in a component folder and two levels further
  // down, since the top pass and the recursive pass test attributes separately.
  const std::wstring depths[] = {store, store + L"\\x86_component_1", store + L"\\x86_component_1\\a\\b"};
  auto folder_name = [](std::size_t depth, std::size_t i) {
    // The ".dll" in each folder's name lets AddDllName keep it when the folder is taken as a name;
    // without it a skipped folder would leave no trace to check.
    return L"m" + std::to_wstring(depth) + L"_" + std::to_wstring(i) + L".dll_1";
  };
  auto inner_name = [](std::size_t depth, std::size_t i) {
    return L"in" + std::to_wstring(depth) + L"_" + std::to_wstring(i) + L".dll";
  };
  for (std::size_t d = 0; d < std::size(depths); ++d) {
    // A plain folder at each depth whose file must be seen shows that plain folders are still
    // entered at that depth.
    machine_.WriteFile(depths[d] + L"\\plain.dll_1\\seen" + std::to_wstring(d) + L".dll", "MZ");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const std::wstring folder = depths[d] + L"\\" + folder_name(d, i);
      machine_.WriteFile(folder + L"\\" + inner_name(d, i), "MZ");
      // The bits are set after the inner file is written, since a read-only folder could refuse
      // the write.
      ASSERT_TRUE(SetFileAttributesW(folder, FILE_ATTRIBUTE_DIRECTORY | cases[i].bits)) << cases[i].what;
    }
  }
  FakeScanHost host;
  CDllScanner engine(&host);
  engine.CollectDllNames(store);
  // A read-only folder would keep the machine's folder from being removed after the test.
  for (std::size_t d = 0; d < std::size(depths); ++d)
    for (std::size_t i = 0; i < std::size(cases); ++i)
      ASSERT_TRUE(SetFileAttributesW(depths[d] + L"\\" + folder_name(d, i), FILE_ATTRIBUTE_DIRECTORY));

  for (std::size_t d = 0; d < std::size(depths); ++d) {
    SCOPED_TRACE(testing::Message() << "depth " << d);
    EXPECT_EQ(1u, engine.sxsNames.count(L"seen" + std::to_wstring(d) + L".dll"));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      EXPECT_EQ(1u, engine.sxsNames.count(folder_name(d, i))) << cases[i].what;
      EXPECT_EQ(0u, engine.sxsNames.count(inner_name(d, i))) << cases[i].what;
    }
  }
  // plain.dll_1 is an entered folder, so its name never reaches the map even though it holds
  // ".dll".
  EXPECT_EQ(0u, engine.sxsNames.count(L"plain.dll_1"));
}

// Run-time lists load only while runtimeEntries is empty, so a second scan tests the first scan's
// entries again without reading the lists.
TEST_F(CategoryScanTest, SecondScanReusesTheEntriesAndTestsThemAgain) {
  WriteList(L"downlevel_64.dat", R"([{"name":"api-ms-win-crt-a.dll","path":"C:\\Windows\\System32\\","url":"d/"}])");
  WriteList(L"net_64.dat", R"([{"show":"Microsoft .NET Framework 4.8","name":"clr.dll",
      "path":"C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\","url":"net/x"}])");
  FakeScanHost host;
  CDllScanner engine(&host);
  Scan(&engine, &host, 1);
  EXPECT_EQ(2, engine.runtimeEntries.count);
  EXPECT_EQ(2, engine.ResultsOf(1).count);
  // ScanListCategory loads downlevel, net and vc in that order, each appending, so the net entry
  // ends up last.
  EXPECT_EQ(L"Microsoft .NET Framework 4.8", engine.runtimeEntries.last->name);  // downlevel first

  machine_.WriteFile(L"C:\\Windows\\System32\\api-ms-win-crt-a.dll", "MZ");
  // Emptying the list has no effect: the entries are already loaded, and the now present file
  // drops out of the results.
  machine_.WriteFile(std::wstring(kDataFolder) + L"downlevel_64.dat", "");
  Scan(&engine, &host, 1);
  EXPECT_EQ(2, engine.runtimeEntries.count);  // loaded once per run
  EXPECT_EQ((std::vector<std::wstring>{L"Microsoft .NET Framework 4.8"}), ResultNames(engine, 1));
}

// Stands in for the update checker's switch: LoadList asks netSwitchSource_ when one is set and
// TheUpdate() otherwise.
class NetSwitchOff : public INetSwitchSource {
 public:
  int GetNetSwitch() override { return 0; }
};

TEST_F(CategoryScanTest, NetSwitchAndListsPerOperatingSystem) {
  WriteList(L"net_64.dat", R"([{"show":"Microsoft .NET Framework 4.8","name":"clr.dll","url":"n/"},
                                {"show":"Other runtime","name":"o.dll","url":"n/"}])");
  WriteList(L"win7_64.dat", R"([{"name":"seven.dll","path":"C:\\Windows\\System32\\"}])");
  WriteList(L"win10_64.dat", R"([{"name":"ten.dll","path":"C:\\Windows\\System32\\"}])");
  FakeScanHost host;
  NetSwitchOff net_off;
  {
    CDllScanner engine(&host);
    engine.SetNetSwitchSource(&net_off);
    // With the switch at 0 the .NET Framework entry is left out and only the other runtime loads;
    // gave_text is still true because the file had text.
    EXPECT_TRUE(engine.LoadNetList());
    ASSERT_EQ(1, engine.runtimeEntries.count);
    EXPECT_EQ(L"Other runtime", engine.runtimeEntries.first->name);
    // SystemListForOs picks the list from AppInfo().OsName; the fixture's default picks the win10
    // list.
    EXPECT_TRUE(engine.LoadSystemList());
    EXPECT_EQ(L"ten.dll", engine.systemEntries.first->name);
    // No dx list was written, so nothing loads and the count test gives false.
    EXPECT_FALSE(engine.LoadDxList());  // no dx list
  }
  // Without a source of its own the engine reads the update checker's cd.dat switch.
  machine_.WriteFile(AppInfo().AppDataFolder + L"\\cd.dat", "[Config]\r\nNet=0\r\n");
  {
    CDllScanner engine(&host);
    EXPECT_TRUE(engine.LoadNetList());
    EXPECT_EQ(1, engine.runtimeEntries.count);
  }
  machine_.WriteFile(AppInfo().AppDataFolder + L"\\cd.dat", "[Config]\r\nNet=1\r\n");
  AppInfo().OsName = L"Windows7";
  {
    CDllScanner engine(&host);
    EXPECT_TRUE(engine.LoadNetList());
    ASSERT_EQ(2, engine.runtimeEntries.count);
    EXPECT_EQ(L"Microsoft .NET Framework 4.5", engine.runtimeEntries.first->name);
    EXPECT_TRUE(engine.LoadSystemList());
    EXPECT_EQ(L"seven.dll", engine.systemEntries.first->name);
    // Each loader tests stopFlag before reading anything, so both return false here.
    engine.stopFlag = true;
    EXPECT_FALSE(engine.LoadSystemList());
    EXPECT_FALSE(engine.LoadVcList());
  }
  AppInfo().OsName = L"WindowsVista";
  {
    CDllScanner engine(&host);
    // SystemListForOs has no list for this OS, so LoadSystemList returns false; the scan of
    // category 3 still walks an empty list and sends a finishing report with total and found both
    // 0.
    EXPECT_FALSE(engine.LoadSystemList());
    Scan(&engine, &host, 3);
    EXPECT_EQ(0, engine.ResultsOf(3).count);
    ASSERT_FALSE(host.progress.empty());
    EXPECT_TRUE(host.progress.back().finished);
    EXPECT_EQ(0, host.progress.back().total);
    EXPECT_EQ(0, host.progress.back().found);
  }
}

// Many missing DirectX entries, so that a scan takes a while.
std::string ManyEntries(int count) {
  // None of these files exists on the machine, so every entry is missing and asks for a row, which
  // keeps the scan busy.
  std::string json = "[";
  for (int i = 0; i < count; ++i)
    json += std::string(i ? "," : "") + R"({"name":"m)" + std::to_string(i) + R"(.dll","path":"C:\\Windows\\System32\\"})";
  return json + "]";
}

// Pumps (serving rows) until `until` holds; false if the scan finished first.
template <typename Until>
bool PumpWhile(FakeScanHost* host, Until until) {
  // The loop stops early with false once category 2 reports its finish, so a test notices when the
  // scan ran past the point it was waiting for.
  while (!until()) {
    host->PumpPending();
    for (const auto& p : host->progress)
      if (p.finished && p.category == 2) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST_F(CategoryScanTest, PauseHoldsTheWalkOnItsEntry) {
  WriteList(L"dx_64.dat", ManyEntries(50));
  FakeScanHost host;
  CDllScanner engine(&host);
  engine.StartScan(2);
  ASSERT_TRUE(PumpWhile(&host, [&] { return !host.progress.empty() && host.progress.back().current >= 3; }));
  // While paused, ScanListCategory sleeps 1 ms and loops back without moving to the next entry or
  // reporting, testing stopFlag again at each turn.
  engine.pauseFlag = true;
  // While paused the walk sleeps 1 ms a turn; let 500 ms pass on the fake clock, far more than
  // the remaining entries would take unpaused.
  const std::uint64_t paused_at = clock_.MonotonicMs();
  ASSERT_TRUE(PumpWhile(&host, [&] { return clock_.MonotonicMs() > paused_at + 500; }))
      << "the walk went on while paused";
  host.PumpPending();
  const std::size_t reports_while_paused = host.progress.size();
  const std::int32_t held_at = host.progress.back().current;
  // A few entries may pass between the report seen and the flag being set, but far fewer than 10
  // at 1 ms each.
  EXPECT_LT(held_at, 10);
  ASSERT_TRUE(PumpWhile(&host, [&] { return clock_.MonotonicMs() > paused_at + 1000; }));
  host.PumpPending();
  // ReportProgress comes after the pause test in the loop, so a held walk adds no reports at all.
  EXPECT_EQ(reports_while_paused, host.progress.size()) << "no reports while paused";

  engine.pauseFlag = false;
  ASSERT_TRUE(host.PumpUntil(WM_SCAN_FINISHED));
  engine.ClearResults(99);
  // Every entry was reported and tested once: reports 1..50 in order, 50 rows.
  std::vector<std::int32_t> currents;
  for (const auto& p : host.progress)
    if (!p.finished && p.current > 0) currents.push_back(p.current);
  std::vector<std::int32_t> expected(50);
  for (int i = 0; i < 50; ++i) expected[i] = i + 1;
  // The held entry is neither skipped nor counted twice: the pause's continue stays before both
  // the report and the walked increment.
  EXPECT_EQ(expected, currents);
  EXPECT_EQ(50, engine.ResultsOf(2).count);
  EXPECT_EQ(50u, host.rows.size());
}

TEST_F(CategoryScanTest, StopWhilePausedEndsTheScan) {
  WriteList(L"dx_64.dat", ManyEntries(50));
  machine_.WriteFile(L"C:\\Windows\\WinSxS\\x86_a\\a.dll", "MZ");
  // Both walks are tried: CollectDllNames ends through stopFlag or WaitWhilePaused in its visit,
  // ScanListCategory through its stopFlag test at the top of each turn.
  for (bool store_walk : {true, false}) {
    FakeScanHost host;
    CDllScanner engine(&host);
    engine.pauseFlag = true;
    std::atomic<bool> done{false};
    platform::ThreadHandle walker([&] {
      if (store_walk) engine.CollectDllNames(L"C:\\Windows\\WinSxS");
      else engine.ScanListCategory(2);
      done = true;
    });
    // Held: the walk sleeps on the fake clock while paused.
    const std::uint64_t start = clock_.MonotonicMs();
    while (clock_.MonotonicMs() < start + 200 && !done) std::this_thread::yield();
    EXPECT_FALSE(done) << "the walk went on while paused";
    engine.RequestStop();
    EXPECT_EQ(WAIT_OBJECT_0, platform::MsgWaitForThread(walker, INFINITE));
    // The store walk is held before its first item, and the DirectX walk never touches the map, so
    // it stays empty in both cases.
    EXPECT_TRUE(engine.sxsNames.empty());
    host.PumpPending();
    // A stopped walk returns before its closing ReportProgress, so no finished report may appear.
    for (const auto& p : host.progress) EXPECT_FALSE(p.finished) << "no finishing report after a stop";
  }
}

TEST_F(CategoryScanTest, NoRowAfterAStopOrOnceTheWindowIsGone) {
  WriteList(L"dx_64.dat", ManyEntries(40));
  {
    FakeScanHost host;
    CDllScanner engine(&host);
    // The stop comes while the UI thread builds the fifth row; later requests get none.
    host.beforeRow = [&] {
      // beforeRow runs as a row is built: with four rows already made this is the fifth, and that
      // row is still kept and linked to its item.
      if (host.rows.size() == 4) engine.RequestStop();
    };
    engine.StartScan(2);
    ASSERT_TRUE(host.PumpUntil(WM_SCAN_FINISHED));
    engine.ClearResults(99);
    EXPECT_EQ(5u, host.rows.size());
    ExpectRowsMatchItems(engine, host, 2);
  }
  {
    FakeScanHost host;
    CDllScanner engine(&host);
    host.beforeRow = [&] {
      // The window goes away while the fourth row is built; the expected counts show that row
      // still ends up in the results.
      if (host.rows.size() == 3) host.DestroyWindowNow();
    };
    engine.StartScan(2);
    // With the window gone the test waits for the thread to end instead of a finished message.
    ASSERT_TRUE(PumpWhile(&host, [&] { return !engine.scanThread.Running(); }));
    engine.ClearResults(99);
    EXPECT_EQ(4u, host.rows.size());  // the fourth row was being built as the window went
    EXPECT_EQ(4, engine.ResultsOf(2).count);
    ExpectRowsMatchItems(engine, host, 2);
  }
}

TEST_F(CategoryScanTest, StartScanStopsAndJoinsTheRunningScan) {
  WriteList(L"dx_64.dat", ManyEntries(50));
  WriteList(L"win10_64.dat", R"([{"name":"w.dll","path":"C:\\Windows\\System32\\"}])");
  FakeScanHost host;
  CDllScanner engine(&host);
  engine.StartScan(2);
  ASSERT_TRUE(PumpWhile(&host, [&] { return !host.progress.empty() && host.progress.back().current >= 2; }));
  engine.pauseFlag = true;
  // The paused scan must still end: StartScan is expected to stop and join it, then clear both
  // flags before starting category 3.
  engine.StartScan(3);  // joins the paused scan (serving its rows) and runs the next one
  EXPECT_FALSE(engine.pauseFlag);
  EXPECT_FALSE(engine.stopFlag);
  EXPECT_EQ(3, engine.mode);
  ASSERT_TRUE(host.PumpUntil(WM_SCAN_FINISHED));
  // Two finished messages arrive in order, the stopped DirectX scan's first, then the system
  // scan's.
  EXPECT_EQ(2u, host.posted.back().wParam);  // the stopped scan's
  ASSERT_TRUE(host.PumpUntil(WM_SCAN_FINISHED));
  EXPECT_EQ(3u, host.posted.back().wParam);
  engine.ClearResults(99);
  EXPECT_EQ(1, engine.ResultsOf(3).count);
  // Being stopped early, the DirectX scan made fewer than its 50 rows.
  EXPECT_LT(engine.ResultsOf(2).count, 50);
}

// At shutdown the scan is asked to end and waited for a bounded time: a paused scan ends and is
// joined; a thread deaf to the stop is left running after 3 s of the clock, its handle kept for
// the destructor's own wait.
TEST_F(CategoryScanTest, StopScanEndsThePausedScanOrGivesUpAfterItsBoundedWait) {
  WriteList(L"dx_64.dat", ManyEntries(50));
  std::atomic<bool> release{false};
  FakeScanHost host;
  CDllScanner engine(&host);
  engine.StartScan(2);
  ASSERT_TRUE(PumpWhile(&host, [&] { return !host.progress.empty() && host.progress.back().current >= 2; }));
  engine.pauseFlag = true;
  // StopScan must end a paused scan: after it the handle is no longer valid and the finished
  // message has been posted.
  engine.StopScan();
  EXPECT_FALSE(engine.scanThread.Valid());
  host.PumpPending();
  EXPECT_EQ(WM_SCAN_FINISHED, host.posted.back().message);
  EXPECT_LT(engine.ResultsOf(2).count, 50);

  // A thread that never looks at stopFlag stands in for a scan deaf to the stop; StopScan gives up
  // after kStopScanWaitMs on the fake clock and leaves it running.
  engine.scanThread = platform::ThreadHandle([&] {
    while (!release) std::this_thread::yield();
  });
  const std::uint64_t before = clock_.MonotonicMs();
  engine.StopScan();
  EXPECT_GE(clock_.MonotonicMs() - before, CDllScanner::kStopScanWaitMs);
  EXPECT_TRUE(engine.scanThread.Running());
  // Releasing the thread lets it end before the test and the engine are torn down.
  release = true;
}

TEST_F(CategoryScanTest, FullScanEndsWithOneClosingReport) {
  WriteList(L"dx_64.dat", R"([{"name":"d.dll","path":"C:\\Windows\\System32\\"}])");
  WriteList(L"win10_64.dat", R"([{"name":"w.dll","path":"C:\\Windows\\System32\\"},
                                  {"name":"v.dll","path":"C:\\Windows\\System32\\"}])");
  WriteList(L"downlevel_64.dat", R"([{"name":"l.dll","path":"C:\\Windows\\System32\\"}])");
  machine_.WriteFile(L"C:\\Windows\\System32\\v.dll", "MZ");
  FakeScanHost host;
  CDllScanner engine(&host);
  // Mode 0 runs every category in turn: 1 to 5 each finish, then one closing report with category
  // 0 sums them.
  Scan(&engine, &host, 0);
  ASSERT_FALSE(host.progress.empty());
  const auto& closing = host.progress.back();
  EXPECT_EQ(0, closing.category);
  EXPECT_TRUE(closing.finished);
  // Four entries across the lists (d, w, v, l); v.dll exists, so three are found, and
  // GetProblemCount(0) gives the same 3.
  EXPECT_EQ(4, closing.current);
  EXPECT_EQ(4, closing.total);
  EXPECT_EQ(3, closing.found);
  EXPECT_EQ(3, engine.GetProblemCount(0));
  EXPECT_EQ(0u, host.posted.back().wParam);
  std::vector<ScanCategory> finished;
  for (const auto& p : host.progress)
    if (p.finished) finished.push_back(p.category);
  EXPECT_EQ((std::vector<ScanCategory>{1, 2, 3, 4, 5, 0}), finished);
}

class ElsewhereScanTest : public CategoryScanTest {
 protected:
  // The machine's Windows folder moves to D:\WINDOWS, and the engine takes its folders from the
  // machine.
  ElsewhereScanTest() : CategoryScanTest("[Folders]\nWindows=D:\\WINDOWS\n") {}
};

TEST_F(ElsewhereScanTest, ListsFollowTheMachinesFolders) {
  FakeScanHost host;
  CDllScanner engine(&host);
  EXPECT_EQ(L"D:\\WINDOWS", engine.windowsFolder);
  // The program folder is reported without its " (x86)" suffix.
  EXPECT_EQ(L"C:\\Program Files", engine.programFilesFolder);  // " (x86)" removed
  WriteList(L"dx_64.dat", R"([{"name":"a.dll","path":"C:\\Windows\\System32\\"},
                              {"name":"b.dll","path":"c:\\windows\\System32\\"}])");
  machine_.WriteFile(L"D:\\WINDOWS\\System32\\a.dll", "MZ");
  machine_.WriteFile(L"C:\\Windows\\System32\\b.dll", "MZ");
  machine_.WriteFile(L"D:\\WINDOWS\\WinSxS\\x86_a\\s.dll", "MZ");
  Scan(&engine, &host, 2);
  // The list's C:\Windows prefix is rewritten to the machine's folder, while the lower-case
  // c:\windows path of b.dll is left alone: b.dll is found at C:, so no result appears.
  EXPECT_EQ(L"D:\\WINDOWS\\System32\\a.dll", engine.directxEntries.first->fullPath);
  EXPECT_EQ(0, engine.ResultsOf(2).count);
  engine.stopFlag = false;  // the join may have asked the ending scan to stop
  // The store walk also follows the machine's folder, so s.dll from D: is found.
  engine.CollectDllNames(engine.windowsFolder + L"\\WinSxS");
  EXPECT_TRUE(engine.sxsNames[L"s.dll"]);
}

// ---- the installed run-times in the run log ----

void AddUninstallEntry(const std::wstring& name, const std::wstring& display_name,
                       const std::wstring& version, REGSAM view = 0) {
  // Creates the key under Uninstall in the view given (0 being the program's own); an empty name
  // or version leaves that value unset.
  CRegKey key;
  ASSERT_EQ(ERROR_SUCCESS,
            key.Create(HKEY_LOCAL_MACHINE,
                       L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name,
                       KEY_READ | KEY_WRITE | view));
  if (!display_name.empty()) {
    ASSERT_EQ(ERROR_SUCCESS, key.SetStringValue(L"DisplayName", display_name));
  }
  if (!version.empty()) {
    ASSERT_EQ(ERROR_SUCCESS, key.SetStringValue(L"DisplayVersion", version));
  }
}

const std::string kDashes(63, '-');

TEST_F(CategoryScanTest, InstalledRunTimesInTheRunLog) {
  // The log keeps only entries whose display name holds the run-time prefix in any case, has a
  // version, and is of bounded length; {C} has no version, {D}'s name and {E}'s version are
  // overlong, and {F} lives in the 64-bit view.
  AddUninstallEntry(L"{A}", L"Microsoft Visual C++ 2015-2019 Redistributable (x86) - 14.29.30133",
                    L"14.29.30133.0");
  AddUninstallEntry(L"{B}", L"Some Other Program", L"1.0");
  AddUninstallEntry(L"{C}", L"MICROSOFT VISUAL C++ 2010 x86", L"");  // no version: no line
  AddUninstallEntry(L"{D}", L"Microsoft Visual C++ 2013 x86 " + std::wstring(260, L'x'), L"12.0");
  AddUninstallEntry(L"{E}", L"microsoft visual c++ 2012 x86", std::wstring(300, L'9'));
  // The 64-bit view is not what the 32-bit program reads.
  AddUninstallEntry(L"{F}", L"Microsoft Visual C++ 2022 X64", L"14.36", KEY_WOW64_64KEY);
  LogInstalledVcRuntimes();
  // Each line is "[version] name" with the name lower-cased, and the log ends with a line of
  // dashes.
  EXPECT_EQ((std::vector<std::string>{
                "[14.29.30133.0] microsoft visual c++ 2015-2019 redistributable (x86) - 14.29.30133",
                kDashes}),
            LogMessages());
}

TEST_F(CategoryScanTest, RunTimeLogEndsAtALongSubkeyName) {
  AddUninstallEntry(L"A", L"Microsoft Visual C++ A", L"1");
  // A 255-character subkey name is still read, while the 256-character one ends the walk, so D,
  // enumerated after it, is not logged either.
  AddUninstallEntry(std::wstring(255, L'B'), L"Microsoft Visual C++ B", L"2");
  AddUninstallEntry(std::wstring(256, L'C'), L"Microsoft Visual C++ C", L"3");
  AddUninstallEntry(L"D", L"Microsoft Visual C++ D", L"4");
  LogInstalledVcRuntimes();
  EXPECT_EQ((std::vector<std::string>{"[1] microsoft visual c++ a", "[2] microsoft visual c++ b", kDashes}),
            LogMessages());
}

TEST_F(CategoryScanTest, RunTimeLogWithoutTheUninstallKey) {
  LogInstalledVcRuntimes();
  // Without the key the log holds only the closing dashes.
  EXPECT_EQ(std::vector<std::string>{kDashes}, LogMessages());
  // Every scan writes them first.
  FakeScanHost host;
  CDllScanner engine(&host);
  Scan(&engine, &host, 2);
  // A DirectX scan writes the run-time log before its walk, adding a second dashes line.
  EXPECT_EQ((std::vector<std::string>{kDashes, kDashes}), LogMessages());
}

}  // namespace
