// The handled-events file: the TimeWritten values of the event records the repair has dealt
// with, so that later event-log scans skip them.
//
// A text file "evtx" in the folder "Quenlix" of the user's temporary folder (the folder is
// created with its parents and given the hidden and system attributes each time the path is
// built), or "evtx" in the AppData folder when the temporary folder cannot be had. One line per
// repaired record: TimeWritten as a signed 32-bit decimal number (values from 2^31 on are
// written negative) and "\r\n", in the order the repair appended them; duplicates allowed.
//
// Records are identified by TimeWritten alone: every record written in the same second as a
// repaired one counts as handled.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/kernel/win_types.h"

namespace HandledEventsFile {

// The file's path, given the temporary path (ending in a backslash; empty when it could not be
// had) and the AppData folder (no trailing backslash). Creates the "Quenlix" folder and gives it
// the hidden and system attributes when the temporary path is used.
std::wstring PathFor(const std::wstring& temp_path, const std::wstring& app_data_folder);

// The file's path on this machine: the temporary path (GetTempPathW, 260 characters), else the
// AppData folder.
std::wstring Locate();

// The value of one line: a decimal conversion that skips leading white space and stops at the
// first character that is not part of the number (a line that is not a number gives 0), taken
// as a signed 32-bit number (saturating) and returned as the unsigned TimeWritten it stands for.
DWORD ParseLine(std::string_view line);

// Marks every line's value true in `handled`.
void ParseContent(std::string_view content, std::map<DWORD, bool>* handled);

// Reads the file at `path` into `handled`. A missing or unreadable file marks nothing.
void Read(const std::wstring& path, std::map<DWORD, bool>* handled);

// The file opened for appending, for one repair. Lines go to the end of the file; when the file
// cannot be written (its folder is missing, a folder or a read-only file stands at its path),
// Append does nothing. Each line is put in place with the whole file and flushed
// (file_replace.h): a kill or a full disk never leaves a line cut short, whose digits would mark
// another record as handled.
class Appender {
 public:
  explicit Appender(const std::wstring& path);
  ~Appender();
  Appender(const Appender&) = delete;
  Appender& operator=(const Appender&) = delete;

  bool IsOpen() const;
  // Appends "%d\r\n" of the value taken as signed 32-bit. False when the write failed (the file
  // then holds the lines it held).
  bool Append(DWORD time_written);

 private:
  // The file's bytes now; a missing file is empty.
  bool ReadCurrent(std::string* content) const;

  std::wstring path_;
  bool open_ = false;
};

}  // namespace HandledEventsFile
