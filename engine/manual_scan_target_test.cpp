// The manual scan through the engine: a program's missing imports (mingw-w64 programs) and the
// versions of one DLL from the outside site peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/dll_scanner.h"
#include "engine/pe_imports.h"
#include "platform/files/win_file.h"
#include "services/dll_site_peer.h"
#include "services/fake_scan_host.h"
#include "services/fixtures/pe/pe_fixtures.h"
#include "services/test_machine.h"
#include "tests/fixtures/pe/pe_builder.h"
#include "tests/support/scan_fixture.h"
#include "tests/support/silent_dll_site.h"

namespace {

using testsupport::FakeScanHost;
using RowKind = FakeScanHost::RowKind;

const wchar_t kProgram[] = L"C:\\Apps\\Tool\\tool.exe";

class ManualScanTest : public testsupport::ScanFixture {
 protected:
  explicit ManualScanTest(std::string_view machine_ini = "") : ScanFixture(machine_ini) {}

  // Puts a fixture program at kProgram; empty when the fixtures could not be built.
  std::string InstallProgram(const char* fixture) {
    const std::filesystem::path dir = pefixture::MingwFixtureDir();
    if (dir.empty()) return {};
    const std::string bytes = testsupport::ReadHostFile(dir / fixture);
    machine_.WriteFile(kProgram, bytes);
    return bytes;
  }

  void PutSystemDlls(const wchar_t* folder) {
    for (const wchar_t* dll : {L"KERNEL32.dll", L"msvcrt.dll", L"USER32.dll"})
      machine_.WriteFile(std::wstring(folder) + dll, "MZ");
  }

  // Runs a manual scan to its finishing message.
  void Scan(CDllScanner* engine, FakeScanHost* host) {
    engine->StartScan(kScanManual);
    ASSERT_TRUE(host->PumpUntil(WM_MANUAL_SCAN_FINISHED));
    engine->ClearResults(99);  // joins the thread
    EXPECT_TRUE(engine->manualScanDone);
  }

