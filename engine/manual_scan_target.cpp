// Category 6, the manual scan: the missing imports of one program, or the versions of one DLL
// that the outside web source offers.
#include <memory>

#include "core/app_identity.h"
#include "engine/dll_scanner.h"
#include "engine/manual_scan.h"
#include "engine/pe_imports.h"
#include "engine/web_source.h"

std::vector<std::wstring> CDllScanner::ReadPeImports(const std::wstring& path, bool* is_64bit) {
  return pe::ImportsFromFile(path, is_64bit);
}

void CDllScanner::ScanManualTarget() {
  if (owner == nullptr) return;
  int sub_mode = 0;
  // No answer means a stop or no window: guessing the EXE sub-mode would free the dependencies
  // whose rows the window still shows, and nobody is left to take the finishing message.
  if (!CallOnUiThread([&] { sub_mode = owner->GetManualSubMode(); })) return;

  if (sub_mode == 1) {
    manualDllItems.Clear();
    auto item = std::make_unique<ManualItem>();
    item->subMode = 1;
    item->dllName = manualTarget;
    // The query CDllFileInfo::QueryWebSource makes, with the scan's stop: a stop ends it in the fetch
    // under way.
    item->candidatesFound = QueryDllWebSource(manualTarget, websource::kAnyBitness, &item->candidates, &stopFlag);
    if (item->candidatesFound) {
      for (DllDownloadCandidate* c = item->candidates.first; c; c = c->next) {
        RequestRow([c](IScanHost* host) { return host->AddManualDllItem(c); }, c);
      }
    }
    manualDllItems.Append(item.release());
  } else {
    manualDependencies.Clear();
    // A hostile program can make reading and listing long: a stop ends both promptly.
    const std::vector<std::wstring> names = pe::ImportsFromFile(manualTarget, &manualExeIs64Bit, &stopFlag);
    for (const std::wstring& name : names) {
      if (stopFlag) break;
      if (!IsImportMissing(name, manualFolder, windowsFolder, manualExeIs64Bit, AppInfo().IsWow64)) continue;
      auto item = std::make_unique<ManualItem>();
      item->dllName = name;
      ScanRow row = RequestRow(
          [&item, &name](IScanHost* host) {
            item->checked = host->IsManualCheckAllChecked();
            return host->AddManualExeItem(name);
          },
          item.get());
      if (row) {
        item->row = row;
        manualDependencies.Append(item.release());
      }
    }
  }
  if (!stopFlag) PostMessageW(OwnerWindow(), WM_MANUAL_SCAN_FINISHED, static_cast<WPARAM>(sub_mode), 0);
}
