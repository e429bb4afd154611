/*
 * Walks a buffer filled by ReadEventLogA record by record and pulls out TimeWritten, EventType and
 * the source name for the visitor. Read32 builds little-endian DWORDs byte by byte, so no
 * alignment is assumed.
 */
#include "engine/event_scan_records.h"

#include <cstring>

#include "platform/machine/event_log.h"

namespace {

DWORD Read32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
         (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}

}  // namespace

std::size_t ForEachEventRecord(const BYTE* buffer, std::size_t filled,
                               const std::function<bool(const EventRecordFields&)>& visit) {
  std::size_t visited = 0;
  std::size_t at = 0;
  EventRecordFields fields;
  // `at` never passes `filled`, because a record is used only when its Length fits in what is
  // left, so the subtraction cannot wrap.
  while (buffer != nullptr && filled - at >= 4) {
    const DWORD length = Read32(buffer + at);
    if (length == 0 || length < kEventRecordHeaderSize || length > filled - at) break;
    const BYTE* record = buffer + at;
    fields.timeWritten = Read32(record + 16);
    fields.eventType = static_cast<WORD>(record[24] | (record[25] << 8));
    const char* name = reinterpret_cast<const char*>(record + kEventRecordHeaderSize);
    const std::size_t room = length - kEventRecordHeaderSize;
    const void* nul = std::memchr(name, 0, room);
    // With no NUL inside the record, the name takes every byte up to the record's end.
    fields.sourceAnsi.assign(name, nul != nullptr ? static_cast<const char*>(nul) - name : room);
    ++visited;
    if (!visit(fields)) break;
    at += length;
  }
  return visited;
}
