/*
 * Implements IniDocument, a line-by-line model of an INI file that keeps each read line's original
 * bytes and line break, so a rewrite changes only the lines it touched, and on top of it the
 * profile calls GetPrivateProfileStringW, GetPrivateProfileIntW and WritePrivateProfileStringW.
 * FromBytes takes the encoding from a byte order mark, splits lines at CR, LF or CRLF in units of
 * that encoding, and classifies each as a section, key, bare key or neither. Every profile read
 * and write takes one process-wide lock; a write reads the file, calls Set and, only if something
 * changed, replaces the file with Bytes().
 */
#include "platform/registry/ini_file.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/files/file_bytes.h"
#include "platform/files/file_replace.h"
#include "platform/files/win_file.h"
#include "platform/text/text.h"

namespace platform {
namespace {

// Only space, tab, CR, VT and FF count as blank; other characters stay part of names and values.
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\v' || c == L'\f'; }

std::wstring Trim(std::wstring_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return std::wstring(s.substr(b, e - b));
}

}  // namespace

// The buffer is filled before the quotes go: the opening quote is skipped, the rest is cut to
// size - 1 characters, and the last character copied is dropped only when the cut left the
// closing quote in (so a cut that falls just before it takes the character before it instead).
std::wstring CutToBuffer(std::wstring_view value, std::size_t size) {
  if (size == 0) return {};
  // Quoting needs at least two characters and the same mark at both ends, so "'abc\"" comes back
  // with both marks.
  const bool quoted = value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
                      value.back() == value.front();
  if (quoted) value.remove_prefix(1);
  std::wstring out(value.substr(0, size - 1));
  // Example: for "\"abc\"" and size 10 the result is "abc"; with size 4 the cut gives "abc", which
  // still reaches the closing quote, so 'c' is dropped and "ab" remains; with size 3 the result is
  // also "ab".
  if (quoted && size >= value.size() && !out.empty()) out.pop_back();
  return out;
}

IniDocument::Line IniDocument::Classify(std::wstring text) {
  Line line;
  line.text = std::move(text);
  std::wstring t = Trim(line.text);
  if (t.empty()) return line;
  // A header needs '[' first after trimming and a ']' anywhere; rfind takes the last one, so
  // "[a]b]" names "a]b", and "[abc" falls through to the key rules.
  if (t[0] == L'[') {
    std::size_t close = t.rfind(L']');
    if (close != std::wstring::npos) {
      line.kind = Line::kSection;
      line.name = Trim(std::wstring_view(t).substr(1, close - 1));
      return line;
    }
  }
  // The '=' is found in the untrimmed text, so value_at indexes line.text; the name is what
  // precedes the first '=', so "a=b=c" is key "a" with value "b=c".
  std::size_t eq = line.text.find(L'=');
  if (eq == std::wstring::npos) {
    // Text with no '=' is a bare key named by its trimmed text; Set can later give it a value.
    line.kind = Line::kBareKey;
    line.name = std::move(t);
    return line;
  }
  line.kind = Line::kKey;
  line.name = Trim(std::wstring_view(line.text).substr(0, eq));
  line.value_at = eq + 1;
  return line;
}

IniDocument IniDocument::FromText(std::wstring_view text, Encoding encoding) {
  IniDocument doc;
  doc.encoding_ = encoding;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of(L"\r\n", start);
    if (end == std::wstring_view::npos) end = text.size();
    doc.lines_.push_back(Classify(std::wstring(text.substr(start, end - start))));
    // CRLF is one break and a lone CR or LF is one each, so "a\r\rb" gives "a", an empty line and
    // "b".
    if (end + 1 < text.size() && text[end] == L'\r' && text[end + 1] == L'\n') ++end;
    start = end + 1;
  }
  // Only whether the text ended in a break is kept, not which break it was.
  doc.ends_with_newline_ = text.empty() || text.back() == L'\n' || text.back() == L'\r';
  return doc;
}

