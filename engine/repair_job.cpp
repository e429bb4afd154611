/*
 * Carries out one repair run on a worker thread and posts its progress and completion to the job's
 * window. RepairThreadProc picks a manual repair, one category, or every category in order. The
 * job serves as the object-store callback, where OnProgress turns byte counts into a percentage
 * and returns 1 once cancelFlag is set. It is also the libcurl progress callback, reached through
 * a CurlProgressRecord. There it aborts on cancel or when no bytes arrive for longer than
 * kStallLimitMs, and it tracks that through lastReceived and stallTick, which ResetStallWatch
 * clears before each curl download.
 */
#include "engine/repair_job.h"

#include <curl/curl.h>

#include "core/language.h"
#include "engine/bare_name.h"
#include "engine/dll_scanner.h"
#include "platform/kernel/clock.h"
#include "platform/text/format.h"
#include "platform/text/text.h"

CRepairJob::CRepairJob(CDllScanner* engine_in, ScanCategory mode, int single_dll, const std::wstring& folder,
                       const std::wstring& name)
    : engine(engine_in), repairMode(mode), singleDll(single_dll) {
  dllRecord.dllName = name;
  dllRecord.SetTargetFolder(folder);
}

// Builds a job without a scanner engine, so SelectedCount is 0. singleDll is set to 1.
CRepairJob::CRepairJob(ScanCategory mode, const std::wstring& target_folder, const std::wstring& dll_name,
                       const std::wstring& download_url, const std::wstring& version, const std::wstring& bitness)
    : repairMode(mode), singleDll(1), downloadUrl(download_url), dllVersion(version), dllBitness(bitness) {
  dllRecord.dllName = dll_name;
  dllRecord.SetTargetFolder(target_folder);
}

// The shared_ptr keeps the job alive for the whole thread. WM_REPAIR_COMPLETE is posted after
// every requested category has run.
unsigned CRepairJob::RepairThreadProc(std::shared_ptr<CRepairJob> job) {
  if (!job) return 0;
  if (job->repairMode == kScanManual) {
    job->RepairManual();
  } else if (job->repairMode == kScanAll) {
    // For kScanAll, each category from kScanRuntime through kScanSystemErrors is repaired in turn.
    for (ScanCategory c = kScanRuntime; c <= kScanSystemErrors; ++c) job->RepairCategory(c);
  } else {
    job->RepairCategory(job->repairMode);
  }
  job->Post(WM_REPAIR_COMPLETE, 0, 0);
  return 0;
}

// The object-store client ignores these results.
int CRepairJob::OnStatus(std::int32_t, DWORD) { return 0; }
int CRepairJob::OnFileSize(const std::wstring&, std::uint32_t, DWORD) { return 0; }
int CRepairJob::OnFinished(DWORD) { return 0; }

int CRepairJob::OnProgress(const void*, std::uint32_t, std::uint32_t received, std::uint32_t total, DWORD) {
  // Returning 1 makes the store client stop this transfer.
  if (cancelFlag.load()) return 1;
  PostProgress(ObjectStorePercent(received, total));
  return 0;
}

// Example: 1 of 3 bytes gives 33.33, which rounds to 33, and 2 of 3 gives 67. A total of 0,
// meaning an empty object, counts as done.
std::uint32_t CRepairJob::ObjectStorePercent(std::uint32_t received, std::uint32_t total) {
  if (total == 0) return 100;
  const float ratio = static_cast<float>(received) * 100.0f / static_cast<float>(total);
  return static_cast<std::uint32_t>(static_cast<double>(ratio) + 0.5);
}

