/*
 * Serves the event-log calls from files under the machine root. OpenEventLogW reads a log's whole
 * file once into an EventLogObject registered in the handle table. ReadEventLogA hands that
 * snapshot out in whole records from the object's position, and CloseEventLog drops it.
 * BuildEventRecord, AppendEventLogBytes and WriteEventLog produce the files, and WriteEventLog
 * numbers new records on from the whole records CountRecords finds. Names pass ValidLogName before
 * LogFile joins them to the eventlog folder.
 */
#include "platform/machine/event_log.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/kernel/handle_table.h"
#include "platform/machine/machine.h"
#include "platform/text/text.h"

namespace platform {
namespace {

constexpr DWORD kRecordSignature = 0x654C664C;  // "LfLe"

// One handle's snapshot of a log and its read position; the mutex orders concurrent reads through
// the same handle.
class EventLogObject : public HandleObject {
 public:
  explicit EventLogObject(std::string bytes) : bytes_(std::move(bytes)) {}

  // Walks the records by the length in each one's first four bytes and copies them while they fit.
  // position_ moves only past copied records, so after any failure the next call meets the same
  // record. With 80-byte records and 200 bytes asked, two are copied (160 bytes); the third would
  // end at 240, so it waits for the next call.
  BOOL Read(void* buffer, DWORD bytes_to_read, DWORD* bytes_read, DWORD* min_bytes_needed) {
    std::lock_guard<std::mutex> lock(mu_);
    *bytes_read = 0;
    *min_bytes_needed = 0;
    std::size_t copied = 0;
    while (position_ < bytes_.size()) {
      const std::size_t left = bytes_.size() - position_;
      DWORD length = 0;
      if (left >= 4) std::memcpy(&length, bytes_.data() + position_, 4);
      // A length under 8, or one that runs past the snapshot's end, leaves no way to reach the
      // next record.
      if (left < 4 || length < 8 || length > left) {
        if (copied > 0) break;  // hand out the good records first
        SetLastError(ERROR_EVENTLOG_FILE_CORRUPT);
        return FALSE;
      }
      // Only the first record of a call can fail for size; a later record that does not fit just
      // ends a successful call.
      if (copied + length > bytes_to_read) {
        if (copied > 0) break;
        *min_bytes_needed = length;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      std::memcpy(static_cast<char*>(buffer) + copied, bytes_.data() + position_, length);
      copied += length;
      position_ += length;
    }
    if (copied == 0) {
      SetLastError(ERROR_HANDLE_EOF);
      return FALSE;
    }
    *bytes_read = static_cast<DWORD>(copied);
    return TRUE;
  }

 private:
  std::mutex mu_;
  const std::string bytes_;
  std::size_t position_ = 0;
};

// The log's file: an existing "<name>.evt" in any letter case, else the name as given.
std::filesystem::path LogFile(const std::wstring& log_name) {
  const std::filesystem::path folder = MachineRoot() / "eventlog";
  const std::wstring wanted = text::ToLower(log_name + L".evt");
  std::error_code ec;
  // The error_code overload makes a missing folder yield no entries instead of throwing, so the
  // name as given is used.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (text::ToLower(entry.path().filename().wstring()) == wanted) return entry.path();
  }
  return folder / (log_name + L".evt");
}

// Rejects names that are empty, '.', '..', or that hold control characters, slashes, backslashes
// or ':', so the joined path is a file directly in the eventlog folder.
bool ValidLogName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  for (wchar_t c : name) {
    if (c < 0x20 || c == L'\\' || c == L'/' || c == L':') return false;
  }
  return true;
}

void Put16(std::string& s, std::size_t at, WORD v) { std::memcpy(&s[at], &v, 2); }
void Put32(std::string& s, std::size_t at, DWORD v) { std::memcpy(&s[at], &v, 4); }

void Align4(std::string& s) {
  while (s.size() % 4 != 0) s.push_back('\0');
}

// Number of whole records in a log file's bytes.
DWORD CountRecords(const std::string& bytes) {
  DWORD count = 0;
  for (std::size_t at = 0; at + 4 <= bytes.size();) {
    DWORD length = 0;
    std::memcpy(&length, bytes.data() + at, 4);
    // A damaged length ends the count: with two sound 80-byte records followed by a cut-off third,
    // the result is 2.
    if (length < 8 || length > bytes.size() - at) break;
    at += length;
    ++count;
  }
  return count;
}

bool ReadWholeFile(const std::filesystem::path& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *bytes = s.str();
  return !in.bad();
}

}  // namespace

