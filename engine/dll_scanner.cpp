/*
 * Runs DLL scans on a worker thread and keeps their results for the main window. The scan thread
 * never touches the window directly. It asks through a hidden request window with SendMessage, so
 * rows are built on the UI thread while the scan thread waits. Progress goes out as heap messages
 * posted to the owner window, and WM_SCAN_FINISHED closes every scan but the manual one. Stopping
 * sets stopFlag and then waits while serving those requests. Any code that clears or replaces
 * results must join the thread first. The main window also opens repair dialogs through a factory
 * and tracks repair jobs by weak pointers.
 */
#include "engine/dll_scanner.h"

#include <memory>
#include <utility>

#include "core/app_identity.h"
#include "core/language.h"
#include "core/run_log.h"
#include "core/utils.h"
#include "engine/repair_job.h"
#include "engine/runtime_log.h"
#include "platform/files/win_file.h"
#include "platform/kernel/clock.h"
#include "platform/shell/special_folders.h"
#include "platform/text/format.h"
#include "platform/text/text.h"

namespace {

// The request window is created WS_POPUP with zero size and never shown; it only carries
// kMsgRunOnUiThread.
constexpr wchar_t kRequestWindowClass[] = L"RavendelScanRequests";
// Sent by the scan thread to the request window; lParam points to the call to run.
constexpr UINT kMsgRunOnUiThread = WM_APP + 1;
// Pop-up, visible, clip siblings and children, caption, system menu.
constexpr DWORD kRepairDialogStyle = 0x96C80000u;

// Any failure of the shell calls gives an empty path.
std::wstring ShellFolder(int csidl) {
  ItemIdList list;
  std::wstring path;
  if (SHGetSpecialFolderLocation(nullptr, csidl, &list) != S_OK || !list) return {};
  if (!SHGetPathFromIDListW(list.get(), &path)) return {};
  return path;
}

// Every occurrence is removed: "C:\Program Files (x86)" becomes "C:\Program Files".
std::wstring RemoveAll(std::wstring s, std::wstring_view what) {
  for (std::size_t pos; (pos = s.find(what)) != std::wstring::npos;) s.erase(pos, what.size());
  return s;
}

// PathRemoveFileSpecW: drops the last component and its backslash, keeping a drive's root.
std::wstring RemoveFileSpec(const std::wstring& path) {
  // Example: "C:\App\x.exe" gives "C:\App", "C:\x.exe" gives "C:\", and a name with no backslash
  // gives an empty string.
  std::size_t sep = path.find_last_of(L'\\');
  if (sep == std::wstring::npos) return {};
  if (sep == 2 && path.size() > 1 && path[1] == L':') return path.substr(0, 3);
  return path.substr(0, sep);
}

ATOM RegisterRequestWindowClass(WNDPROC proc) {
  WNDCLASSEXW wc;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = kRequestWindowClass;
  ATOM atom = RegisterClassExW(&wc);
  // An existing class counts as success (1), so a second scanner in the process still gets its
  // request window.
  return atom ? atom : (GetLastError() == ERROR_CLASS_ALREADY_EXISTS ? 1 : 0);
}

}  // namespace

CDllScanner::CDllScanner(IScanHost* owner_window) : owner(owner_window) {
  windowsFolder = ShellFolder(CSIDL_WINDOWS);
  // A 32-bit process on 64-bit Windows is told the x86 folder; the lists name the native one.
  programFilesFolder = RemoveAll(ShellFolder(CSIDL_PROGRAM_FILES), L" (x86)");
  // Without a request window CallOnUiThread refuses every request, so a scan runs but can add no
  // rows.
  if (RegisterRequestWindowClass(&CDllScanner::RequestWindowProc))
    requestWindow_ = CreateWindowExW(0, kRequestWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                     nullptr, nullptr, this);
}

CDllScanner::~CDllScanner() {
  // stopFlag makes pending requests refuse, and the wait serves them. Without it the scan thread
  // could block in SendMessage while this thread waits for it.
  if (scanThread.Valid()) {
    stopFlag = true;
    platform::MsgWaitForThread(scanThread, INFINITE);
    scanThread = platform::ThreadHandle();
  }
  delete repairDialog;
  repairDialog = nullptr;
  if (requestWindow_) DestroyWindow(requestWindow_);
}

