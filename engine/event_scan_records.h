// The records of one event-log read buffer, as the event-log scan uses them.
//
// Only the fields the scan looks at are taken: TimeWritten, EventType and the source name. The
// buffer comes from the event-log service, but nothing in it is trusted: a record is used only
// when its Length covers the fixed part of the record and stays inside the filled part of the
// buffer, and the source name is read only up to the record's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/kernel/win_types.h"

struct EventRecordFields {
  DWORD timeWritten = 0;
  WORD eventType = 0;
  std::string sourceAnsi;  // the source name's bytes in the machine's ANSI code page
};

// Calls `visit` for each record of buffer[0, filled) in order, stepping by each record's Length.
// A record whose Length is 0, is shorter than the fixed part, or runs past `filled` ends the
// walk, as does `visit` returning false. Returns the number of records visited.
std::size_t ForEachEventRecord(const BYTE* buffer, std::size_t filled,
                               const std::function<bool(const EventRecordFields&)>& visit);
