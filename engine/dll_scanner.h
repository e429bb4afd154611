// The scan engine: the lists a scan reads and produces, the scan thread, its progress reports and
// the openers of the repair dialog.
//
// One CDllScanner lives inside the main window (IScanHost). It runs one scan at a time on its
// scan thread and reports by posting messages to the host's window (scan_records.h). The scan
// thread never touches a control: when it needs a list row it asks the UI thread synchronously
// (a message sent to the engine's own hidden window, which the UI thread serves) and only then
// links its item. Every wait of the UI thread for the scan thread (StartScan, ClearResults,
// StopScan, the destructor) keeps serving those requests, so neither thread waits for the other
// at the same time. A request that arrives after a stop, or once the host's window is gone, gets
// no row.
//
// Threads: construct, destroy and call the operations on the UI thread (the thread whose
// message loop serves the host window); the Scan*, Load*, Collect* and Report* members run on
// the scan thread. While a scan runs only the scan thread changes the lists and maps; the UI
// thread reads the counts and single items' flags and walks the lists only when no scan runs.
// stopFlag, pauseFlag and manualScanDone are the only shared flags (atomic, no locks).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/dll_file_info.h"
#include "engine/list_file.h"
#include "engine/scan_host.h"
#include "engine/scan_records.h"
#include "platform/kernel/thread.h"
#include "platform/windows/window.h"

class CRepairJob;

class CDllScanner {
 public:
  // Reads the Windows and Program Files folders from the shell and makes the engine's request
  // window on the calling (UI) thread. A null owner gives an engine that starts nothing.
  explicit CDllScanner(IScanHost* owner);
  // Stops and joins a running scan (serving row requests meanwhile), deletes an open repair
  // dialog and frees every list.
  ~CDllScanner();
  CDllScanner(const CDllScanner&) = delete;
  CDllScanner& operator=(const CDllScanner&) = delete;

  // The peers the UI provides and, for tests, another source of the Net switch (unset: no
  // repair dialog opens, and the update checker's cd.dat switch is read).
  void SetRepairDialogFactory(IRepairDialogFactory* factory) { repairDialogFactory_ = factory; }
  void SetNetSwitchSource(INetSwitchSource* source) { netSwitchSource_ = source; }

  // ---- Operations of the main window (UI thread) ----

  // Asks a running scan to end and joins it, serving row requests meanwhile (a repair waits for
  // this before it walks the lists the scan thread changes).
  void WaitForScanEnd() { StopAndJoin(); }

  // Keeps a repair's job in view (as a weak reference): the dialog may give up its bounded
  // wait and go while the job's worker still runs and still changes the lists.
  void TrackRepairJob(const std::shared_ptr<CRepairJob>& job);
  // True while the worker of a tracked repair still holds its job after its dialog let it go
  // (or while the dialog is still open). A scan must not start then, nor results be cleared.
  bool IsRepairWorkerRunning();
  // Asks every tracked repair worker to stop (its cancel flag) and waits until none holds its
  // job any more or `bound_ms` of the program's clock have passed, serving row requests
  // meanwhile. True when none runs. The workers use this engine's lists: on false the engine
  // must stay until the process ends.
  bool StopRepairWorkers(DWORD bound_ms);
  // The bound the main window gives the repair workers when it goes (that of the repair
  // dialog's own wait for its worker).
  static constexpr DWORD kStopRepairWaitMs = 30000;

  // Stops and joins a running scan, then starts `scan_mode` with stop and pause cleared (mode 6
  // also clears manualScanDone). Nothing without an owner.
  void StartScan(ScanCategory scan_mode);
  // Asks the scan to end; the loops end at their next test.
  void RequestStop() { stopFlag = true; }
  // Shutdown: asks the scan to end and waits at most kStopScanWaitMs of the program's clock
  // for it (the handle is kept when the thread outlives the wait).
  void StopScan();
  static constexpr DWORD kStopScanWaitMs = 3000;

  // Categories 1-3: that result list's count; 4, 5: the record count; 0: all five; else 0.
  std::int32_t GetProblemCount(ScanCategory category) const;
  // Categories 1-3: that entry list's count; 4, 5: the record count; any other: all five.
  std::int32_t GetScannedCount(ScanCategory category) const;
  // Checked rows: 1-3 the checked items, 4-5 the records of the checked groups, 0 all five,
  // 6 the checked manual dependencies; else 0.
  std::int32_t GetSelectedCount(ScanCategory category) const;

  // Empties a category's result list (0 = all five); 4 and 5 also zero their record count.
  // Entries and groups stay. Stops and joins a running scan first.
  void ClearResults(ScanCategory category);
  // Unlinks and deletes one result item of category 1-5 (4, 5 drop the group's records from
  // the count). A null item or another category does nothing.
  void RemoveResult(ScanCategory category, ScanResultItem* item);
  // Checks or unchecks every result item of category 4 or 5.
  void SetEventGroupsChecked(ScanCategory category, bool checked);

  // Manual EXE sub-mode: takes a new program path (the same path in another letter case changes
  // nothing), shows it, and empties the dependency list.
  void SetManualExePath(const std::wstring& path);
  // Adds a dependency typed by hand, when the window gives it a row.
  void AddManualDependency(const std::wstring& dll_name);

  // Show the repair dialog modally over the main window and delete it afterwards.
  void OpenRepairForCategory(ScanCategory category);
  void OpenRepairForExe();
  // Chooses the target folder for the candidate (the data folder when the DLL already exists
  // where it would go), makes it, and opens the single-DLL repair.
  void OpenRepairForDll(DllDownloadCandidate* candidate);