// ---- requests from the scan thread to the UI thread ----

LRESULT CDllScanner::RequestWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // The constructor passes the scanner as the create parameter; storing it here makes it reachable
  // for every later message.
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return TRUE;
  }
  if (msg == kMsgRunOnUiThread) {
    auto* engine = reinterpret_cast<CDllScanner*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // A request that comes after a stop (a join is waiting) or once the main window is gone
    // must not make a row: nobody would own the item the row's tag points to.
    if (!engine || engine->stopFlag || !engine->OwnerWindowAlive()) return 0;
    (*reinterpret_cast<const std::function<void()>*>(lparam))();
    return 1;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

bool CDllScanner::CallOnUiThread(const std::function<void()>& call) {
  if (!requestWindow_) return false;
  // True only when the window procedure ran the call (returned 1); a refused request after a stop
  // gives false.
  return SendMessageW(requestWindow_, kMsgRunOnUiThread, 0, reinterpret_cast<LPARAM>(&call)) == 1;
}

ScanRow CDllScanner::RequestRow(const std::function<ScanRow(IScanHost*)>& build, void* tag) {
  ScanRow row = nullptr;
  // Both the row and its tag are set on the UI thread; the row stays null when the request is
  // refused.
  CallOnUiThread([&] {
    row = build(owner);
    if (row) owner->SetRowTag(row, tag);
  });
  return row;
}

HWND CDllScanner::OwnerWindow() const { return owner ? owner->GetHWND() : nullptr; }

bool CDllScanner::OwnerWindowAlive() const {
  HWND hwnd = OwnerWindow();
  return hwnd && IsWindow(hwnd);
}

// ---- operations of the main window ----

void CDllScanner::StopAndJoin() {
  if (!scanThread.Valid()) return;
  // A finished thread is only joined, so stopFlag stays as it was.
  if (scanThread.Running()) stopFlag = true;
  platform::MsgWaitForThread(scanThread, INFINITE);
  scanThread = platform::ThreadHandle();
}

void CDllScanner::StartScan(ScanCategory scan_mode) {
  if (!owner) return;
  // A previous scan is stopped and joined before the flags are reset. Otherwise the old thread
  // could see stopFlag false again and keep running beside the new one.
  if (scanThread.Valid()) {
    stopFlag = true;
    platform::MsgWaitForThread(scanThread, INFINITE);
    scanThread = platform::ThreadHandle();
  }
  mode = scan_mode;
  stopFlag = false;
  pauseFlag = false;
  // manualScanDone is reset only for a manual scan; the scan thread sets it when that scan ends.
  if (scan_mode == kScanManual) manualScanDone = false;
  try {
    scanThread = platform::ThreadHandle([this] { ScanThreadProc(this); });
  } catch (...) {
    // No thread could be had: the scan does not run, as when CreateThread fails.
  }
}

void CDllScanner::TrackRepairJob(const std::shared_ptr<CRepairJob>& job) {
  // Only a weak reference is kept; a job that ends drops out at the next IsRepairWorkerRunning.
  if (job) repairJobs_.push_back(job);
}

bool CDllScanner::IsRepairWorkerRunning() {
  // Expired entries are removed first, so the answer is whether any tracked job is still alive.
  std::erase_if(repairJobs_, [](const std::weak_ptr<CRepairJob>& job) { return job.expired(); });
  return !repairJobs_.empty();
}

bool CDllScanner::StopRepairWorkers(DWORD bound_ms) {
  // Cancellation is only requested. The loop below then polls without blocking until every job has
  // ended or bound_ms has passed, giving false on timeout.
  for (const auto& tracked : repairJobs_)
    if (std::shared_ptr<CRepairJob> job = tracked.lock()) job->cancelFlag = true;
  // Measured on the program's clock, serving the scan's row requests meanwhile.
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (platform::MsgWaitUntil([this] { return !IsRepairWorkerRunning(); }, 0) == WAIT_OBJECT_0) return true;
    if (GetTickCount64() - start >= bound_ms) return false;
    Sleep(10);
  }
}

