/*
 * Tests ForEachEventRecord on buffers built with BuildEventRecord: the fields it extracts, damaged
 * Length values, and a visitor that stops the walk early. Walk renders each visited record as
 * "type time source", so each expectation reads as a list of strings.
 */
#include "engine/event_scan_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/event_log.h"
#include "services/test_machine.h"

namespace {

std::string Record(WORD type, DWORD time, const std::wstring& source) {
  return platform::BuildEventRecord(platform::EventRecordSpec(type, time, source), 1);
}

std::vector<std::string> Walk(const std::string& buffer, std::size_t* visited = nullptr) {
  std::vector<std::string> out;
  const std::size_t n = ForEachEventRecord(reinterpret_cast<const BYTE*>(buffer.data()), buffer.size(),
                                           [&](const EventRecordFields& f) {
                                             out.push_back(std::to_string(f.eventType) + " " +
                                                           std::to_string(f.timeWritten) + " " + f.sourceAnsi);
                                             return true;
                                           });
  if (visited) *visited = n;
  return out;
}

// Overwrites the Length field at offset `at` of the buffer, corrupting the record that starts
// there.
void SetLength(std::string& b, std::size_t at, DWORD length) { std::memcpy(&b[at], &length, 4); }

TEST(EventScanRecords, FieldsOfEachRecord) {
  testsupport::TestMachine machine;  // the ANSI code page of the records
  // A TimeWritten of 0xFFFFFFFF checks that the value is read unsigned, so it prints as
  // 4294967295.
  const std::string buffer = Record(1, 100, L"Application Error") + Record(4, 0xFFFFFFFFu, L"Caf\u00e9");
  EXPECT_EQ(std::vector<std::string>({"1 100 Application Error", "4 4294967295 Caf\xE9"}), Walk(buffer));
}

TEST(EventScanRecords, DamagedBuffers) {
  testsupport::TestMachine machine;
  const std::string a = Record(1, 1, L"a"), b = Record(1, 2, L"b");
  struct Case {
    const char* what;
    std::string buffer;
    std::vector<std::string> expected;
  };
  std::string zero = a + b;
  SetLength(zero, a.size(), 0);
  std::string past = a + b;
  // Four bytes more than the second record holds, so that record runs past `filled`.
  SetLength(past, a.size(), static_cast<DWORD>(b.size() + 4));
  std::string short_record = a + b;
  SetLength(short_record, a.size(), 12);
  // A source name without its NUL is read up to the record's end, never into the next record.
  std::string unterminated(56, '\0');
  // 56 zero bytes plus four name bytes: Length 60 ends the name at "abcd" with no NUL, and the
  // next record starts right after it.
  SetLength(unterminated, 0, 60);
  // Byte 24 sets EventType to 1, while TimeWritten stays 0.
  unterminated[24] = 1;
  unterminated += "abcd";
  const Case cases[] = {
      {"empty", "", {}},
      {"a length of 0 ends the buffer", zero, {"1 1 a"}},
      {"a length past the filled part ends it", past, {"1 1 a"}},
      {"a length below the fixed part ends it", short_record, {"1 1 a"}},
      {"three bytes left over", a + "xyz", {"1 1 a"}},
      {"source name without its NUL", unterminated + a, {"1 0 abcd", "1 1 a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, Walk(c.buffer));
  }
}

TEST(EventScanRecords, VisitorCanStopTheWalk) {
  testsupport::TestMachine machine;
  const std::string buffer = Record(1, 1, L"a") + Record(1, 2, L"b") + Record(1, 3, L"c");
  int seen = 0;
  // The visitor returns true for the first record and false for the second; the record that stops
  // the walk still counts, giving 2, and "c" is never visited.
  EXPECT_EQ(2u, ForEachEventRecord(reinterpret_cast<const BYTE*>(buffer.data()), buffer.size(),
                                   [&](const EventRecordFields&) { return ++seen < 2; }));
}

}  // namespace