// Header fields not written below, such as the category and the closing record number, keep the
// zeros of the initial string. For a one-character source, an 11-character computer name and no
// strings, the size is 56 + 2 + 12 = 70, padded to 72, plus the trailing length for 76.
std::string BuildEventRecord(const EventRecordSpec& spec, DWORD record_number) {
  std::string r(kEventRecordHeaderSize, '\0');
  r += text::FromWide(spec.source, CP_ACP);
  r.push_back('\0');
  r += text::FromWide(spec.computer, CP_ACP);
  r.push_back('\0');
  Align4(r);
  // No user SID is stored, so its offset equals the strings offset.
  const DWORD sid_offset = static_cast<DWORD>(r.size());
  const DWORD string_offset = static_cast<DWORD>(r.size());
  for (const std::wstring& s : spec.strings) {
    r += text::FromWide(s, CP_ACP);
    r.push_back('\0');
  }
  const DWORD data_offset = static_cast<DWORD>(r.size());
  Align4(r);
  r.resize(r.size() + 4);
  const DWORD length = static_cast<DWORD>(r.size());

  Put32(r, 0, length);
  Put32(r, 4, kRecordSignature);
  Put32(r, 8, record_number);
  Put32(r, 12, spec.time_generated != 0 ? spec.time_generated : spec.time_written);
  Put32(r, 16, spec.time_written);
  Put32(r, 20, spec.event_id);
  Put16(r, 24, spec.event_type);
  Put16(r, 26, static_cast<WORD>(spec.strings.size()));
  Put32(r, 36, string_offset);
  Put32(r, 40, 0);
  Put32(r, 44, sid_offset);
  Put32(r, 48, 0);
  Put32(r, 52, data_offset);
  Put32(r, length - 4, length);
  return r;
}

// Append mode creates the file when it is missing. A failed open leaves the stream failed, and the
// flush result turns that into false.
bool AppendEventLogBytes(const std::wstring& log_name, const std::string& bytes) {
  if (!ValidLogName(log_name) || MachineRoot().empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(MachineRoot() / "eventlog", ec);
  std::ofstream out(LogFile(log_name), std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

// Without replace, the first new record gets the count of whole records already in the file plus
// 1. With replace, the file is removed first and numbering starts at 1; an empty records list then
// leaves an empty file.
bool WriteEventLog(const std::wstring& log_name, const std::vector<EventRecordSpec>& records,
                   bool replace) {
  if (!ValidLogName(log_name) || MachineRoot().empty()) return false;
  std::string existing;
  if (!replace) ReadWholeFile(LogFile(log_name), &existing);
  DWORD number = CountRecords(existing);
  std::string bytes;
  for (const EventRecordSpec& spec : records) bytes += BuildEventRecord(spec, ++number);
  if (replace) {
    std::error_code ec;
    std::filesystem::remove(LogFile(log_name), ec);
  }
  return AppendEventLogBytes(log_name, bytes);
}

}  // namespace platform

// The checks run in this order: a remote server, the failure hook, then the name and the root. A
// log with no file gives an empty snapshot, so its first read reports ERROR_HANDLE_EOF. An
// existing file that cannot be read gives ERROR_ACCESS_DENIED.
HANDLE OpenEventLogW(const wchar_t* server_name, const std::wstring& source_name) {
  if (server_name != nullptr && server_name[0] != L'\0') {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (platform::HookEnabled(L"FailOpenEventLog")) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (!platform::ValidLogName(source_name) || platform::MachineRoot().empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::filesystem::path file = platform::LogFile(source_name);
  std::string bytes;
  std::error_code ec;
  if (std::filesystem::exists(file, ec) && !platform::ReadWholeFile(file, &bytes)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return platform::RegisterHandle(std::make_unique<platform::EventLogObject>(std::move(bytes)));
}

BOOL ReadEventLogA(HANDLE log, DWORD flags, DWORD /*record_offset*/, void* buffer,
                   DWORD bytes_to_read, DWORD* bytes_read, DWORD* min_bytes_needed) {
  // The handle is checked before the arguments, so a bad handle reports ERROR_INVALID_HANDLE
  // whatever else is wrong.
  auto object = platform::LookupHandle<platform::EventLogObject>(log);
  if (!object) return FALSE;  // ERROR_INVALID_HANDLE set by the look-up
  if (flags != (EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ) || buffer == nullptr ||
      bytes_read == nullptr || min_bytes_needed == nullptr || bytes_to_read > kMaxEventLogReadBytes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return object->Read(buffer, bytes_to_read, bytes_read, min_bytes_needed);
}

BOOL CloseEventLog(HANDLE log) {
  // The typed look-up keeps a handle of another kind from being closed through here.
  if (!platform::LookupHandle<platform::EventLogObject>(log)) return FALSE;
  return platform::CloseRegisteredHandle(log) ? TRUE : FALSE;
}
