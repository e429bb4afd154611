/*
 * Checks the event-log calls on a scratch machine from testsupport::TestMachine. It covers the
 * byte layout of built records, reading in whole records with the needed-size and end-of-log
 * errors, numbering across appends and replacement, and case-insensitive log names. It also covers
 * open failures, argument and corruption errors, the snapshot taken at open, and the make-eventlog
 * tool. U32 and U16 read fields in host byte order, the order BuildEventRecord writes them in.
 */
#include "platform/machine/event_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "services/test_machine.h"

namespace {

using platform::EventRecordSpec;

DWORD U32(const std::string& b, std::size_t at) {
  DWORD v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

WORD U16(const std::string& b, std::size_t at) {
  WORD v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}


// Reads one block; returns the bytes read, or the error in *error.
std::string ReadBlock(HANDLE log, DWORD size, DWORD* error, DWORD* needed) {
  // The buffer is filled with 0xAA and read/need are seeded with 123 and 456, so the check below
  // shows that a failed call resets *bytes_read to 0 rather than leaving it.
  std::string buffer(size, '\xAA');
  DWORD read = 123, need = 456;
  SetLastError(0);
  const BOOL ok = ReadEventLogA(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(), size,
                                &read, &need);
  *error = ok ? 0 : GetLastError();
  if (needed) *needed = need;
  if (!ok) {
    EXPECT_EQ(0u, read);
    return {};
  }
  // On success only the first *bytes_read bytes are kept.
  buffer.resize(read);
  return buffer;
}

TEST(EventLog, RecordLayout) {
  testsupport::TestMachine machine;
  // A written time with the high bit set checks all 32 unsigned bits. time_generated differs from
  // it, so offsets 12 and 16 cannot be confused.
  EventRecordSpec spec(EVENTLOG_WARNING_TYPE, 0x80000001u, L"Application Error");
  spec.time_generated = 1234;
  spec.event_id = 1000;
  spec.strings = {L"app.exe", L"caf\u00e9.dll"};
  const std::string r = platform::BuildEventRecord(spec, 7);
  ASSERT_EQ(0u, r.size() % 4);
  EXPECT_EQ(r.size(), U32(r, 0));
  EXPECT_EQ(r.size(), U32(r, r.size() - 4));
  EXPECT_EQ(0x654C664Cu, U32(r, 4));
  EXPECT_EQ(7u, U32(r, 8));
  EXPECT_EQ(1234u, U32(r, 12));
  EXPECT_EQ(0x80000001u, U32(r, 16));
  EXPECT_EQ(1000u, U32(r, 20));
  EXPECT_EQ(EVENTLOG_WARNING_TYPE, U16(r, 24));
  EXPECT_EQ(2u, U16(r, 26));
  // The names start right after the 56-byte header: 17 characters plus a NUL and 11 plus a NUL
  // make the 30 bytes compared.
  EXPECT_EQ(std::string("Application Error\0RAVENDEL-PC\0", 30), r.substr(56, 30));
  // Strings in the machine's ANSI code page (1252: é is one byte).
  EXPECT_EQ(std::string("app.exe\0caf\xE9.dll\0", 17), r.substr(U32(r, 36), 17));
  EXPECT_EQ(0u, U32(r, 40));  // no user SID
  EXPECT_EQ(0u, U32(r, 48));  // no data
}

TEST(EventLog, ReadsWholeRecordsForwardsUntilTheEnd) {
  testsupport::TestMachine machine;
  std::vector<EventRecordSpec> records;
  // Every source name has 7 characters, so all five records share one length, which `one`
  // supplies: 56 + 8 + 12 = 76, plus the trailing 4, makes 80 bytes.
  for (DWORD i = 0; i < 5; ++i) records.push_back(EventRecordSpec(EVENTLOG_ERROR_TYPE, 1000 + i, L"Source" + std::to_wstring(i)));
  ASSERT_TRUE(platform::WriteEventLog(L"Application", records, false));
  const std::string one = platform::BuildEventRecord(records[0], 1);

  HANDLE log = OpenEventLogW(nullptr, L"application");  // the name without regard to case
  ASSERT_NE(nullptr, log);
  DWORD error = 0, needed = 0;
  // Room for two and a half records: two whole ones come back.
  std::string block = ReadBlock(log, static_cast<DWORD>(one.size() * 5 / 2), &error, nullptr);
  ASSERT_EQ(0u, error);
  // With 80-byte records, the 200 bytes asked hold two records (160 bytes); the third would end at
  // 240.
  ASSERT_EQ(2 * one.size(), block.size());
  EXPECT_EQ(1000u, U32(block, 16));
  EXPECT_EQ(1u, U32(block, 8));
  EXPECT_EQ(1001u, U32(block, one.size() + 16));

  // Too small for the next record: the needed size, and the position stays.
  EXPECT_TRUE(ReadBlock(log, 16, &error, &needed).empty());
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, error);
  EXPECT_EQ(one.size(), needed);

  // The remaining three records, numbered 3 to 5, come back together in 240 bytes.
  block = ReadBlock(log, 0xFFFF, &error, nullptr);
  ASSERT_EQ(0u, error);
  ASSERT_EQ(3 * one.size(), block.size());
  EXPECT_EQ(1002u, U32(block, 16));
  EXPECT_EQ(3u, U32(block, 8));

  EXPECT_TRUE(ReadBlock(log, 0xFFFF, &error, nullptr).empty());
  EXPECT_EQ(ERROR_HANDLE_EOF, error);
  EXPECT_TRUE(CloseEventLog(log));
  // A second close fails because the first one removed the handle.
  EXPECT_FALSE(CloseEventLog(log));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

TEST(EventLog, AppendingNumbersOnAndReplaceEmpties) {
  testsupport::TestMachine machine;
  ASSERT_TRUE(platform::WriteEventLog(L"System", {EventRecordSpec(1, 10, L"a"), EventRecordSpec(1, 11, L"b")}, false));
  // "SYSTEM" reaches the same file as "System", so numbering continues at 3 from the two records
  // already counted there.
  ASSERT_TRUE(platform::WriteEventLog(L"SYSTEM", {EventRecordSpec(1, 12, L"c")}, false));
  HANDLE log = OpenEventLogW(L"", L"System");
  ASSERT_NE(nullptr, log);
  DWORD error = 0;
  std::string block = ReadBlock(log, 0xFFFF, &error, nullptr);
  ASSERT_EQ(0u, error);
  std::vector<DWORD> numbers;
  // Walks the block record by record using each length field and collects the record numbers at
  // offset 8.
  for (std::size_t at = 0; at < block.size(); at += U32(block, at)) numbers.push_back(U32(block, at + 8));
  EXPECT_EQ(std::vector<DWORD>({1, 2, 3}), numbers);
  CloseEventLog(log);

  // Replacing leaves just the new record, and numbering starts again at 1.
  ASSERT_TRUE(platform::WriteEventLog(L"System", {EventRecordSpec(1, 20, L"d")}, true));
  log = OpenEventLogW(nullptr, L"System");
  block = ReadBlock(log, 0xFFFF, &error, nullptr);
  ASSERT_EQ(0u, error);
  EXPECT_EQ(U32(block, 0), block.size());
  EXPECT_EQ(1u, U32(block, 8));
  EXPECT_EQ(20u, U32(block, 16));
  CloseEventLog(log);
}

TEST(EventLog, MissingLogIsEmptyAndOpenFailures) {
  testsupport::TestMachine machine;
  // No log file exists yet, yet the open succeeds and the first read reports the end.
  HANDLE log = OpenEventLogW(nullptr, L"System");
  ASSERT_NE(nullptr, log);
  DWORD error = 0;
  EXPECT_TRUE(ReadBlock(log, 0xFFFF, &error, nullptr).empty());
  EXPECT_EQ(ERROR_HANDLE_EOF, error);
  CloseEventLog(log);

  EXPECT_EQ(nullptr, OpenEventLogW(L"\\\\other", L"System"));
  EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());
  // The backslash fails ValidLogName.
  EXPECT_EQ(nullptr, OpenEventLogW(nullptr, L"..\\machine"));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());

