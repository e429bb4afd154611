// Categories 4 (program crashes) and 5 (system errors): the error records of the Application
// and System logs that are not yet handled, grouped by source, each paired with a missing list
// entry, one result row per group.
#include <memory>

#include "engine/dll_scanner.h"
#include "engine/event_scan.h"
#include "engine/handled_events.h"
#include "platform/kernel/clock.h"

bool CDllScanner::LoadEventLogErrors(ScanCategory category) {
  if (stopFlag) return false;
  HandledEventsFile::Read(HandledEventsFile::Locate(), &handledEvents);
  EventGroupList& groups = category == kScanCrashes ? crashGroups : systemErrorGroups;
  std::int32_t& count = category == kScanCrashes ? crashRecordCount : systemErrorRecordCount;
  groups.Clear();
  return ReadEventLogErrors(EventLogNameFor(category), handledEvents, &groups, &count, stopFlag);
}

void CDllScanner::ScanEventCategory(ScanCategory category) {
  ReportProgress(category, 0, 0, 0, L"", false, false);
  if (mode != kScanAll) {
    // Scanned alone, the category loads what the pairing needs, as a full scan would have.
    CollectDllNames(windowsFolder + L"\\WinSxS");
    LoadDxList();
    if (!stopFlag && runtimeEntries.count == 0) {
      LoadDownlevelList();
      LoadNetList();
      LoadVcList();
    }
    LoadSystemList();
  }
  ReportProgress(category, 0, 0, 0, L"", false, false);
  LoadEventLogErrors(category);

  // Each category pairs from the start of the lists.
  EventPairing pairing(directxEntries, runtimeEntries, systemEntries,
                       [this](ScanEntry* entry) { return TestEntryPresence(entry); }, stopFlag);
  EventGroupList& groups = category == kScanCrashes ? crashGroups : systemErrorGroups;
  const std::int32_t& record_count = category == kScanCrashes ? crashRecordCount : systemErrorRecordCount;
  ResultItemList& found = ResultsOf(category);
  // The running record number is reported against the category's record count, so the bar
  // moves from 0 to 1000 over the records.
  std::int32_t current = 0;
  std::int32_t paired = 0;
  for (EventGroup* group = groups.first; group;) {
    if (stopFlag) return;
    Sleep(1);
    if (pauseFlag) continue;
    for (EventErrorRecord* record = group->newest; record && WaitWhilePaused(); record = record->older) {
      ReportProgress(category, ++current, record_count, paired, L"", false, false);
      delete record->entry;
      record->entry = pairing.NextMissingEntry();
      ++paired;
    }
    auto item = std::make_unique<ScanResultItem>();
    item->category = category;
    item->subject = group;
    ScanRow row = RequestRow(
        [group, category](IScanHost* host) { return host->AddEventGroupItem(group, category); }, item.get());
    if (row) {
      item->row = row;
      found.PushFront(item.release());
    }
    group = group->next;
  }
  if (!stopFlag) ReportProgress(category, current, record_count, record_count, L"", true, false);
}