IniDocument IniDocument::FromBytes(std::string_view bytes) {
  auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  IniDocument doc;
  std::size_t at = 0, unit = 1;
  bool big_endian = false;
  if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
    doc.encoding_ = Encoding::kUtf16Bom;
    // The mark is skipped and kept in no line; Bytes() writes it back from encoding_.
    at = unit = 2;
  } else if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
    doc.encoding_ = Encoding::kUtf16BeBom;
    at = unit = 2;
    big_endian = true;
  } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    doc.encoding_ = Encoding::kUtf8Bom;
    at = 3;
  }
  // A stray last byte of UTF-16 is half a character: dropped, as a UTF-16 reader drops it, so
  // that a rewrite puts its lines behind the last whole one, not one byte off.
  if (unit == 2 && bytes.size() % 2 != 0) bytes.remove_suffix(1);
  // In UTF-16 a unit is two bytes joined in the file's order, so breaks are found only as whole
  // code units: U+0A0D is stored little-endian as bytes 0D 0A, yet it splits no line.
  auto unit_at = [&](std::size_t i) -> unsigned {
    if (unit == 1) return byte(i);
    return big_endian ? (byte(i) << 8) | byte(i + 1) : byte(i) | (byte(i + 1) << 8);
  };
  auto decode = [&](std::string_view b) {
    switch (doc.encoding_) {
      case Encoding::kUtf16Bom: return text::Utf16LeToWide(b.data(), b.size());
      case Encoding::kUtf16BeBom: {
        std::string swapped(b);
        // Big-endian pairs are swapped into little-endian order, so one decoder serves both.
        for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
        return text::Utf16LeToWide(swapped.data(), swapped.size());
      }
      case Encoding::kUtf8Bom: return text::Utf8ToWide(b);
      case Encoding::kAnsi: break;
    }
    return text::ToWide(b, CP_ACP);
  };
  std::size_t line_start = at;
  while (at < bytes.size()) {
    unsigned u = unit_at(at);
    if (u != '\r' && u != '\n') {
      at += unit;
      continue;
    }
    std::size_t end_start = at;
    at += unit;
    // A CR followed by LF is one break, and its exact bytes go into line.end so Bytes() writes
    // them back unchanged.
    if (u == '\r' && at < bytes.size() && unit_at(at) == '\n') at += unit;
    std::string_view content = bytes.substr(line_start, end_start - line_start);
    Line line = Classify(decode(content));
    // The undecoded bytes are kept, so a line that is never changed is written back byte for byte,
    // whatever the decoder made of it.
    line.bytes = std::string(content);
    line.end = std::string(bytes.substr(end_start, at - end_start));
    doc.lines_.push_back(std::move(line));
    line_start = at;
  }
  // A last line without a break gets no end; nothing after the mark counts as ending in a break.
  doc.ends_with_newline_ = line_start >= bytes.size();
  if (!doc.ends_with_newline_) {
    std::string_view content = bytes.substr(line_start);
    Line line = Classify(decode(content));
    line.bytes = std::string(content);
    doc.lines_.push_back(std::move(line));
  }
  return doc;
}

std::size_t IniDocument::FindSection(std::wstring_view section) const {
  std::wstring want = Trim(section);
  // The lines before the first section line are the section with the empty name, and as the
  // first section of the file it is the one an empty name finds.
  if (want.empty()) return 0;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    // The first header that matches without regard to case wins; the index returned is the line
    // after it, where the body starts.
    if (lines_[i].kind == Line::kSection && text::EqualsNoCase(lines_[i].name, want)) return i + 1;
  }
  return std::wstring::npos;
}

std::optional<std::wstring> IniDocument::Get(std::wstring_view section, std::wstring_view key) const {
  std::optional<std::wstring> raw = GetRaw(section, key);
  // Quotes are stripped as the profile reader strips them, with a size one past the raw length so
  // nothing is cut: "\"x\"" gives "x".
  if (raw) return CutToBuffer(*raw, raw->size() + 1);
  return raw;
}

std::optional<std::wstring> IniDocument::GetRaw(std::wstring_view section, std::wstring_view key) const {
  std::size_t body = FindSection(section);
  if (body == std::wstring::npos) return std::nullopt;
  std::wstring want = Trim(key);
  // The scan stops at the next header and the first matching key wins; bare keys never match, so a
  // name without '=' reads as missing.
  for (std::size_t i = body; i < lines_.size() && lines_[i].kind != Line::kSection; ++i) {
    const Line& l = lines_[i];
    if (l.kind == Line::kKey && text::EqualsNoCase(l.name, want)) {
      return Trim(std::wstring_view(l.text).substr(l.value_at));
    }
  }
  return std::nullopt;
}