  // ---- The scan thread ----

  static unsigned ScanThreadProc(CDllScanner* engine);

  // Posts WM_SCAN_PROGRESS (throttled to per-mille steps; paused and finished reports always).
  void ReportProgress(ScanCategory category, std::int32_t current, std::int32_t total,
                      std::int32_t found, const std::wstring& name, bool finished,
                      bool enumerating);

  // Categories 1-3: load the lists, test every entry, ask for rows of the missing ones.
  void ScanListCategory(ScanCategory category);
  // Adds the lower-case names of the DLL files in `folder` and below to sxsNames.
  void CollectDllNames(const std::wstring& folder);
  void CollectDllNamesRecursive(const std::wstring& folder);
  // The presence test of an entry (writes and returns `present`): a run-time package file
  // listed under a component folder of the side-by-side store is looked up in sxsNames, every
  // other entry on disk with the WOW64 redirection off.
  bool TestEntryPresence(ScanEntry* entry);

  // The list loaders (scan_list loading; each returns false at once when stopFlag is set).
  // Dx and system lists load once per run and say whether their list holds entries; the three
  // run-time lists say whether their file gave any text.
  bool LoadDxList();
  bool LoadSystemList();
  bool LoadDownlevelList();
  bool LoadNetList();
  bool LoadVcList();

  // Categories 4 and 5 (the event-log scan) and 6 (the manual scan).
  void ScanEventCategory(ScanCategory category);
  void ScanManualTarget();
  // Reads the handled-events file into handledEvents, empties the category's groups and reads
  // the error records of its log into them (event_scan_category.cpp). False when stopFlag is
  // set or the log cannot be opened.
  bool LoadEventLogErrors(ScanCategory category);
  // The imported DLL names of a PE file in import order; sets *is_64bit for x86 (false) and x64
  // (true) programs and leaves it otherwise (manual_scan_target.cpp).
  static std::vector<std::wstring> ReadPeImports(const std::wstring& path, bool* is_64bit);

  // Waits while the scan is paused; false (at once or when it comes) when a stop is asked, so
  // that a stop while paused ends the scan.
  bool WaitWhilePaused();

  // Runs `call` on the UI thread and waits for it. False, without running it, after a stop or
  // once the host's window is gone. Callable from the UI thread too (runs directly).
  bool CallOnUiThread(const std::function<void()>& call);
  // Has a row built on the UI thread by `build` and tagged with `tag`; null when the window
  // gave none or the request came after a stop or the window's end.
  ScanRow RequestRow(const std::function<ScanRow(IScanHost*)>& build, void* tag);

  // The result list of category 1-5.
  ResultItemList& ResultsOf(ScanCategory category) { return results[category - 1]; }
  const ResultItemList& ResultsOf(ScanCategory category) const { return results[category - 1]; }
  // The entry list of category 1-3.
  ScanEntryList& EntriesOf(ScanCategory category);

  // ---- State (see the class comment for who may touch what, when) ----

  IScanHost* owner = nullptr;
  IRepairDialog* repairDialog = nullptr;
  ScanEntryList runtimeEntries;    // category 1: downlevel, then net, then vc entries
  ScanEntryList directxEntries;    // category 2
  ScanEntryList systemEntries;     // category 3
  EventGroupList crashGroups;      // category 4, newest source first
  EventGroupList systemErrorGroups;  // category 5
  ScanCategory mode = 0;           // the mode of the running or last scan
  std::wstring windowsFolder;      // no trailing backslash
  std::wstring programFilesFolder; // the native one (" (x86)" removed)
  platform::ThreadHandle scanThread;
  std::atomic<bool> stopFlag{false};
  std::atomic<bool> pauseFlag{false};
  std::atomic<bool> manualScanDone{false};
  std::wstring manualFolder;       // the program's folder (trailing backslash), or a repair target
  std::wstring manualTarget;       // the program path, or the DLL name of the DLL sub-mode
  bool manualExeIs64Bit = false;
  ResultItemList results[5];       // categories 1-5, newest first
  CDllFileInfo dllInfo;            // the DLL sub-mode's queries of the outside web source
  ManualItemList manualDependencies;
  ManualItemList manualDllItems;
  std::map<std::wstring, bool> sxsNames;          // lower-case names found in the store
  std::map<std::uint32_t, bool> handledEvents;    // TimeWritten values already repaired
  std::int32_t crashRecordCount = 0;
  std::int32_t systemErrorRecordCount = 0;

 private:
  static LRESULT RequestWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  bool OwnerWindowAlive() const;
  HWND OwnerWindow() const;
  // Stops a running scan and joins it, serving row requests while it waits.
  void StopAndJoin();
  void ShowRepairDialog(IRepairDialog* dialog);
  void LoadList(ScanListKind kind, ScanEntryList* target, bool* gave_text);

  // The progress texts of the language in force, read at the first report.
  struct ProgressTexts {
    std::wstring title1, title2, title3, total1, total2, total3, total4;
  };
  const ProgressTexts& Texts();

  IRepairDialogFactory* repairDialogFactory_ = nullptr;
  std::vector<std::weak_ptr<CRepairJob>> repairJobs_;
  INetSwitchSource* netSwitchSource_ = nullptr;
  HWND requestWindow_ = nullptr;
  // The progress of the last posted running report (per mille, unrounded); only the scan
  // thread touches it.
  float lastProgress_ = 0.0f;
  std::once_flag textsLoaded_;
  ProgressTexts texts_;
};
