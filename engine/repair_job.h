// The repair behind the repair progress dialog: its worker, its counters and flags, and the two
// progress callbacks that turn download progress into progress messages.
//
// The dialog (CDownloadFileDlg, a window of the user interface) owns a CRepairJob through a
// shared pointer and the worker thread holds another, so whatever the worker and the callbacks
// use — counters, cancel flag, download record, stall watch — stays valid until the thread has
// really ended, also when the dialog gives up its bounded wait and is deleted. The worker talks
// to the dialog only by posting messages to Window(); once that window is gone the posts fail
// and are dropped. The job also holds the configuration and the other startup objects for the
// program's end (StartupObjectsHold): a worker the main window gave up on, inside an installer's
// unbounded wait, still finds them when that installer returns; a cancelled walk then stops
// before its next row, record or category.
//
// Threads: the worker runs RepairThreadProc and, inside its downloads, OnProgress and
// CurlProgressCallback. The UI thread sets cancelFlag and reads the two counters while it
// handles the progress messages; those three are atomic. stallTick and lastReceived belong to
// the worker alone. The engine's lists are used without locks: the dialog is modal over the
// main window, so no scan runs beside a repair.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/curl_downloader.h"
#include "core/startup_objects.h"
#include "engine/dll_file_info.h"
#include "engine/r2_client.h"
#include "engine/scan_records.h"
#include "platform/windows/window.h"

class CDllScanner;

// Messages of the repair (WM_USER-based, fixed).
constexpr UINT WM_REPAIR_PROGRESS = 1025;   // to the dialog: wParam percent of the download (or stage)
constexpr UINT WM_REPAIR_COMPLETE = 1026;   // to the dialog: the repair has ended
constexpr UINT WM_DOWNLOAD_FAILURE = 1027;  // to the dialog: lParam one of the kFailure* values
constexpr UINT WM_REPAIR_FINISHED = 1036;   // dialog to the main window: wParam the repair mode

// lParam of WM_DOWNLOAD_FAILURE (the single-DLL repair).
constexpr LPARAM kFailureDownload = 1;
constexpr LPARAM kFailureUnzip = 2;
constexpr LPARAM kFailureCopy = 3;

// Single-DLL stages, shown as "stage of 5".
constexpr std::int32_t kStageStart = 0;
constexpr std::int32_t kStageDownload = 2;
constexpr std::int32_t kStageUnpack = 3;
constexpr std::int32_t kStageCopied = 4;

// How the repair of one list entry ended.
enum class EntryRepair {
  kCancelled,    // stopped for the cancel flag: nothing installed or counted, row not marked
  kNotRepaired,  // an attempt that installed nothing (row marked handled)
  kRepaired,     // installed (repairedCount and `present` already updated)
};

class CRepairJob : public IR2DownloadCallBack {
 public:
  // A category repair (modes 0-5) or the repair of a program's missing dependencies (6);
  // `folder` and `name` are the engine's manual folder and target (empty for a category).
  CRepairJob(CDllScanner* engine, ScanCategory mode, int single_dll, const std::wstring& folder,
             const std::wstring& name);
  // The repair of one DLL version chosen in the manual DLL mode (single-DLL flag 1).
  CRepairJob(ScanCategory mode, const std::wstring& target_folder, const std::wstring& dll_name,
             const std::wstring& download_url, const std::wstring& version, const std::wstring& bitness);
  ~CRepairJob() override = default;
  CRepairJob(const CRepairJob&) = delete;
  CRepairJob& operator=(const CRepairJob&) = delete;

  // The window the messages go to (the dialog's); set before the worker starts.
  void SetWindow(HWND window) { window_.store(window); }
  HWND Window() const { return window_.load(); }
  bool IsSingleDll() const { return repairMode == kScanManual && singleDll == 1; }

  // The worker: mode 6 the manual repairs, 0 the categories 1-5 in order, any other mode that
  // category; then WM_REPAIR_COMPLETE. A null job returns at once.
  static unsigned RepairThreadProc(std::shared_ptr<CRepairJob> job);