// A nonzero return makes libcurl abort the transfer. The transfer is paused first.
int CRepairJob::CurlProgressCallback(void* record_in, double dltotal, double dlnow, double, double) {
  auto* record = static_cast<CurlProgressRecord*>(record_in);
  if (!record) return 0;
  auto* job = static_cast<CRepairJob*>(record->owner);
  auto pause = [record] {
    if (record->transfer) curl_easy_pause(static_cast<CURL*>(record->transfer), CURLPAUSE_ALL);
  };
  if (record->cancel && record->cancel->load()) {
    pause();
    return 1;
  }
  // When the total is unknown (0), neither the stall check nor a progress report happens.
  if (!job || !(dltotal > 0.0)) return 0;
  const auto received = static_cast<std::uint64_t>(dlnow);
  if (received == job->lastReceived) {
    // Unsigned subtraction keeps the elapsed time right even when the tick count wraps.
    if (static_cast<DWORD>(GetTickCount() - job->stallTick) > kStallLimitMs) {
      pause();
      return 1;
    }
  } else {
    job->lastReceived = received;
    job->stallTick = GetTickCount();
  }
  // Example: 512 of 1024 bytes gives 50.
  job->PostProgress(static_cast<std::uint32_t>(dlnow * 100.0 / dltotal + 0.5));
  return 0;
}

void CRepairJob::PostProgress(std::uint32_t percent) const { Post(WM_REPAIR_PROGRESS, percent, 0); }

void CRepairJob::Post(UINT message, WPARAM wparam, LPARAM lparam) const {
  // Without a window, nothing is posted.
  if (HWND window = Window()) PostMessageW(window, message, wparam, lparam);
}

void CRepairJob::ResetStallWatch() {
  stallTick = GetTickCount();
  // Setting this to 0 means the first bytes received restart the stall timer instead of being
  // taken as no change.
  lastReceived = 0;
}

std::int32_t CRepairJob::SelectedCount() const { return engine ? engine->GetSelectedCount(repairMode) : 0; }

std::wstring CRepairJob::ProgressText() const {
  if (IsSingleDll()) return FormatW(LoadLanguageString(L"RepairProgressTotal2", L"UI"), processedCount.load(), 5);
  return FormatW(LoadLanguageString(L"RepairProgressTotal", L"UI"), SelectedCount(), processedCount.load());
}

std::wstring CRepairJob::CompleteText() const {
  if (IsSingleDll()) return LoadLanguageString(L"RepairComplete2", L"UI");
  const std::int32_t repaired = repairedCount.load();
  // The second number is the count not repaired, worked out as selected minus repaired.
  return FormatW(LoadLanguageString(L"RepairComplete", L"UI"), repaired, SelectedCount() - repaired);
}

std::wstring RepairFileName(const ScanEntry& entry) {
  // Installer entries are fetched as "<name>.exe", and all other entries by their plain name.
  return entry.vcPackage || entry.dotNet ? entry.name + L".exe" : entry.name;
}

// Example: with the root "C:\Windows\System32", the path "C:\Windows\System32\drivers\x.dll"
// passes when "drivers" and "x.dll" are both bare names. "C:\Windows\System32x\y.dll" fails
// because the character after the root is not a backslash.
bool IsAllowedRepairTarget(const std::wstring& full_path, const std::vector<std::wstring>& roots) {
  for (const auto& root : roots) {
    // Skips empty roots, and paths with nothing after "root\". The root prefix is compared without
    // regard to case.
    if (root.empty() || full_path.size() <= root.size() + 1) continue;
    if (!text::EqualsNoCase(std::wstring_view(full_path).substr(0, root.size()), root)) continue;
    if (full_path[root.size()] != L'\\') continue;
    // Every component below the root must be a plain name (so the path cannot climb out).
    std::wstring_view rest = std::wstring_view(full_path).substr(root.size() + 1);
    bool ok = true;
    while (ok) {
      const auto slash = rest.find(L'\\');
      const std::wstring_view part = rest.substr(0, slash);
      ok = IsBareFileName(part);
      if (slash == std::wstring_view::npos) break;
      rest = rest.substr(slash + 1);
    }
    if (ok) return true;
  }
  return false;
}