  static std::vector<std::wstring> RowNames(const FakeScanHost& host, RowKind kind) {
    std::vector<std::wstring> names;
    for (const auto* row : host.RowsOf(kind)) names.push_back(row->name);
    return names;
  }
};

TEST_F(ManualScanTest, SixtyFourBitProgramListsImportsMissingFromSystem32) {
  ASSERT_FALSE(InstallProgram("program64.exe").empty());
  PutSystemDlls(L"C:\\Windows\\System32\\");
  // Beside the program, in the store's top folder, and only in SysWOW64 (missing for x64).
  machine_.WriteFile(L"C:\\Windows\\SysWOW64\\ravendel_missing_64.dll", "MZ");
  FakeScanHost host;
  host.manualCheckAll = false;
  CDllScanner engine(&host);
  engine.SetManualExePath(kProgram);
  EXPECT_EQ(L"C:\\Apps\\Tool\\", engine.manualFolder);
  Scan(&engine, &host);

  EXPECT_TRUE(engine.manualExeIs64Bit);
  std::vector<std::wstring> rows = RowNames(host, RowKind::kManualExe);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ((std::vector<std::wstring>{L"api-ms-win-ravendel-fixture-l1-1-0.dll", L"ravendel_missing_64.dll"}), rows);
  ASSERT_EQ(2, engine.manualDependencies.count);
  for (ManualItem* item = engine.manualDependencies.first; item; item = item->next) {
    EXPECT_EQ(0, item->subMode);
    EXPECT_FALSE(item->checked);  // the "check all" option was off
    EXPECT_FALSE(item->candidatesFound);
    EXPECT_EQ(item, static_cast<const FakeScanHost::Row*>(item->row)->tag);
    EXPECT_EQ(GetCurrentThreadId(), static_cast<const FakeScanHost::Row*>(item->row)->thread);
  }
  EXPECT_EQ(0u, host.posted.back().wParam);
  EXPECT_EQ(0, engine.GetSelectedCount(6));  // none checked
}

TEST_F(ManualScanTest, ThirtyTwoBitProgramOnSixtyFourBitWindowsLooksInSysWow64) {
  ASSERT_FALSE(InstallProgram("program32.exe").empty());
  PutSystemDlls(L"C:\\Windows\\System32\\");
  machine_.WriteFile(L"C:\\Apps\\Tool\\ravendel_missing_32.dll", "MZ");
  machine_.WriteFile(L"C:\\Windows\\WinSxS\\api-ms-win-ravendel-fixture-l1-1-0.dll", "MZ");
  FakeScanHost host;
  CDllScanner engine(&host);
  engine.manualExeIs64Bit = true;
  engine.SetManualExePath(kProgram);
  Scan(&engine, &host);
  EXPECT_FALSE(engine.manualExeIs64Bit);
  // The system DLLs lie only in the 64-bit System32: a 32-bit program misses them.
  std::vector<std::wstring> rows = RowNames(host, RowKind::kManualExe);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ((std::vector<std::wstring>{L"KERNEL32.dll", L"USER32.dll", L"msvcrt.dll"}), rows);
  EXPECT_EQ(3, engine.GetSelectedCount(6));

  // With them in SysWOW64 nothing is missing.
  PutSystemDlls(L"C:\\Windows\\SysWOW64\\");
  FakeScanHost again;
  CDllScanner engine2(&again);
  engine2.SetManualExePath(kProgram);
  Scan(&engine2, &again);
  EXPECT_TRUE(again.RowsOf(RowKind::kManualExe).empty());
  EXPECT_EQ(0, engine2.manualDependencies.count);
}

TEST_F(ManualScanTest, ImportsListedAsOftenAsTheyAreImportedComponentFolderDoesNotCount) {
  const pefixture::PeImage img = pefixture::BuildPe(pefixture::kX64, {"twice.dll", "sxs.dll", "twice.dll"});
  machine_.WriteFile(kProgram, img.bytes);
  machine_.WriteFile(L"C:\\Windows\\WinSxS\\amd64_comp_1.0\\sxs.dll", "MZ");
  FakeScanHost host;
  CDllScanner engine(&host);
  engine.SetManualExePath(kProgram);
  Scan(&engine, &host);
  EXPECT_EQ((std::vector<std::wstring>{L"twice.dll", L"sxs.dll", L"twice.dll"}), RowNames(host, RowKind::kManualExe));
}

TEST_F(ManualScanTest, TargetsThatGiveNoImportsStillFinish) {
  const struct {
    const char* what;
    std::string bytes;  // empty: no file at all
  } cases[] = {
      {"missing file", ""},
      {"not a PE file", "hello"},
      {"ARM64 program", [] {
         pefixture::PeImage img = pefixture::BuildPe(pefixture::kX64, {"a.dll"});
         img.Put16(img.nt + 4, 0xAA64);
         return img.bytes;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteFileW(kProgram);
    if (!c.bytes.empty()) machine_.WriteFile(kProgram, c.bytes);
    FakeScanHost host;
    CDllScanner engine(&host);
    engine.manualExeIs64Bit = true;
    engine.SetManualExePath(kProgram);
    Scan(&engine, &host);
    EXPECT_TRUE(host.rows.empty());
    EXPECT_TRUE(engine.manualExeIs64Bit);  // left as it was
    EXPECT_EQ(WM_MANUAL_SCAN_FINISHED, host.posted.back().message);
    EXPECT_EQ(0u, host.posted.back().wParam);
  }
}

TEST_F(ManualScanTest, StopSuppressesTheFinishingMessageButTheScanIsDone) {
  const pefixture::PeImage img = pefixture::BuildPe(pefixture::kX86, {"a.dll", "b.dll", "c.dll"});
  machine_.WriteFile(kProgram, img.bytes);
  FakeScanHost host;
  CDllScanner engine(&host);
  engine.SetManualExePath(kProgram);
  host.beforeRow = [&] { engine.RequestStop(); };
  engine.StartScan(kScanManual);
  EXPECT_EQ(WAIT_OBJECT_0, platform::MsgWaitForThread(engine.scanThread, INFINITE));
  host.PumpPending();
  EXPECT_TRUE(engine.manualScanDone);
  for (const MSG& m : host.posted) EXPECT_NE(WM_MANUAL_SCAN_FINISHED, m.message);
  EXPECT_EQ(1u, host.rows.size());  // the row being built when the stop came; no later ones
}

// The main window waits for the flag after it starts a manual scan: a second scan starts with
// it cleared, so that wait lasts until that scan is done too.
TEST_F(ManualScanTest, EveryManualScanStartsNotDone) {
  const pefixture::PeImage img = pefixture::BuildPe(pefixture::kX86, {"a.dll"});
  machine_.WriteFile(kProgram, img.bytes);
  FakeScanHost host;
  CDllScanner engine(&host);
  engine.SetManualExePath(kProgram);
  Scan(&engine, &host);
  engine.StartScan(kScanManual);
  EXPECT_FALSE(engine.manualScanDone);  // the scan waits for this thread to tell it the sub-mode
  ASSERT_TRUE(host.PumpUntil(WM_MANUAL_SCAN_FINISHED));
  engine.ClearResults(99);
  EXPECT_TRUE(engine.manualScanDone);
}

// A manual scan that cannot learn its sub-mode (stopped, or the window gone) does nothing: it
// must not take the DLL sub-mode for the EXE one and free the dependencies whose rows the
// window still shows.
TEST_F(ManualScanTest, ScanThatCannotAskTheWindowKeepsTheDependencies) {
  const pefixture::PeImage img = pefixture::BuildPe(pefixture::kX86, {"a.dll"});
  machine_.WriteFile(kProgram, img.bytes);
  for (bool window_gone : {false, true}) {
    SCOPED_TRACE(window_gone);
    FakeScanHost host;
    host.manualSubMode = 1;
    CDllScanner engine(&host);
    engine.SetManualExePath(kProgram);
    engine.AddManualDependency(L"kept.dll");
    ASSERT_EQ(1, engine.manualDependencies.count);
    ManualItem* kept = engine.manualDependencies.first;
    engine.manualExeIs64Bit = true;
    if (window_gone) {
      host.DestroyWindowNow();
    } else {
      engine.RequestStop();
    }
    engine.ScanManualTarget();  // on this (the UI) thread: the request runs at once or not at all
    ASSERT_EQ(1, engine.manualDependencies.count);
    EXPECT_EQ(kept, engine.manualDependencies.first);
    EXPECT_EQ(kept, host.rows[0]->tag);
    EXPECT_TRUE(engine.manualExeIs64Bit);  // the x86 program was not read
    EXPECT_EQ(0, engine.manualDllItems.count);
    host.PumpPending();
    for (const MSG& m : host.posted) EXPECT_NE(WM_MANUAL_SCAN_FINISHED, m.message);
  }
}

TEST_F(ManualScanTest, DllSubModeListsTheSitesVersions) {
  testsupport::DllSitePeer site(machine_, R"({"dlls": {"foo.dll": {"files": [
    {"version": "1.0", "bitness": "32", "size": "1 KB"},
    {"version": "2.0", "bitness": "64", "size": "2 KB"}]}}})");
  FakeScanHost host;
  host.manualSubMode = 1;
  CDllScanner engine(&host);
  engine.manualTarget = L"FOO.dll";
  Scan(&engine, &host);
  EXPECT_EQ("/foo.dll.html", site.Targets().front());
  ASSERT_EQ(1, engine.manualDllItems.count);
  const ManualItem* item = engine.manualDllItems.first;
  EXPECT_EQ(1, item->subMode);
  EXPECT_EQ(L"FOO.dll", item->dllName);
  EXPECT_TRUE(item->candidatesFound);
  ASSERT_EQ(2, item->candidates.count);
  EXPECT_EQ((std::vector<std::wstring>{L"1.0", L"2.0"}), RowNames(host, RowKind::kManualDll));
  const auto rows = host.RowsOf(RowKind::kManualDll);
  EXPECT_EQ(item->candidates.first, rows[0]->tag);
  EXPECT_EQ(item->candidates.last, rows[1]->tag);
  EXPECT_EQ(1u, host.posted.back().wParam);

  // Nothing found: one item without candidates, no rows, still finished.
  FakeScanHost none;
  none.manualSubMode = 1;
  CDllScanner engine2(&none);
  engine2.manualTarget = L"absent.dll";
  Scan(&engine2, &none);
  ASSERT_EQ(1, engine2.manualDllItems.count);
  EXPECT_FALSE(engine2.manualDllItems.first->candidatesFound);
  EXPECT_TRUE(none.rows.empty());
}

