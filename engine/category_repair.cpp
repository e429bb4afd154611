// The category repair: the checked rows of one scan category, re-tested and repaired.
#include "core/app_config.h"
#include "engine/dll_scanner.h"
#include "engine/handled_events.h"
#include "engine/repair_job.h"

// Each checked row, or each event record with an entry, adds to processedCount. An entry that
// already tests present counts as repaired without calling RepairEntry.
void CRepairJob::RepairCategory(ScanCategory category) {
  // A cancelled repair of all ends before the next category touches the configuration.
  if (!engine || cancelFlag.load()) return;
  // One downloader, one store client and one progress record serve every RepairEntry call of this
  // category; the record carries this job and its cancel flag.
  CCurlDownloader downloader(0);
  CR2Client store(this, 0);
  const ObjectStoreSettings settings = AppConfig().GetObjectStoreSettings();
  store.SetConfig(settings.StoreAccountId, settings.StoreAccessKey, settings.StoreSecretKey, settings.StoreBucket);
  CurlProgressRecord record;
  record.owner = this;
  record.cancel = &cancelFlag;

  std::vector<std::wstring> roots;
  for (const std::wstring& root : {engine->windowsFolder, engine->programFilesFolder}) {
    if (!root.empty()) roots.push_back(root);
  }
  // For example, "C:\Program Files" also adds "C:\Program Files (x86)" as a root.
  if (!engine->programFilesFolder.empty()) roots.push_back(engine->programFilesFolder + L" (x86)");

  if (category >= kScanRuntime && category <= kScanSystem) {
    for (ScanResultItem* row = engine->ResultsOf(category).first; row && !cancelFlag.load(); row = row->next) {
      if (!row->subject || !row->checked) continue;
      ++processedCount;
      ScanEntry* entry = row->entry();
      if (engine->TestEntryPresence(entry)) {
        ++repairedCount;
        continue;
      }
      // A failed repair still marks the row handled; only a cancelled one leaves it unmarked.
      if (RepairEntry(entry, store, downloader, record, roots) != EntryRepair::kCancelled) row->handled = true;
    }
  } else if (category == kScanCrashes || category == kScanSystemErrors) {
    // The times of records found present are appended to the handled-events file, when that file
    // opened.
    HandledEventsFile::Appender handled(HandledEventsFile::Locate());
    for (ScanResultItem* row = engine->ResultsOf(category).first; row && !cancelFlag.load(); row = row->next) {
      if (!row->subject || !row->checked) continue;
      EventGroup* group = row->group();
      for (EventErrorRecord* rec = group->newest; rec && !cancelFlag.load(); rec = rec->older) {
        if (!rec->entry) continue;
        ++processedCount;
        bool present = engine->TestEntryPresence(rec->entry);
        if (present) {
          ++repairedCount;
        } else {
          present = RepairEntry(rec->entry, store, downloader, record, roots) == EntryRepair::kRepaired;
        }
        // A record counts as present when it tested present or RepairEntry reported kRepaired.
        if (present && handled.IsOpen()) handled.Append(rec->timeWritten);
      }
      // A cancel during the records leaves both the row and the group unmarked.
      if (!cancelFlag.load()) {
        row->handled = true;
        group->handled = true;
      }
    }
  }
}
