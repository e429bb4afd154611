// The records of a scan: list entries, result rows, event groups and their error records, the
// progress record of WM_SCAN_PROGRESS, and the intrusive lists that hold them.
//
// Every list is an intrusive doubly linked list (first, last, a signed 32-bit count; prev and
// next in every element) and owns its elements unless said otherwise. The operations are the
// small ones the scan, the repair and the main window use; none does anything beyond linking.
#pragma once

#include <cstdint>
#include <string>

#include "engine/web_source.h"
#include "platform/kernel/win_types.h"

// Scan and repair modes (stored and passed as plain integers).
using ScanCategory = std::int32_t;
constexpr ScanCategory kScanAll = 0;
constexpr ScanCategory kScanRuntime = 1;
constexpr ScanCategory kScanDirectX = 2;
constexpr ScanCategory kScanSystem = 3;
constexpr ScanCategory kScanCrashes = 4;
constexpr ScanCategory kScanSystemErrors = 5;
constexpr ScanCategory kScanManual = 6;

// Messages the engine posts to the main window.
// (WM_USER-based: 1024 + 11, + 16, + 17.)
constexpr UINT WM_SCAN_PROGRESS = 1035;         // wParam: a new ScanProgressMsg
constexpr UINT WM_MANUAL_SCAN_FINISHED = 1040;  // wParam: the manual sub-mode
constexpr UINT WM_SCAN_FINISHED = 1041;         // wParam: the scan mode 0-5

// A list row of the main window, as its row builders hand it out. The engine never looks
// inside; it only keeps it and has the window tag it with the engine's item.
using ScanRow = void*;

// A doubly linked list that owns its elements (T has prev and next).
template <typename T>
class IntrusiveList {
 public:
  IntrusiveList() = default;
  ~IntrusiveList() { Clear(); }
  IntrusiveList(const IntrusiveList&) = delete;
  IntrusiveList& operator=(const IntrusiveList&) = delete;

  void Append(T* item) {
    item->prev = last;
    item->next = nullptr;
    if (last) last->next = item; else first = item;
    last = item;
    ++count;
  }
  void PushFront(T* item) {
    item->prev = nullptr;
    item->next = first;
    if (first) first->prev = item; else last = item;
    first = item;
    ++count;
  }
  // Unlinks `item` (deleting it when asked) and returns the element that followed it.
  T* Remove(T* item, bool delete_it) {
    T* following = item->next;
    if (item->prev) item->prev->next = item->next; else first = item->next;
    if (item->next) item->next->prev = item->prev; else last = item->prev;
    item->prev = item->next = nullptr;
    --count;
    if (delete_it) delete item;
    return following;
  }
  void Clear() {
    for (T* item = first; item;) {
      T* following = item->next;
      delete item;
      item = following;
    }
    first = last = nullptr;
    count = 0;
  }

  T* first = nullptr;
  T* last = nullptr;
  std::int32_t count = 0;
};

// One entry of a scan list file.
struct ScanEntry {
  bool present = false;    // result of the last presence test
  bool vcPackage = false;  // one file of a run-time redistributable package (vc list)
  bool dotNet = false;     // an installer package of the net list
  std::wstring name;        // file name, or the package's display text (net and vc lists)
  std::wstring fullPath;    // the path whose presence is tested
  std::wstring folder;      // where the file belongs (trailing backslash as listed)
  std::wstring downloadKey; // object key of the package
  std::wstring arguments;   // installer command line (net and vc lists)
  ScanEntry* prev = nullptr;
  ScanEntry* next = nullptr;

  // Copies the flags and texts of `other` (not the links); null leaves this entry unchanged.
  void CopyFrom(const ScanEntry* other);
};

class ScanEntryList : public IntrusiveList<ScanEntry> {};

// One error record of an event source.
struct EventErrorRecord {
  EventErrorRecord() = default;
  ~EventErrorRecord() { delete entry; }
  EventErrorRecord(const EventErrorRecord&) = delete;
  EventErrorRecord& operator=(const EventErrorRecord&) = delete;

  std::uint32_t timeWritten = 0;  // seconds since 1970-01-01 UTC
  ScanEntry* entry = nullptr;     // owned copy of the list entry paired with this error
  EventErrorRecord* newer = nullptr;
  EventErrorRecord* older = nullptr;
};

// All error records of one event source in one log; owns its records.
struct EventGroup {
  EventGroup() = default;
  ~EventGroup();
  EventGroup(const EventGroup&) = delete;
  EventGroup& operator=(const EventGroup&) = delete;

  // Links a record as the newest (the first one also becomes the oldest); recordCount + 1.
  void AddNewest(EventErrorRecord* record);

  bool handled = false;
  std::wstring sourceName;
  EventErrorRecord* newest = nullptr;
  EventErrorRecord* oldest = nullptr;
  std::int32_t recordCount = 0;
  EventGroup* prev = nullptr;
  EventGroup* next = nullptr;
};

class EventGroupList : public IntrusiveList<EventGroup> {};

// One row of the main window's result lists (categories 1-5).
struct ScanResultItem {
  bool handled = false;
  bool checked = true;
  ScanCategory category = 0;
  void* subject = nullptr;  // the ScanEntry (1-3) or EventGroup (4-5); not owned
  ScanRow row = nullptr;    // the window's row, whose tag points back here
  ScanResultItem* prev = nullptr;
  ScanResultItem* next = nullptr;

  ScanEntry* entry() const { return static_cast<ScanEntry*>(subject); }
  EventGroup* group() const { return static_cast<EventGroup*>(subject); }
};

// Clear deletes the items, not the entries or groups they stand for.
class ResultItemList : public IntrusiveList<ScanResultItem> {};

// One row of the manual mode: a missing dependency of the chosen program (sub-mode 0) or the
// item of one named DLL (sub-mode 1) with the candidates the web source offers for it.
struct ManualItem {
  bool repaired = false;
  bool checked = true;
  bool candidatesFound = false;
  std::int32_t subMode = 0;
  std::wstring dllName;
  DllCandidateList candidates;  // owned
  ScanRow row = nullptr;        // the dependency row (sub-mode 0)
  ManualItem* prev = nullptr;
  ManualItem* next = nullptr;
};

class ManualItemList : public IntrusiveList<ManualItem> {};

// The record WM_SCAN_PROGRESS carries; the main window's handler deletes it.
struct ScanProgressMsg {
  ScanCategory category = 0;
  std::int32_t current = 0;
  std::int32_t total = 0;
  std::int32_t found = 0;
  std::int32_t perMille = 0;
  std::wstring title;
  std::wstring text;
  bool finished = false;
};
