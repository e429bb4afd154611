// The manual repairs: one DLL chosen on the outside web source, or the checked missing
// dependencies of a program.
#include "core/app_identity.h"
#include "core/utils.h"
#include "engine/bare_name.h"
#include "engine/dll_scanner.h"
#include "engine/repair_job.h"
#include "platform/files/win_file.h"
#include "platform/text/format.h"
#include "platform/text/text.h"

namespace {

// One download with one retry, the stall watch started before each attempt.
bool DownloadWithRetry(CRepairJob& job, CCurlDownloader& downloader, CurlProgressRecord& record,
                       const std::wstring& url, const std::wstring& path) {
  const std::string narrow = text::FromWide(url, CP_ACP);
  job.ResetStallWatch();
  if (downloader.DownloadFile(narrow, path, &CRepairJob::CurlProgressCallback, &record)) return true;
  if (job.cancelFlag.load()) return false;
  job.ResetStallWatch();
  return downloader.DownloadFile(narrow, path, &CRepairJob::CurlProgressCallback, &record);
}

}  // namespace

void CRepairJob::RepairManual() {
  CCurlDownloader downloader(0);
  CurlProgressRecord record;
  record.owner = this;
  record.cancel = &cancelFlag;
  const std::wstring& app_data = AppInfo().AppDataFolder;

  if (singleDll) {
    const std::wstring& name = dllRecord.dllName;
    processedCount = kStageStart;
    PostProgress(30);
    processedCount = kStageDownload;
    const std::wstring package = FormatW(L"%s\\%s.zip", app_data, name);
    // A typed name that is not a bare file name never becomes a path.
    if (!IsBareFileName(name)) {
      Post(WM_DOWNLOAD_FAILURE, 0, kFailureDownload);
      return;
    }
    if (!DownloadWithRetry(*this, downloader, record, downloadUrl, package)) {
      dllRecord.ReportFailure(1);
      Post(WM_DOWNLOAD_FAILURE, 0, kFailureDownload);
      return;
    }
    processedCount = kStageUnpack;
    PostProgress(60);
    const std::wstring unpacked = UnzipToWorkFolder(package, name);
    if (unpacked.empty()) {
      Post(WM_DOWNLOAD_FAILURE, 0, kFailureUnzip);
      return;
    }
    DeleteFileW(package);
    const std::wstring target = FormatW(L"%s%s", dllRecord.targetFolder, name);
    if (InstallFileNoRedirect(unpacked, target)) {
      processedCount = kStageCopied;
      PostProgress(80);
      dllRecord.UploadToCdn(unpacked, dllVersion, dllBitness);
      PostProgress(100);
      DeleteFileW(unpacked);
      Post(WM_REPAIR_COMPLETE, 0, 0);
    } else {
      DeleteFileW(unpacked);
      Post(WM_DOWNLOAD_FAILURE, 0, kFailureCopy);
    }
    return;
  }

  if (!engine) return;
  for (ManualItem* item = engine->manualDependencies.first; item && !cancelFlag.load(); item = item->next) {
    if (!item->checked) continue;
    ++processedCount;
    if (!IsBareFileName(item->dllName)) continue;
    if (!item->candidatesFound) {
      item->candidatesFound = dllRecord.QueryWebSource(item->dllName, engine->manualExeIs64Bit ? 1 : 0,
                                                       &item->candidates);
    }
    if (!item->candidatesFound) continue;
    for (DllDownloadCandidate* c = item->candidates.first; c && !cancelFlag.load(); c = c->next) {
      if (!c->selected) continue;
      const std::wstring package = FormatW(L"%s\\%s.zip", app_data, item->dllName);
      if (!DownloadWithRetry(*this, downloader, record, c->downloadUrl, package)) continue;
      const std::wstring unpacked = UnzipToWorkFolder(package, item->dllName);
      if (unpacked.empty()) continue;
      DeleteFileW(package);
      // Only the library's own bytes in place count: a failed copy over a missing file or over
      // another version repaired nothing.
      if (InstallFileNoRedirect(unpacked, FormatW(L"%s%s", dllRecord.targetFolder, item->dllName))) {
        item->repaired = true;
        ++repairedCount;
      }
    }
  }
}
