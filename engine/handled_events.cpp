/*
 * Keeps a text file of TimeWritten values, one per line, for the event records the repair has
 * already dealt with. Locate and PathFor find the file, Read and ParseContent load it into a map
 * keyed by value, and Appender adds one line per repaired record. Appender never writes in place:
 * each Append reads the whole current file, adds its line and puts the whole content back through
 * ReplaceFileContentsW. Its constructor only checks that the file can be read and that a
 * replacement file can be created at the path.
 */
#include "engine/handled_events.h"

#include <climits>
#include <cstdint>

#include "core/app_identity.h"
#include "platform/files/file_bytes.h"
#include "platform/files/file_replace.h"
#include "platform/files/win_file.h"
#include "platform/shell/special_folders.h"
#include "platform/text/format.h"

namespace HandledEventsFile {

std::wstring PathFor(const std::wstring& temp_path, const std::wstring& app_data_folder) {
  // Without a temporary path the file sits directly in the AppData folder, and no folder is
  // created or marked.
  if (temp_path.empty()) return app_data_folder + L"\\evtx";
  const std::wstring folder = FormatW(L"%s%s\\", temp_path, L"Quenlix");
  // The folder is created and marked on every call, including when it already exists; neither
  // call's result changes the returned path.
  SHCreateDirectoryExW(folder);
  SetFileAttributesW(folder, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  return folder + L"evtx";
}

std::wstring Locate() {
  std::wstring temp;
  if (GetTempPathW(MAX_PATH, &temp) == 0) temp.clear();
  return PathFor(temp, AppInfo().AppDataFolder);
}

DWORD ParseLine(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || (line[i] >= '\t' && line[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
  std::int64_t value = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    value = value * 10 + (line[i] - '0');
    // Capping at 2^31 while reading keeps a long run of digits from overflowing the 64-bit
    // accumulator, and leaves exactly enough room for -2^31 once the sign is applied.
    if (value > static_cast<std::int64_t>(INT_MAX) + 1) value = static_cast<std::int64_t>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  // For example, "-1" becomes int32 -1 and is returned as 0xFFFFFFFF, and "99999999999" is capped
  // here to INT_MAX, 0x7FFFFFFF.
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<DWORD>(static_cast<std::int32_t>(value));
}

void ParseContent(std::string_view content, std::map<DWORD, bool>* handled) {
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    // Every piece adds a key, so blank or junk lines add key 0. A trailing "\r" stops the digit
    // loop, so "\r\n" lines parse the same as "\n" lines.
    handled->insert_or_assign(ParseLine(content.substr(0, end)), true);
    // Content that ends in "\n" leaves nothing after the prefix is removed, so the loop ends
    // without adding an extra key 0.
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
}

void Read(const std::wstring& path, std::map<DWORD, bool>* handled) {
  std::string content;
  if (ReadWholeFileW(path, &content)) ParseContent(content, handled);
}

Appender::Appender(const std::wstring& path) : path_(path) {
  std::string content;
  // Both conditions must hold: the current file must be readable or missing, and a replacement
  // must be creatable. On any failure open_ stays false, and every Append returns false.
  HANDLE probe = ReadCurrent(&content) ? CreateReplacementFileW(path_) : INVALID_HANDLE_VALUE;
  open_ = probe != INVALID_HANDLE_VALUE;
  if (open_) CloseHandle(probe);  // uncommitted: the file stays as it is
}

Appender::~Appender() = default;

bool Appender::IsOpen() const { return open_; }

bool Appender::ReadCurrent(std::string* content) const {
  content->clear();
  // A missing file reads as empty, so the first Append creates it. Any other read failure makes
  // the call return false.
  return ReadWholeFileW(path_, content) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool Appender::Append(DWORD time_written) {
  std::string content;
  if (!open_ || !ReadCurrent(&content)) return false;
  // A text-mode stream turns the "\n" of "%d\n" into "\r\n".
  content += std::to_string(static_cast<std::int32_t>(time_written)) + "\r\n";
  return ReplaceFileContentsW(path_, content, TRUE) != FALSE;
}

}  // namespace HandledEventsFile
