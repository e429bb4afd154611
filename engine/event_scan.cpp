/*
 * Reads the error records of one Windows event log into groups by source, and hands out copies of
 * missing list entries to pair with them. ReadEventLogErrors opens the log through ScopedEventLog,
 * reads it forwards in fixed-size blocks and lets ForEachEventRecord split each block into
 * records. A shared `stop` flag is checked before opening, between blocks and before each record.
 * EventPairing keeps one cursor per list that only moves forwards, so successive NextMissingEntry
 * calls walk the DirectX, run-time and system lists in that order, and every entry returned is a
 * fresh heap copy that the caller deletes.
 */
#include "engine/event_scan.h"

#include <vector>

#include "engine/event_scan_records.h"
#include "platform/machine/event_log.h"
#include "platform/text/text.h"

namespace {

// Owns the handle from OpenEventLogW and closes it on every return path of ReadEventLogErrors;
// copying is deleted so the handle cannot be closed twice.
class ScopedEventLog {
 public:
  explicit ScopedEventLog(const std::wstring& name) : log_(OpenEventLogW(nullptr, name)) {}
  ~ScopedEventLog() {
    if (log_ != nullptr) CloseEventLog(log_);
  }
  ScopedEventLog(const ScopedEventLog&) = delete;
  ScopedEventLog& operator=(const ScopedEventLog&) = delete;
  HANDLE get() const { return log_; }

 private:
  HANDLE log_;
};

// The caller gets a new entry filled by CopyFrom and owns it, never a pointer into the lists.
ScanEntry* CopyOf(const ScanEntry* entry) {
  auto* copy = new ScanEntry;
  copy->CopyFrom(entry);
  return copy;
}

}  // namespace

std::wstring EventLogNameFor(ScanCategory category) {
  return category == kScanCrashes ? L"Application" : L"System";
}

bool ReadEventLogErrors(const std::wstring& log_name, const std::map<DWORD, bool>& handled,
                        EventGroupList* groups, std::int32_t* record_count,
                        const std::atomic<bool>& stop) {
  if (stop) return false;
  ScopedEventLog log(log_name);
  if (log.get() == nullptr) return false;

  std::vector<BYTE> buffer(kEventLogBufferBytes);
  while (!stop) {
    DWORD read = 0, needed = 0;
    if (!ReadEventLogA(log.get(), EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(),
                       kEventLogBufferBytes, &read, &needed)) {
      break;  // the end of the log, or a record larger than the buffer
    }
    ForEachEventRecord(buffer.data(), read, [&](const EventRecordFields& record) {
      if (stop) return false;
      if (record.eventType != EVENTLOG_ERROR_TYPE) return true;
      const auto mark = handled.find(record.timeWritten);
      // A record is skipped only when its TimeWritten maps to true in `handled`; an entry holding
      // false lets it through.
      if (mark != handled.end() && mark->second) return true;

      const std::wstring source = text::ToWide(record.sourceAnsi, CP_ACP);
      // A linear, case-insensitive search of the groups; a new source is pushed at the front, so
      // groups end up in reverse order of first appearance.
      EventGroup* group = groups->first;
      while (group != nullptr && !text::EqualsNoCase(group->sourceName, source)) group = group->next;
      if (group == nullptr) {
        group = new EventGroup;
        group->sourceName = source;
        groups->PushFront(group);
      }
      auto* error = new EventErrorRecord;
      error->timeWritten = record.timeWritten;
      group->AddNewest(error);
      ++*record_count;
      return true;
    });
  }
  // True also when `stop` ended the loop; only a stop before opening or a failed open gives false.
  return true;
}

EventPairing::EventPairing(const ScanEntryList& directx, const ScanEntryList& runtime,
                           const ScanEntryList& system, std::function<bool(ScanEntry*)> present,
                           const std::atomic<bool>& stop)
    : directx_(directx),
      system_(system),
      directx_cursor_(directx.first),
      runtime_cursor_(runtime.first),
      system_cursor_(system.first),
      present_(std::move(present)),
      stop_(stop) {}

ScanEntry* EventPairing::Take(ScanEntry** cursor, bool one_per_package) {
  while (*cursor != nullptr) {
    ScanEntry* entry = *cursor;
    *cursor = entry->next;
    // Once `stop` is set, the entry is handed out without the presence test or the package check.
    if (stop_) return CopyOf(entry);
    // Each entry is tested once, as its cursor passes it; entries reported present are skipped.
    if (present_(entry)) continue;
    if (one_per_package && entry->vcPackage) {
      // A run-time package is keyed by the entry's name, so a later entry with a name already used
      // is skipped.
      if (!used_packages_.insert(entry->name).second) continue;
    }
    return CopyOf(entry);
  }
  return nullptr;
}

ScanEntry* EventPairing::NextMissingEntry() {
  if (ScanEntry* e = Take(&directx_cursor_, false)) return e;
  if (ScanEntry* e = Take(&runtime_cursor_, true)) return e;
  if (ScanEntry* e = Take(&system_cursor_, false)) return e;
  // All cursors have run out, so these fallbacks return a copy of the same first entry on every
  // later call.
  if (system_.first != nullptr) return CopyOf(system_.first);
  if (directx_.first != nullptr) return CopyOf(directx_.first);
  return new ScanEntry;
}
