// The event-log scan's parts that stand apart from the engine object: reading the error
// records of a log into groups by source, and pairing each record with a missing list entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "engine/scan_records.h"
#include "platform/kernel/win_types.h"

// The read buffer of one ReadEventLogA call.
constexpr DWORD kEventLogBufferBytes = 0xFFFF;

// "Application" for category 4 (program crashes), "System" for category 5 (system errors).
std::wstring EventLogNameFor(ScanCategory category);

// Reads the log forwards from its oldest record in blocks of kEventLogBufferBytes until a read
// fails (the end, or a record larger than the buffer) or `stop` is set. Every error record
// (EventType 1) whose TimeWritten is not marked true in `handled` joins the group of its source
// (names compared without regard to case; a new group, named as first seen, is pushed at the
// front of `groups`) as the group's newest record, and adds 1 to `*record_count`. False when
// `stop` is set at the start or the log cannot be opened.
bool ReadEventLogErrors(const std::wstring& log_name, const std::map<DWORD, bool>& handled,
                        EventGroupList* groups, std::int32_t* record_count,
                        const std::atomic<bool>& stop);

// The pairing of error records with missing list entries, for one category of one scan: three
// cursors that start at the first entries of the DirectX, run-time and system lists, and the
// run-time packages already paired.
class EventPairing {
 public:
  // `present` runs the presence test of an entry (it writes the entry's `present`).
  EventPairing(const ScanEntryList& directx, const ScanEntryList& runtime, const ScanEntryList& system,
               std::function<bool(ScanEntry*)> present, const std::atomic<bool>& stop);

  // A new copy (owned by the caller) of the next missing entry: DirectX entries first, then
  // run-time entries (one per run-time package), then system entries; when all are used up, a
  // copy of the first system entry, else of the first DirectX entry, else an empty entry. Once
  // `stop` is set, the cursors stop testing and skipping and hand out the entry they point at.
  ScanEntry* NextMissingEntry();

 private:
  ScanEntry* Take(ScanEntry** cursor, bool one_per_package);

  const ScanEntryList& directx_;
  const ScanEntryList& system_;
  ScanEntry* directx_cursor_;
  ScanEntry* runtime_cursor_;
  ScanEntry* system_cursor_;
  std::set<std::wstring> used_packages_;
  std::function<bool(ScanEntry*)> present_;
  const std::atomic<bool>& stop_;
};