void CDllScanner::StopScan() {
  stopFlag = true;
  if (!scanThread.Valid()) return;
  // Measured on the program's clock, serving the scan's row requests meanwhile.
  const ULONGLONG start = GetTickCount64();
  while (platform::MsgWaitForThread(scanThread, 0) != WAIT_OBJECT_0) {
    // On timeout scanThread stays valid and stopFlag stays true, so a later StopAndJoin, StartScan
    // or the destructor finishes the join.
    if (GetTickCount64() - start >= kStopScanWaitMs) return;
    Sleep(10);
  }
  scanThread = platform::ThreadHandle();
}

std::int32_t CDllScanner::GetProblemCount(ScanCategory category) const {
  switch (category) {
    case kScanRuntime:
    case kScanDirectX:
    case kScanSystem:
      // List categories count result items; event categories count records, which can exceed the
      // number of groups.
      return ResultsOf(category).count;
    case kScanCrashes:
      return crashRecordCount;
    case kScanSystemErrors:
      return systemErrorRecordCount;
    case kScanAll:
      return results[0].count + results[1].count + results[2].count + crashRecordCount +
             systemErrorRecordCount;
    default:
      return 0;
  }
}

// The items a scan checked: the entries of the lists and the event sources, as the scan's own
// closing report counts them. A repair lowers the record counts as it handles records, but the
// scan checked no fewer items for it, so the figure the window shows stays until the next scan.
std::int32_t CDllScanner::GetScannedCount(ScanCategory category) const {
  switch (category) {
    case kScanRuntime: return runtimeEntries.count;
    case kScanDirectX: return directxEntries.count;
    case kScanSystem: return systemEntries.count;
    case kScanCrashes: return crashGroups.count;
    case kScanSystemErrors: return systemErrorGroups.count;
    default:
      return runtimeEntries.count + directxEntries.count + systemEntries.count + crashGroups.count +
             systemErrorGroups.count;
  }
}

std::int32_t CDllScanner::GetSelectedCount(ScanCategory category) const {
  std::int32_t selected = 0;
  switch (category) {
    case kScanRuntime:
    case kScanDirectX:
    case kScanSystem:
      // Example for the event categories: two checked groups of 3 and 4 records select 7, however
      // many groups are unchecked.
      for (const ScanResultItem* item = ResultsOf(category).first; item; item = item->next)
        if (item->checked) ++selected;
      return selected;
    case kScanCrashes:
    case kScanSystemErrors:
      for (const ScanResultItem* item = ResultsOf(category).first; item; item = item->next)
        if (item->checked && item->group()) selected += item->group()->recordCount;
      return selected;
    case kScanAll:
      // kScanAll sums the five scan categories; manual items are not included.
      for (ScanCategory c = kScanRuntime; c <= kScanSystemErrors; ++c) selected += GetSelectedCount(c);
      return selected;
    case kScanManual:
      for (const ManualItem* item = manualDependencies.first; item; item = item->next)
        if (item->checked) ++selected;
      return selected;
    default:
      return 0;
  }
}

void CDllScanner::ClearResults(ScanCategory category) {
  // Joining first keeps the scan thread from adding items to a list being cleared. The manual list
  // is never touched here.
  StopAndJoin();
  for (ScanCategory c = kScanRuntime; c <= kScanSystemErrors; ++c) {
    if (category != kScanAll && category != c) continue;
    ResultsOf(c).Clear();
    if (c == kScanCrashes) crashRecordCount = 0;
    if (c == kScanSystemErrors) systemErrorRecordCount = 0;
  }
}

void CDllScanner::RemoveResult(ScanCategory category, ScanResultItem* item) {
  if (!item || category < kScanRuntime || category > kScanSystemErrors) return;
  // The group's records are subtracted before the item leaves the list, so the record count and
  // the list stay in step.
  if (category == kScanCrashes && item->group()) crashRecordCount -= item->group()->recordCount;
  if (category == kScanSystemErrors && item->group())
    systemErrorRecordCount -= item->group()->recordCount;
  ResultsOf(category).Remove(item, true);
}

void CDllScanner::SetEventGroupsChecked(ScanCategory category, bool checked) {
  if (category != kScanCrashes && category != kScanSystemErrors) return;
  for (ScanResultItem* item = ResultsOf(category).first; item; item = item->next)
    item->checked = checked;
}