  // The category repair (category_repair.cpp): re-tests the checked rows of one category and
  // installs what is still missing. Nothing without an engine or once cancelled.
  void RepairCategory(ScanCategory category);
  // The manual repairs (manual_repair.cpp): the single DLL, or the checked dependencies.
  void RepairManual();

  // One absent list entry: the package from the object store (or the bare file from the CDN
  // store, with one retry), then the installer run or the copy to the entry's full path. An
  // entry whose file name is not a bare name or whose full path lies outside `allowed_roots`
  // (folders without trailing backslash) is not attempted (kNotRepaired).
  EntryRepair RepairEntry(ScanEntry* entry, CR2Client& store, CCurlDownloader& downloader,
                          CurlProgressRecord& record, const std::vector<std::wstring>& allowed_roots);

  // IR2DownloadCallBack: OnProgress posts the percent (1 stops the transfer once cancelled);
  // the others do nothing.
  int OnStatus(std::int32_t status, DWORD context) override;
  int OnFileSize(const std::wstring& key, std::uint32_t size, DWORD context) override;
  int OnProgress(const void* data, std::uint32_t length, std::uint32_t received, std::uint32_t total,
                 DWORD context) override;
  int OnFinished(DWORD context) override;

  // The progress callback of every libcurl repair download; `record` is a CurlProgressRecord
  // whose owner is the job. Cancel pauses and aborts; a transfer whose announced size has not
  // grown for more than 20000 ms of GetTickCount is paused and aborted; otherwise the percent
  // is posted. An unknown size (0) posts nothing and is never aborted for stalling.
  static int CurlProgressCallback(void* record, double dltotal, double dlnow, double ultotal, double ulnow);

  // The percent of an object-store download as the dialog shows it (single-precision ratio,
  // rounded): 1 MiB of 3 MiB is 33, 199 of 200 bytes 100. An object announced as 0 bytes is
  // complete: 100.
  static std::uint32_t ObjectStorePercent(std::uint32_t received, std::uint32_t total);

  // Posts WM_REPAIR_PROGRESS (percent) to the window.
  void PostProgress(std::uint32_t percent) const;
  void Post(UINT message, WPARAM wparam, LPARAM lparam) const;

  // Starts the stall watch of a libcurl download (before every attempt).
  void ResetStallWatch();

  // The dialog's texts (section "UI" of the language file): while it runs, "RepairProgressTotal"
  // with the selected and the processed count ("RepairProgressTotal2" with the stage and 5 in
  // the single-DLL repair); at the end "RepairComplete" with the repaired count and the
  // selected count minus it ("RepairComplete2" in the single-DLL repair).
  std::wstring ProgressText() const;
  std::wstring CompleteText() const;
  // The engine's selected count of the repair's mode (0 without an engine).
  std::int32_t SelectedCount() const;

  CDllScanner* engine = nullptr;      // null for the single-DLL repair
  ScanCategory repairMode = 0;
  int singleDll = 0;
  std::atomic<bool> cancelFlag{false};
  std::atomic<std::int32_t> processedCount{0};  // the single-DLL repair's stage instead
  std::atomic<std::int32_t> repairedCount{0};
  CDllFileInfo dllRecord;
  std::wstring downloadUrl;  // single-DLL repair: the chosen candidate
  std::wstring dllVersion;
  std::wstring dllBitness;
  DWORD stallTick = 0;           // GetTickCount at the last change of the received count
  std::uint64_t lastReceived = 0;

 private:
  std::atomic<HWND> window_{nullptr};
  StartupObjectsHold startupObjects_;
};

// The stall limit of a libcurl repair download.
constexpr DWORD kStallLimitMs = 20000;

// The name of the file an entry installs: the display name plus ".exe" for an installer
// package (vc and net lists), the name itself for a plain DLL.
std::wstring RepairFileName(const ScanEntry& entry);

// Whether `full_path` is a path the repair may write: below one of `roots` (no case), no empty,
// "." or ".." component, and a bare file name at its end.
bool IsAllowedRepairTarget(const std::wstring& full_path, const std::vector<std::wstring>& roots);
