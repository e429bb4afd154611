// The Windows event logs (OpenEventLogW, ReadEventLogA, CloseEventLog).
//
// Each log is one file of the machine, <machine>/eventlog/<log name>.evt (the name matched
// without regard to case), that holds the log's records back to back, oldest first, in exactly
// the bytes ReadEventLogA hands out: the EVENTLOGRECORD layout with ANSI source and computer
// names. A log whose file does not exist is an empty log, as a freshly cleared one would be.
// tools/make-eventlog writes such files from a short description.
//
// EVENTLOGRECORD (little-endian, every record DWORD-aligned in length):
//   0 Length            4 Reserved ("LfLe")   8 RecordNumber     12 TimeGenerated
//  16 TimeWritten      20 EventID            24 EventType (16)   26 NumStrings (16)
//  28 EventCategory(16) 30 ReservedFlags(16) 32 ClosingRecordNumber 36 StringOffset
//  40 UserSidLength    44 UserSidOffset      48 DataLength       52 DataOffset
//  56 SourceName (NUL-terminated), ComputerName (NUL-terminated), UserSid, Strings, Data,
//     padding, and the Length again in the record's last 4 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/win_types.h"

constexpr DWORD EVENTLOG_SEQUENTIAL_READ = 0x0001;
constexpr DWORD EVENTLOG_SEEK_READ = 0x0002;
constexpr DWORD EVENTLOG_FORWARDS_READ = 0x0004;
constexpr DWORD EVENTLOG_BACKWARDS_READ = 0x0008;

constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

constexpr DWORD ERROR_EVENTLOG_FILE_CORRUPT = 1500;

// The largest buffer one read accepts, as on Windows.
constexpr DWORD kMaxEventLogReadBytes = 0x7FFFF;
// Size of the fixed part of EVENTLOGRECORD; the source name follows it.
constexpr DWORD kEventRecordHeaderSize = 56;

// Opens a log of the local machine (server_name null or empty) for reading. Returns null with
// the last error set on failure: ERROR_NOT_SUPPORTED for another machine, ERROR_ACCESS_DENIED
// when the machine's hook "FailOpenEventLog" is set (a user without the rights), or the file
// error when the log's file exists but cannot be read. The handle reads the log as it was when
// it was opened.
HANDLE OpenEventLogW(const wchar_t* server_name, const std::wstring& source_name);

// Reads whole records into `buffer`. Only EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ is
// served (other flags: ERROR_INVALID_PARAMETER); `record_offset` is then ignored, as on Windows.
// Copies as many whole records as fit in `bytes_to_read` bytes, sets *bytes_read and moves on.
// Fails (FALSE) with:
//   ERROR_HANDLE_EOF           no record left (*bytes_read = 0);
//   ERROR_INSUFFICIENT_BUFFER  the next record is larger than the buffer; *min_bytes_needed is
//                              its length and the position stays, so a larger buffer reads it;
//   ERROR_EVENTLOG_FILE_CORRUPT the next record's length field is below 8 bytes or runs past
//                              the end of the file;
//   ERROR_INVALID_PARAMETER    a null buffer or output pointer, or more than
//                              kMaxEventLogReadBytes bytes asked for;
//   ERROR_INVALID_HANDLE       not an open event-log handle.
BOOL ReadEventLogA(HANDLE log, DWORD flags, DWORD record_offset, void* buffer,
                   DWORD bytes_to_read, DWORD* bytes_read, DWORD* min_bytes_needed);

// Closes a handle of OpenEventLogW. FALSE with ERROR_INVALID_HANDLE for anything else.
BOOL CloseEventLog(HANDLE log);

namespace platform {

// One record to write, as the event-log service would store it.
struct EventRecordSpec {
  EventRecordSpec() = default;
  EventRecordSpec(WORD type, DWORD written, std::wstring source_name)
      : event_type(type), time_written(written), source(std::move(source_name)) {}

  WORD event_type = EVENTLOG_ERROR_TYPE;
  DWORD time_written = 0;     // seconds since 1970-01-01 UTC
  DWORD time_generated = 0;   // 0: the same as time_written
  DWORD event_id = 1000;
  std::wstring source;        // stored in the machine's ANSI code page
  std::wstring computer = L"RAVENDEL-PC";
  std::vector<std::wstring> strings;
};

// The bytes of one record in the layout above, numbered `record_number`.
std::string BuildEventRecord(const EventRecordSpec& spec, DWORD record_number);

// Appends raw record bytes to the log's file (created with the folder when missing). Tests use
// it for records no service would write. False when the file cannot be written.
bool AppendEventLogBytes(const std::wstring& log_name, const std::string& bytes);

// Appends records to the log, numbered on from the records the file already holds; `replace`
// empties the log first. False when the file cannot be written.
bool WriteEventLog(const std::wstring& log_name, const std::vector<EventRecordSpec>& records,
                   bool replace);

}  // namespace platform