void CDllScanner::SetManualExePath(const std::wstring& path) {
  // The same path in any case changes nothing, so an existing dependency list survives choosing
  // the same target again.
  if (!owner || text::EqualsNoCase(path, manualTarget)) return;
  manualTarget = path;
  owner->SetManualRepairPathText(path);
  // The folder keeps a trailing backslash: "C:\App\x.exe" gives "C:\App\".
  manualFolder = RemoveFileSpec(path) + L"\\";
  manualDependencies.Clear();
  owner->ClearManualList();
}

void CDllScanner::AddManualDependency(const std::wstring& dll_name) {
  if (!owner) return;
  ScanRow row = owner->AddManualExeItem(dll_name);
  // No item is made when the window did not add a row, so every manual item has a row and a tag
  // pointing back to it.
  if (!row) return;
  auto* item = new ManualItem;
  item->subMode = 0;
  item->dllName = dll_name;
  // A new dependency follows the current state of the check-all box.
  item->checked = owner->IsManualCheckAllChecked();
  item->row = row;
  manualDependencies.Append(item);
  owner->SetRowTag(row, item);
}

void CDllScanner::ShowRepairDialog(IRepairDialog* dialog) {
  if (!dialog) return;
  // The scanner owns the dialog from here: it is deleted when the modal loop ends or when Create
  // fails.
  repairDialog = dialog;
  if (dialog->Create(OwnerWindow(), kRepairDialogStyle, 0)) {
    dialog->CenterWindow();
    dialog->ShowModal();
  }
  delete repairDialog;
  repairDialog = nullptr;
}

void CDllScanner::OpenRepairForCategory(ScanCategory category) {
  if (!owner || !repairDialogFactory_) return;
  ShowRepairDialog(repairDialogFactory_->CreateCategoryRepair(this, category, false, manualFolder,
                                                              manualTarget));
}

void CDllScanner::OpenRepairForExe() { OpenRepairForCategory(kScanManual); }

void CDllScanner::OpenRepairForDll(DllDownloadCandidate* candidate) {
  if (!owner || !repairDialogFactory_ || !candidate) return;
  // n is the manual target text, used as the DLL's file name in all three checks.
  const std::wstring& w = windowsFolder;
  const std::wstring& n = manualTarget;
  const std::wstring data_folder = AppInfo().AppDataFolder + L"\\data\\";
  std::wstring folder;
  // A DLL that is already where it would go is not overwritten: the copy goes to the data
  // folder instead.
  if (FileExistsNoRedirect(w + L"\\WinSxS\\" + n)) {
    folder = data_folder;
  } else if (text::EqualsNoCase(candidate->bitness, L"32") && AppInfo().IsWow64) {
    // Example: a "32" candidate on WOW64 with no SysWOW64\foo.dll goes to "<Windows>\SysWOW64\".
    // If that file exists, it goes to the AppData data folder.
    folder = FileExistsNoRedirect(w + L"\\SysWOW64\\" + n) ? data_folder : w + L"\\SysWOW64\\";
  } else {
    folder = FileExistsNoRedirect(w + L"\\System32\\" + n) ? data_folder : w + L"\\System32\\";
  }
  manualFolder = folder;
  // The chosen folder is created in advance, since the data folder may not exist yet.
  SHCreateDirectoryExW(folder);
  ShowRepairDialog(repairDialogFactory_->CreateSingleDllRepair(
      kScanManual, folder, manualTarget, candidate->downloadUrl, candidate->version,
      candidate->bitness));
}

// ---- the scan thread ----