  platform::SetHook(L"FailOpenEventLog", true);
  EXPECT_EQ(nullptr, OpenEventLogW(nullptr, L"Application"));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  // Clearing the override lets the same open succeed.
  platform::SetHook(L"FailOpenEventLog", false);
  log = OpenEventLogW(nullptr, L"Application");
  EXPECT_NE(nullptr, log);
  CloseEventLog(log);
}

TEST(EventLog, BadCallsAndCorruptFiles) {
  testsupport::TestMachine machine;
  ASSERT_TRUE(platform::WriteEventLog(L"Application", {EventRecordSpec(1, 10, L"a")}, false));
  // A record whose length runs past the end of the file.
  std::string broken = platform::BuildEventRecord(EventRecordSpec(1, 11, L"b"), 2);
  // Cutting 8 bytes keeps the length field at the full size, so it points past the end of the
  // file.
  broken.resize(broken.size() - 8);
  ASSERT_TRUE(platform::AppendEventLogBytes(L"Application", broken));

  HANDLE log = OpenEventLogW(nullptr, L"Application");
  ASSERT_NE(nullptr, log);
  char buffer[64];
  DWORD read = 0, needed = 0;
  // Seek reads are refused. The next calls use flags 5, the accepted sequential forwards read, to
  // isolate a null buffer, one byte over kMaxEventLogReadBytes, and an unregistered handle value.
  EXPECT_FALSE(ReadEventLogA(log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 1, buffer, sizeof buffer, &read, &needed));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  EXPECT_FALSE(ReadEventLogA(log, 5, 0, nullptr, 16, &read, &needed));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  std::vector<char> huge(kMaxEventLogReadBytes + 1);
  EXPECT_FALSE(ReadEventLogA(log, 5, 0, huge.data(), static_cast<DWORD>(huge.size()), &read, &needed));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  EXPECT_FALSE(ReadEventLogA(reinterpret_cast<HANDLE>(0x1234), 5, 0, buffer, sizeof buffer, &read, &needed));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());

  DWORD error = 0;
  const std::string good = ReadBlock(log, 0xFFFF, &error, nullptr);
  EXPECT_EQ(0u, error);
  EXPECT_EQ(U32(good, 0), good.size());  // the sound record alone
  // The next read meets the damaged record and reports corruption with nothing read.
  EXPECT_TRUE(ReadBlock(log, 0xFFFF, &error, nullptr).empty());
  EXPECT_EQ(ERROR_EVENTLOG_FILE_CORRUPT, error);
  CloseEventLog(log);
}