bool IniDocument::Set(std::wstring_view section, std::wstring_view key, std::wstring_view value) {
  std::wstring sec = Trim(section), k = Trim(key);
  std::size_t body = FindSection(sec);
  if (body == std::wstring::npos) {
    // A missing section is appended with its key; new lines carry no bytes, so Bytes() encodes
    // them and ends them with CRLF.
    lines_.push_back(Classify(L"[" + sec + L"]"));
    lines_.push_back(Classify(k + L"=" + std::wstring(value)));
    // The new last line gets a break, and the old last line gets CRLF because it is no longer
    // last.
    ends_with_newline_ = true;
    return true;
  }
  std::size_t insert_at = body;  // behind the section's last line that is not blank
  for (std::size_t i = body; i < lines_.size() && lines_[i].kind != Line::kSection; ++i) {
    Line& l = lines_[i];
    if ((l.kind == Line::kKey || l.kind == Line::kBareKey) && text::EqualsNoCase(l.name, k)) {
      std::wstring replaced;
      if (l.kind == Line::kKey) {
        // The trimmed old value is compared, so writing the same value returns false and the
        // caller skips rewriting the file.
        if (Trim(std::wstring_view(l.text).substr(l.value_at)) == value) return false;
        // Everything up to and including the '=' is kept as written, so the key's spacing and case
        // survive.
        replaced = l.text.substr(0, l.value_at) + std::wstring(value);
      } else {
        replaced = l.text + L"=" + std::wstring(value);
      }
      // Classify builds a fresh line without stored bytes, so the new text is encoded, but the
      // original break is carried over.
      std::string end = std::move(l.end);
      l = Classify(std::move(replaced));
      l.end = std::move(end);
      return true;
    }
    // insert_at follows the section's last non-blank line, so a new key goes before the blank
    // lines ahead of the next section, or right after a header with only blanks under it.
    if (!Trim(l.text).empty()) insert_at = i + 1;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert_at), Classify(k + L"=" + std::wstring(value)));
  // A key appended at the very end becomes the last line and is given a break.
  if (insert_at + 1 == lines_.size()) ends_with_newline_ = true;
  return true;
}

std::wstring IniDocument::Text() const {
  std::wstring out;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    out += lines_[i].text;
    // CRLF separates lines and follows the last one only if the document ended in a break; stored
    // breaks are not used here.
    if (i + 1 < lines_.size() || ends_with_newline_) out += L"\r\n";
  }
  return out;
}

std::string IniDocument::Encode(std::wstring_view t) const {
  switch (encoding_) {
    case Encoding::kUtf16Bom: return text::WideToUtf16Le(t);
    case Encoding::kUtf16BeBom: {
      std::string b = text::WideToUtf16Le(t);
      for (std::size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
      return b;
    }
    case Encoding::kUtf8Bom: return text::WideToUtf8(t);
    case Encoding::kAnsi: break;
  }
  return text::FromWide(t, CP_ACP);
}

std::string IniDocument::Bytes() const {
  std::string out;
  switch (encoding_) {
    case Encoding::kUtf16Bom: out = "\xFF\xFE"; break;
    case Encoding::kUtf16BeBom: out = "\xFE\xFF"; break;
    case Encoding::kUtf8Bom: out = "\xEF\xBB\xBF"; break;
    case Encoding::kAnsi: break;
  }
  // Lines built by Set are ended with CRLF in the document's encoding, four bytes in UTF-16.
  const std::string crlf = Encode(L"\r\n");
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Line& l = lines_[i];
    // Lines read from the file are written from their original bytes; only lines built by Set are
    // encoded from their text.
    out += l.bytes ? *l.bytes : Encode(l.text);
    if (!l.end.empty()) out += l.end;
    else if (i + 1 < lines_.size() || ends_with_newline_) out += crlf;
  }
  return out;
}

}  // namespace platform

namespace {

// One lock orders every profile read and write made through these functions in this process.
std::mutex& ProfileLock() {
  static std::mutex* mu = new std::mutex;  // lives for the whole process
  return *mu;
}

std::wstring FullPath(const std::wstring& file) {
  // A name with no backslash or slash is placed in C:\windows, so "app.ini" becomes
  // "C:\windows\app.ini"; any path with a separator is used as given.
  if (file.find_first_of(L"\\/") == std::wstring::npos) return L"C:\\windows\\" + file;
  return file;
}

std::optional<std::wstring> Lookup(const std::wstring& section, const std::wstring& key,
                                   const std::wstring& file) {
  std::string bytes;
  std::lock_guard<std::mutex> lock(ProfileLock());
  // A file that cannot be read gives no value, like a missing key, so the caller falls back to its
  // default.
  if (!ReadWholeFileW(FullPath(file), &bytes)) return std::nullopt;
  // GetRaw keeps any quotes; the caller strips them while cutting to its own buffer size.
  return platform::IniDocument::FromBytes(bytes).GetRaw(section, key);
}

// The file's bytes for a rewrite, opened as Windows opens a profile it writes (for reading and
// writing, sharing both), so that a read-only file (ERROR_ACCESS_DENIED) or one another handle
// holds against that (ERROR_SHARING_VIOLATION) is refused before anything is written; a reader
// that lets others read and write does not stop the write. A missing file reads as empty; a
// missing folder fails.
bool ReadForRewrite(const std::wstring& path, std::string* bytes) {
  HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL);
  // Only a missing file counts as success, read as empty bytes; any other open failure keeps its
  // error for the caller.
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  const bool ok = ReadRemainingBytes(h, bytes);
  // The error is taken before CloseHandle can change it; a failed read with no error code is
  // reported as access denied.
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!ok) SetLastError(error ? error : ERROR_ACCESS_DENIED);
  return ok;
}

}  // namespace

