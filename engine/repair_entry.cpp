// The repair of one absent list entry, shared by every category (category_repair.cpp).
#include "core/app_identity.h"
#include "core/utils.h"
#include "engine/bare_name.h"
#include "engine/installer.h"
#include "engine/repair_job.h"
#include "platform/files/win_file.h"
#include "platform/text/format.h"

EntryRepair CRepairJob::RepairEntry(ScanEntry* entry, CR2Client& store, CCurlDownloader& downloader,
                                    CurlProgressRecord& record, const std::vector<std::wstring>& allowed_roots) {
  const std::wstring file_name = RepairFileName(*entry);
  // List entries come from downloaded files: their names must stay names and their paths
  // inside the system's own folders, and an empty entry has nothing to fetch.
  if (!IsBareFileName(file_name) || entry->downloadKey.empty() ||
      !IsAllowedRepairTarget(entry->fullPath, allowed_roots)) {
    return EntryRepair::kNotRepaired;
  }
  const std::wstring& app_data = AppInfo().AppDataFolder;
  const std::wstring package = FormatW(L"%s\\%s.zip", app_data, file_name);
  DeleteFileW(package);

  std::wstring install;
  bool done = false;
  if (store.DownloadFile(entry->downloadKey + L".zip", package) == S_OK) {
    // A package without the file is not retried elsewhere: it stays for a look afterwards.
    install = UnzipToWorkFolder(package, file_name);
    if (!install.empty()) {
      DeleteFileW(package);
      done = true;
    }
  } else if (!cancelFlag.load()) {
    install = FormatW(L"%s\\%s", app_data, file_name);
    const std::string url = dllRecord.MakeCdnUrl(entry->downloadKey);
    ResetStallWatch();
    done = downloader.DownloadFile(url, install, &CRepairJob::CurlProgressCallback, &record);
    if (!done && !cancelFlag.load()) {
      ResetStallWatch();
      done = downloader.DownloadFile(url, install, &CRepairJob::CurlProgressCallback, &record);
    }
  }
  if (cancelFlag.load()) return EntryRepair::kCancelled;
  if (!done) return EntryRepair::kNotRepaired;

  if (entry->vcPackage || entry->dotNet) {
    if (RunVerifiedInstaller(install, entry->arguments) != InstallerRun::kRan) return EntryRepair::kNotRepaired;
  } else if (!InstallFileNoRedirect(install, entry->fullPath)) {
    return EntryRepair::kNotRepaired;
  }
  ++repairedCount;
  entry->present = true;
  return EntryRepair::kRepaired;
}