// The scan's stop ends the DLL sub-mode's query of a site that never answers at once: the scan
// thread ends, with the one item and no finishing message.
TEST_F(ManualScanTest, StopEndsTheQueryOfASiteThatNeverAnswers) {
  testsupport::SilentDllSite site(machine_);
  ASSERT_TRUE(site.ok());
  FakeScanHost host;
  host.manualSubMode = 1;
  CDllScanner engine(&host);
  engine.manualTarget = L"foo.dll";
  engine.StartScan(kScanManual);
  ASSERT_EQ(WAIT_OBJECT_0, platform::MsgWaitUntil([&] { return site.Asked(); }, 30000));
  engine.RequestStop();
  const bool ended = platform::MsgWaitForThread(engine.scanThread, 10000) == WAIT_OBJECT_0;
  if (!ended) site.Stop();  // the site goes: the query ends, and the engine can be joined
  EXPECT_TRUE(ended) << "the query still waits for the site";
  EXPECT_EQ(WAIT_OBJECT_0, platform::MsgWaitForThread(engine.scanThread, INFINITE));
  host.PumpPending();
  EXPECT_TRUE(engine.manualScanDone);
  ASSERT_EQ(1, engine.manualDllItems.count);
  EXPECT_FALSE(engine.manualDllItems.first->candidatesFound);
  for (const MSG& m : host.posted) EXPECT_NE(WM_MANUAL_SCAN_FINISHED, m.message);
}

}  // namespace