TEST(EventLog, HandleReadsTheLogAsOpened) {
  testsupport::TestMachine machine;
  ASSERT_TRUE(platform::WriteEventLog(L"Application", {EventRecordSpec(1, 10, L"a")}, false));
  HANDLE log = OpenEventLogW(nullptr, L"Application");
  // Written after the open, this record is not in the handle's snapshot, so the block holds
  // exactly one record.
  ASSERT_TRUE(platform::WriteEventLog(L"Application", {EventRecordSpec(1, 11, L"b")}, false));
  DWORD error = 0;
  const std::string block = ReadBlock(log, 0xFFFF, &error, nullptr);
  EXPECT_EQ(U32(block, 0), block.size());
  CloseEventLog(log);
}

TEST(EventLog, MakeEventlogTool) {
  testsupport::TestMachine machine;
  const std::filesystem::path tool = testsupport::BuildDir() / "make-eventlog";
  const std::filesystem::path description = machine.root() / "records.txt";
  // The description mixes a comment line, CRLF and LF endings, a blank line, a UTF-8 source name,
  // a numeric type, and 4294967295, the largest DWORD, as a time.
  machine.WriteFile(L"C:\\records.txt",
                    "# a crash and a warning\n"
                    "error 1700000000 Application Error\r\n"
                    "\n"
                    "warning 4294967295 Caf\xC3\xA9 Service\n"
                    "16 5 Audit\n");
  const std::string host_description = machine.Host(L"C:\\records.txt").string();
  std::string out;
  // The tool takes the machine root, the log name and a description path; its output lands in
  // `out` and is shown on failure.
  ASSERT_EQ(0, testsupport::RunCommand("'" + tool.string() + "' '" + machine.root().string() + "' System '" +
                                           host_description + "' 2>&1",
                                       &out))
      << out;
  // A bad line writes nothing and fails.
  EXPECT_NE(0, testsupport::RunCommand("echo 'bogus 1 x' | '" + tool.string() + "' '" + machine.root().string() +
                                           "' System 2>/dev/null"));

  HANDLE log = OpenEventLogW(nullptr, L"System");
  DWORD error = 0;
  const std::string block = ReadBlock(log, 0xFFFF, &error, nullptr);
  ASSERT_EQ(0u, error);
  std::vector<std::string> seen;
  // Reduces each record to its type, written time and source name, reading the name up to its NUL
  // at offset 56. Only three entries appear, so the failed run appended nothing.
  for (std::size_t at = 0; at < block.size(); at += U32(block, at)) {
    seen.push_back(std::to_string(U16(block, at + 24)) + " " + std::to_string(U32(block, at + 16)) + " " +
                   std::string(block.c_str() + at + 56));
  }
  EXPECT_EQ(std::vector<std::string>({"1 1700000000 Application Error", "2 4294967295 Caf\xE9 Service", "16 5 Audit"}),
            seen);
  CloseEventLog(log);
}

}  // namespace
