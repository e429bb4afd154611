// The event-log scan's walk over a read buffer: no read outside the filled part.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/event_scan_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes, so that any read past the filled part is caught.
  const std::vector<BYTE> buffer(data, data + size);
  std::size_t total = 0;
  ForEachEventRecord(buffer.data(), buffer.size(), [&](const EventRecordFields& f) {
    total += f.sourceAnsi.size() + f.timeWritten + f.eventType;
    return true;
  });
  return total == 0xFFFFFFFF ? 1 : 0;
}