std::wstring GetPrivateProfileStringW(const std::wstring& section, const std::wstring& key,
                                      const std::wstring& default_value, DWORD size,
                                      const std::wstring& file) {
  if (size == 0) return {};
  std::optional<std::wstring> found = Lookup(section, key, file);
  // The value is unquoted and cut to size - 1 characters, leaving room for the terminating NUL.
  if (found) return platform::CutToBuffer(*found, size);
  std::wstring_view def = default_value;
  while (!def.empty() && def.back() == L' ') def.remove_suffix(1);
  return platform::CutToBuffer(def, size);
}

DWORD GetPrivateProfileStringW(const std::wstring& section, const std::wstring& key,
                               const std::wstring& default_value, wchar_t* buffer, DWORD size,
                               const std::wstring& file) {
  if (!buffer || size == 0) return 0;
  std::wstring result = GetPrivateProfileStringW(section, key, default_value, size, file);
  // The result has at most size - 1 characters, so it and its NUL fit; the count returned leaves
  // out the NUL.
  std::memcpy(buffer, result.data(), result.size() * sizeof(wchar_t));
  buffer[result.size()] = L'\0';
  return static_cast<DWORD>(result.size());
}

UINT GetPrivateProfileIntW(const std::wstring& section, const std::wstring& key, int default_value,
                           const std::wstring& file) {
  // Read as text into a buffer of 30 characters, as Windows does: longer values are cut there.
  const std::wstring s = GetPrivateProfileStringW(section, key, L"", 30, file);
  // A key that is present with an empty value also gives the default.
  if (s.empty()) return static_cast<UINT>(default_value);
  std::size_t i = 0;
  while (i < s.size() && s[i] <= L' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == L'-' || s[i] == L'+')) negative = s[i++] == L'-';
  UINT base = 10;
  // Prefixes are matched in lower case only, so "0X10" reads as 0, because 'X' ends the number.
  if (i + 1 < s.size() && s[i] == L'0') {
    if (s[i + 1] == L'x') base = 16;
    else if (s[i + 1] == L'o') base = 8;
    else if (s[i + 1] == L'b') base = 2;
    if (base != 10) i += 2;
  }
  UINT value = 0;
  for (; i < s.size(); ++i) {
    wchar_t c = s[i];
    // A digit at or above the base ends the number: "12z" gives 12 and "0b102" gives 2.
    UINT digit = c >= L'0' && c <= L'9' ? c - L'0'
                 : c >= L'a' && c <= L'f' ? c - L'a' + 10
                 : c >= L'A' && c <= L'F' ? c - L'A' + 10
                                            : 99;
    if (digit >= base) break;
    value = value * base + digit;  // wraps like the Windows reader
  }
  // Negation is done in unsigned arithmetic, so "-1" gives 0xFFFFFFFF.
  return negative ? 0u - value : value;
}

BOOL WritePrivateProfileStringW(const std::wstring& section, const std::wstring& key,
                                const std::wstring& value, const std::wstring& file) {
  std::wstring path = FullPath(file);
  std::lock_guard<std::mutex> lock(ProfileLock());
  std::string bytes;
  // Open or read failures other than a missing file return FALSE with the error already set.
  if (!ReadForRewrite(path, &bytes)) return FALSE;
  platform::IniDocument doc = platform::IniDocument::FromBytes(bytes);
  // An unchanged value leaves the file untouched and still reports success.
  if (!doc.Set(section, key, value)) return TRUE;
  // The settings are saved once this returns: the new file reaches the disk whole, or the old
  // one stays.
  return ReplaceFileContentsW(path, doc.Bytes(), TRUE);
}