unsigned CDllScanner::ScanThreadProc(CDllScanner* engine) {
  LogInstalledVcRuntimes();
  // The mode is read once, so a later change to mode does not affect a running scan.
  const ScanCategory scan_mode = engine->mode;
  switch (scan_mode) {
    case kScanAll:
      for (ScanCategory c : {kScanRuntime, kScanDirectX, kScanSystem}) engine->ScanListCategory(c);
      for (ScanCategory c : {kScanCrashes, kScanSystemErrors}) engine->ScanEventCategory(c);
      break;
    case kScanRuntime:
    case kScanDirectX:
    case kScanSystem:
      engine->ScanListCategory(scan_mode);
      break;
    case kScanCrashes:
    case kScanSystemErrors:
      engine->ScanEventCategory(scan_mode);
      break;
    case kScanManual:
      engine->ScanManualTarget();
      engine->manualScanDone = true;
      break;
    default:
      break;
  }
  // The closing kScanAll report comes after all five categories and only if no stop came
  // meanwhile.
  if (scan_mode == kScanAll && !engine->stopFlag) {
    const std::int32_t scanned = engine->GetScannedCount(kScanAll);
    const std::int32_t found = engine->results[0].count + engine->results[1].count +
                               engine->results[2].count + engine->crashRecordCount +
                               engine->systemErrorRecordCount;
    engine->ReportProgress(kScanAll, scanned, scanned, found, L"", true, false);
  }
  if (scan_mode != kScanManual) {
    HWND hwnd = engine->OwnerWindow();
    // WM_SCAN_FINISHED is posted even after a stop. A manual scan sends none; the window learns of
    // its end through manualScanDone.
    if (hwnd) PostMessageW(hwnd, WM_SCAN_FINISHED, static_cast<WPARAM>(scan_mode), 0);
  }
  return 0;
}

const CDllScanner::ProgressTexts& CDllScanner::Texts() {
  // call_once loads the texts a single time even though ReportProgress runs on the scan thread.
  std::call_once(textsLoaded_, [this] {
    texts_.title1 = LoadLanguageString(L"ProgressTitle1", L"UI");
    texts_.title2 = LoadLanguageString(L"ProgressTitle2", L"UI");
    texts_.title3 = LoadLanguageString(L"ProgressTitle3", L"UI");
    texts_.total1 = LoadLanguageString(L"ProgressTotal1", L"UI");
    texts_.total2 = LoadLanguageString(L"ProgressTotal2", L"UI");
    texts_.total3 = LoadLanguageString(L"ProgressTotal3", L"UI");
    texts_.total4 = LoadLanguageString(L"ProgressTotal4", L"UI");
  });
  return texts_;
}

void CDllScanner::ReportProgress(ScanCategory category, std::int32_t current, std::int32_t total,
                                 std::int32_t found, const std::wstring& name, bool finished,
                                 bool enumerating) {
  HWND hwnd = OwnerWindow();
  if (!hwnd) return;
  // A stopped walk has not finished its category: the window must not count it as scanned.
  if (finished && stopFlag) return;
  const ProgressTexts& texts = Texts();
  // A walk restarting at 0 resets the throttle so its first message always goes out.
  if (current == 0) lastProgress_ = 0.0f;

  auto message = std::make_unique<ScanProgressMsg>();
  message->category = category;
  message->current = current;
  message->total = total;
  message->found = found;
  if (finished) {
    message->title = texts.title3;
    if (category == kScanCrashes || category == kScanSystemErrors)
      message->text = FormatW(texts.total2, found);
    else
      message->text = CheckedAndFoundText(texts.total3, total, found);
    message->perMille = 1000;
    message->finished = true;
  } else {
    float x = total != 0 ? static_cast<float>(current) / static_cast<float>(total) : 0.0f;
    x *= 1000.0f;
    message->perMille = static_cast<std::int32_t>(x);
    if (pauseFlag) {
      message->title = texts.title2;
      message->text = FormatW(texts.total2, found);
    } else {
      // Example: x = 12.5 stores 12.5 and posts 12. A later x = 12.9 truncates to 12, which is not
      // above 12.5, so nothing is posted. At x = 13.2 the value 13 passes, and 13.2 is stored.
      if (lastProgress_ != 0.0f && static_cast<float>(message->perMille) - lastProgress_ <= 0.0f)
        return;
      lastProgress_ = x;
      message->title = texts.title1;
      message->text = enumerating ? texts.total4 : FormatW(texts.total1, name);
    }
  }
  // The window takes the message only if the post succeeds; otherwise the unique_ptr frees it
  // here.
  if (PostMessageW(hwnd, WM_SCAN_PROGRESS, reinterpret_cast<WPARAM>(message.get()), 0))
    message.release();
}

bool CDllScanner::WaitWhilePaused() {
  while (pauseFlag && !stopFlag) Sleep(1);
  return !stopFlag;
}
