// The scan of categories 1-3 (run-time libraries, DirectX, system files): the list loaders, the
// side-by-side store walk, the presence test and the entry walk.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/app_identity.h"
#include "core/run_log.h"
#include "core/update.h"
#include "core/utils.h"
#include "engine/dll_scanner.h"
#include "engine/list_file.h"
#include "platform/files/folder_list.h"
#include "platform/files/win_file.h"
#include "platform/kernel/clock.h"
#include "platform/text/text.h"

namespace {

bool StartsWithDot(const std::wstring& name) { return !name.empty() && name[0] == L'.'; }

// PathFindFileNameW: the part after the last separator.
std::wstring FileNamePart(const std::wstring& path) {
  std::size_t sep = path.find_last_of(L"\\/");
  return sep == std::wstring::npos ? path : path.substr(sep + 1);
}

// One pass over a folder's items; `visit` sees every item (name and attributes, the attributes
// as find-first / find-next give them for a folder, 0 for a file) until it returns false. The
// walks need no sizes or times, so the folder is listed by name.
template <typename Visit>
void ForEachItem(const std::wstring& folder, Visit visit) {
  std::vector<platform::FolderEntry> items;
  if (!platform::ListFolder(folder, L"*.*", &items)) return;
  for (const auto& item : items)
    if (!visit(item)) break;
}

// Keeps a file name of the store when ".dll" occurs in it anywhere but at its start (resource
// names such as x.dll.mui count too).
void AddDllName(std::map<std::wstring, bool>* names, const std::wstring& file_name) {
  std::wstring name = text::ToLower(file_name);
  std::size_t dll = name.find(L".dll");
  if (dll != std::wstring::npos && dll != 0) (*names)[name] = true;
}

}  // namespace

ScanEntryList& CDllScanner::EntriesOf(ScanCategory category) {
  if (category == kScanDirectX) return directxEntries;
  if (category == kScanSystem) return systemEntries;
  return runtimeEntries;
}

// ---- list loading ----

void CDllScanner::LoadList(ScanListKind kind, ScanEntryList* target, bool* gave_text) {
  const std::wstring path = AppInfo().DataFolder + ListFileName(kind, IsWow64());
  std::string text = ReadListFile(path);
  *gave_text = !text.empty();
  if (text.empty()) return;
  ListRules rules;
  rules.windowsFolder = windowsFolder;
  rules.programFilesFolder = programFilesFolder;
  rules.osName = AppInfo().OsName;
  if (kind == ScanListKind::kNet)
    rules.netSwitch = netSwitchSource_ ? netSwitchSource_->GetNetSwitch() : TheUpdate().GetNetSwitch();
  AppendListEntries(kind, text, rules, &stopFlag, target);
}

bool CDllScanner::LoadDxList() {
  if (stopFlag) return false;
  if (directxEntries.count > 0) return true;
  bool gave_text = false;
  LoadList(ScanListKind::kDx, &directxEntries, &gave_text);
  return directxEntries.count > 0;
}

bool CDllScanner::LoadSystemList() {
  if (stopFlag) return false;
  if (systemEntries.count > 0) return true;
  ScanListKind kind;
  if (!SystemListForOs(AppInfo().OsName, &kind)) return false;
  bool gave_text = false;
  LoadList(kind, &systemEntries, &gave_text);
  return systemEntries.count > 0;
}

bool CDllScanner::LoadDownlevelList() {
  if (stopFlag) return false;
  bool gave_text = false;
  LoadList(ScanListKind::kDownlevel, &runtimeEntries, &gave_text);
  return gave_text;
}

bool CDllScanner::LoadNetList() {
  if (stopFlag) return false;
  bool gave_text = false;
  LoadList(ScanListKind::kNet, &runtimeEntries, &gave_text);
  return gave_text;
}

bool CDllScanner::LoadVcList() {
  if (stopFlag) return false;
  bool gave_text = false;
  LoadList(ScanListKind::kVc, &runtimeEntries, &gave_text);
  return gave_text;
}

// ---- the side-by-side store ----

void CDllScanner::CollectDllNames(const std::wstring& folder) {
  std::int32_t total = 0;
  ForEachItem(folder, [&](const platform::FolderEntry& item) {
    if (!StartsWithDot(item.name)) ++total;
    return true;
  });
  ReportProgress(kScanRuntime, 0, total, 0, L"", false, true);
  std::int32_t handled = 0;
  ForEachItem(folder, [&](const platform::FolderEntry& item) {
    if (stopFlag || !WaitWhilePaused()) return false;
    if (StartsWithDot(item.name)) return true;
    ReportProgress(kScanRuntime, handled++, total, 0, L"", false, true);
    if (item.attributes == FILE_ATTRIBUTE_DIRECTORY) {
      CollectDllNamesRecursive(folder + L"\\" + item.name);
    } else {
      AddDllName(&sxsNames, item.name);
    }
    return true;
  });
}

void CDllScanner::CollectDllNamesRecursive(const std::wstring& folder) {
  ForEachItem(folder, [&](const platform::FolderEntry& item) {
    if (StartsWithDot(item.name)) return true;
    // Only a plain folder is entered: one with any other attribute bit (a not-indexed
    // component folder, a reparse point) counts as a name.
    if (item.attributes == FILE_ATTRIBUTE_DIRECTORY) {
      CollectDllNamesRecursive(folder + L"\\" + item.name);
    } else {
      AddDllName(&sxsNames, item.name);
    }
    return true;
  });
}

bool CDllScanner::TestEntryPresence(ScanEntry* entry) {
  std::size_t store = entry->vcPackage ? entry->folder.find(L"Windows\\WinSxS") : std::wstring::npos;
  if (store != std::wstring::npos && store != 0) {
    auto it = sxsNames.find(text::ToLower(FileNamePart(entry->fullPath)));
    entry->present = it != sxsNames.end() && it->second;
  } else {
    entry->present = FileExistsNoRedirect(entry->fullPath);
  }
  return entry->present;
}

// ---- the category walk ----

void CDllScanner::ScanListCategory(ScanCategory category) {
  ReportProgress(category, 0, 0, 0, L"", false, false);
  if (category == kScanRuntime) {
    CollectDllNames(windowsFolder + L"\\WinSxS");
    if (!stopFlag && runtimeEntries.count == 0) {
      LoadDownlevelList();
      LoadNetList();
      LoadVcList();
    }
  } else if (category == kScanDirectX) {
    LoadDxList();
  } else if (category == kScanSystem) {
    LoadSystemList();
  }
  ReportProgress(category, 0, 0, 0, L"", false, false);

  ScanEntryList& entries = EntriesOf(category);
  ResultItemList& found = ResultsOf(category);
  std::int32_t walked = 0;
  for (ScanEntry* entry = entries.first; entry;) {
    if (stopFlag) return;
    Sleep(1);
    if (pauseFlag) continue;  // holds the walk on this entry; the stop test comes first again
    ReportProgress(category, walked + 1, entries.count, found.count, entry->name, false, false);
    if (!TestEntryPresence(entry)) {
      auto item = std::make_unique<ScanResultItem>();
      item->category = category;
      item->subject = entry;
      ScanRow row = RequestRow(
          [entry, category](IScanHost* host) { return host->AddRepairFileItem(entry, category); },
          item.get());
      if (row) {
        item->row = row;
        found.PushFront(item.release());
        if (category == kScanRuntime && entry->vcPackage)
          WriteLog(L"[%s]", text::ToLower(FileNamePart(entry->fullPath)));
      }
    }
    ++walked;
    entry = entry->next;
  }
  ReportProgress(category, walked, entries.count, found.count, L"", true, false);
}
