// The Windows private-profile (INI file) functions, over files of the emulated machine.
//
// Reading, as Windows does it:
// - sections and keys match case-insensitively (ASCII) and are trimmed of blanks; the first
//   matching section and the first matching key in it win;
// - a section line's name runs from "[" to the last "]" of the line;
// - the lines before the first section line are the section whose name is empty (and an empty
//   name always finds them, even with a "[]" line further down);
// - the value is the text after the first "=", trimmed; one pair of matching quotes (" or ')
//   around it is removed, and so from the default;
// - there are no comments as such: ";key=value" is a key named ";key", which nobody asks for;
//   lines without "=" hold no value, and "=value" is the key with the empty name;
// - lines end at CR LF, LF or CR alone;
// - a missing file, section or key gives the default (trailing blanks of the default removed);
// - the result is cut to the buffer, at most size - 1 characters and a terminating zero, before
//   the quotes are removed (see CutToBuffer).
// Files are read as UTF-16LE after FF FE, UTF-16BE after FE FF (a stray last byte of an odd
// length is dropped), UTF-8 after EF BB BF, and in the machine's ANSI code page otherwise; a
// write keeps the file's encoding (a new file is ANSI).
//
// Writing (WritePrivateProfileStringW) takes empty names as any other: an empty section name writes
// into the lines before the first section, an empty key name writes "=value". It changes only its
// own line and keeps every other byte of the file: it replaces the value of the first matching key
// (or a line holding just the key name) in place, or adds "key=value" behind the last line of the
// first matching section, or adds the section at the end. Writing the value a key already has
// leaves the file untouched. It creates the file but never its folder: a missing folder fails with
// ERROR_PATH_NOT_FOUND; a read-only or locked file fails too. Failures return FALSE and set the
// thread's last error. A write puts the whole new file in place or nothing (file_replace.h),
// flushed to disk before it returns: a disk too full for the new file, or a process killed during
// the write, leaves the old file byte for byte, never a torn one; the file keeps its attributes.
// While another handle that writes the file holds it, the new bytes are written into it instead,
// as Windows writes it, so that the holder's later writes reach the file (file_replace.h). A path
// that leads to a pipe, a device or a socket is refused (ERROR_ACCESS_DENIED) and left alone.
//
// A file name without a folder names a file in the Windows folder, as on Windows. Calls are
// serialised process-wide, so concurrent writers never lose each other's keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/win_types.h"

DWORD GetPrivateProfileStringW(const std::wstring& section, const std::wstring& key,
                               const std::wstring& default_value, wchar_t* buffer, DWORD size,
                               const std::wstring& file);
// The same into a wide string: the text a buffer of `size` characters would hold.
std::wstring GetPrivateProfileStringW(const std::wstring& section, const std::wstring& key,
                                      const std::wstring& default_value, DWORD size,
                                      const std::wstring& file);
// The value read as an integer: it is read as text into a buffer of 30 characters (a longer value
// is cut there first), then optional blanks (any control character too) and sign, then digits up to
// the first other character (text that does not begin with digits gives 0); "0x", "0o" and "0b" in
// lower case select hexadecimal, octal and binary digits, as Windows reads them. A missing or empty
// value gives `default_value`.
UINT GetPrivateProfileIntW(const std::wstring& section, const std::wstring& key, int default_value,
                           const std::wstring& file);
BOOL WritePrivateProfileStringW(const std::wstring& section, const std::wstring& key,
                                const std::wstring& value, const std::wstring& file);

namespace platform {

// A value as a buffer of `size` characters receives it: cut to size - 1 characters first, then
// its quotes removed.
std::wstring CutToBuffer(std::wstring_view value, std::size_t size);

// An INI text in memory, with the reading and writing rules above (also the fuzzing surface).
class IniDocument {
 public:
  enum class Encoding { kAnsi, kUtf8Bom, kUtf16Bom, kUtf16BeBom };

  IniDocument() = default;
  // Decodes file bytes by their byte-order mark (ANSI code page without one).
  static IniDocument FromBytes(std::string_view bytes);
  static IniDocument FromText(std::wstring_view text, Encoding encoding = Encoding::kAnsi);

  // The value without its quotes.
  std::optional<std::wstring> Get(std::wstring_view section, std::wstring_view key) const;
  // The value as it stands in the file (trimmed, quotes kept).
  std::optional<std::wstring> GetRaw(std::wstring_view section, std::wstring_view key) const;
  // False when the key already had this value (nothing changed).
  bool Set(std::wstring_view section, std::wstring_view key, std::wstring_view value);

  std::wstring Text() const;    // lines joined with "\r\n"
  // The file: lines read from bytes keep their own bytes and line ends; new and changed lines
  // are encoded as the file was and end in CR LF.
  std::string Bytes() const;
  Encoding encoding() const { return encoding_; }

 private:
  struct Line {
    std::wstring text;
    enum Kind { kOther, kSection, kKey, kBareKey } kind = kOther;
    std::wstring name;  // section or key name, trimmed
    std::size_t value_at = 0;  // kKey: index of the character after "="
    std::optional<std::string> bytes;  // the line as read, while unchanged
    std::string end;                   // its line end as read ("" for the last line)
  };
  static Line Classify(std::wstring text);
  std::string Encode(std::wstring_view text) const;
  // Index of the first line after the first matching section's header (0 for the empty name:
  // the lines before the first section), or npos.
  std::size_t FindSection(std::wstring_view section) const;

  std::vector<Line> lines_;
  bool ends_with_newline_ = true;
  Encoding encoding_ = Encoding::kAnsi;
};

}  // namespace platform
