/*
 * Parses INI text into a list of classified lines and answers lookups and edits by scanning those
 * lines, so lines it does not touch keep their content. It then writes the text back out in the
 * encoding it was read with. FromBytes picks the encoding from a leading byte-order mark, and
 * FromText splits the text into lines. Get and Set work only on the lines between a section header
 * and the next header, while Text and Bytes rebuild the output. The profile functions below read
 * or rewrite a whole file under one process-wide mutex, and they resolve bare file names against a
 * fixed directory.
 */
#include "platform/ini_file.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/file_bytes.h"
#include "platform/text.h"
#include "platform/win_file.h"

namespace platform {
namespace {

// Newline is not counted as blank because lines are already split on it before trimming.
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\v' || c == L'\f'; }

std::wstring Trim(std::wstring_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return std::wstring(s.substr(b, e - b));
}

std::wstring Unquote(std::wstring v) {
  // Quotes are removed only when both ends match. For example, 'a' becomes a, but 'a" is returned
  // unchanged.
  if (v.size() >= 2 && (v.front() == L'"' || v.front() == L'\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

}  // namespace

// A line becomes a section only if it starts with '[' and a ']' follows; otherwise the first '='
// makes it a key. Comments, blank lines and lines without '=' keep the default kind. value_at is
// an offset into the untrimmed text.
IniDocument::Line IniDocument::Classify(std::wstring text) {
  Line line;
  line.text = std::move(text);
  std::wstring t = Trim(line.text);
  if (t.empty() || t[0] == L';') return line;
  if (t[0] == L'[') {
    std::size_t close = t.find(L']');
    if (close != std::wstring::npos) {
      line.kind = Line::kSection;
      // The name is taken between '[' and the first ']' and then trimmed, so "[ Main ]x" gives
      // "Main".
      line.name = Trim(std::wstring_view(t).substr(1, close - 1));
      return line;
    }
  }
  std::size_t eq = line.text.find(L'=');
  if (eq == std::wstring::npos) return line;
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
    std::size_t end = text.find(L'\n', start);
    if (end == std::wstring_view::npos) end = text.size();
    std::wstring_view raw = text.substr(start, end - start);
    // Both LF and CRLF endings are accepted. A final "\n" adds no empty line because the loop
    // stops once start reaches the end.
    if (!raw.empty() && raw.back() == L'\r') raw.remove_suffix(1);
    doc.lines_.push_back(Classify(std::wstring(raw)));
    start = end + 1;
  }
  // Empty text counts as ending with a newline.
  doc.ends_with_newline_ = text.empty() || text.back() == L'\n';
  return doc;
}

IniDocument IniDocument::FromBytes(std::string_view bytes) {
  // A UTF-16LE BOM is checked first, then a UTF-8 BOM, and anything else is decoded with the ANSI
  // code page.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    return FromText(text::Utf16LeToWide(bytes.data() + 2, bytes.size() - 2), Encoding::kUtf16Bom);
  }
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    return FromText(text::Utf8ToWide(bytes.substr(3)), Encoding::kUtf8Bom);
  }
  return FromText(text::ToWide(bytes, CP_ACP), Encoding::kAnsi);
}

std::size_t IniDocument::FindSection(std::wstring_view section) const {
  std::wstring want = Trim(section);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    // Names compare without regard to case, and only the first matching header is found. Keys
    // under a later duplicate header are never searched.
    if (lines_[i].kind == Line::kSection && text::EqualsNoCase(lines_[i].name, want)) return i;
  }
  return std::wstring::npos;
}

std::optional<std::wstring> IniDocument::Get(std::wstring_view section, std::wstring_view key) const {
  std::size_t at = FindSection(section);
  if (at == std::wstring::npos) return std::nullopt;
  std::wstring want = Trim(key);
  for (std::size_t i = at + 1; i < lines_.size() && lines_[i].kind != Line::kSection; ++i) {
    const Line& l = lines_[i];
    if (l.kind == Line::kKey && text::EqualsNoCase(l.name, want)) {
      // The value is trimmed and then unquoted, so `key = "a b" ` yields a b.
      return Unquote(Trim(std::wstring_view(l.text).substr(l.value_at)));
    }
  }
  return std::nullopt;
}

void IniDocument::Set(std::wstring_view section, std::wstring_view key, std::wstring_view value) {
  std::wstring sec = Trim(section), k = Trim(key);
  std::size_t at = FindSection(sec);
  // A missing section is appended at the end of the document together with its key.
  if (at == std::wstring::npos) {
    lines_.push_back(Classify(L"[" + sec + L"]"));
    lines_.push_back(Classify(k + L"=" + std::wstring(value)));
    ends_with_newline_ = true;
    return;
  }
  // The new key goes after the last non-blank line of the section. With [A], x=1, blank, [B], it
  // lands at index 2, which keeps the blank line before [B].
  std::size_t last_content = at;
  std::size_t i = at + 1;
  for (; i < lines_.size() && lines_[i].kind != Line::kSection; ++i) {
    Line& l = lines_[i];
    if (l.kind == Line::kKey && text::EqualsNoCase(l.name, k)) {
      // Everything up to and including '=' is kept verbatim, so "Name = old" becomes "Name =new".
      l = Classify(l.text.substr(0, l.value_at) + std::wstring(value));
      return;
    }
    if (!Trim(l.text).empty()) last_content = i;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(last_content + 1),
                Classify(k + L"=" + std::wstring(value)));
  // If the inserted line is now the last line, a trailing newline is forced.
  if (last_content + 2 == lines_.size()) ends_with_newline_ = true;
}

std::wstring IniDocument::Text() const {
  std::wstring out;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    out += lines_[i].text;
    // Lines are joined with CRLF, and a trailing CRLF is added only when ends_with_newline_ is
    // set.
    if (i + 1 < lines_.size() || ends_with_newline_) out += L"\r\n";
  }
  return out;
}

std::string IniDocument::Bytes() const {
  std::wstring t = Text();
  switch (encoding_) {
    case Encoding::kUtf16Bom: return "\xFF\xFE" + text::WideToUtf16Le(t);
    case Encoding::kUtf8Bom: return "\xEF\xBB\xBF" + text::WideToUtf8(t);
    case Encoding::kAnsi: break;
  }
  return text::FromWide(t, CP_ACP);
}

}  // namespace platform

namespace {

std::mutex& ProfileLock() {
  static std::mutex* mu = new std::mutex;  // lives for the whole process
  return *mu;
}

std::wstring FullPath(const std::wstring& file) {
  // Only names with no slash or backslash are redirected; any other path is used as given.
  if (file.find_first_of(L"\\/") == std::wstring::npos) return L"C:\\windows\\" + file;
  return file;
}

std::optional<std::wstring> Lookup(const std::wstring& section, const std::wstring& key,
                                   const std::wstring& file) {
  std::string bytes;
  // Holding the lock while reading keeps a write in this process from interleaving with the read.
  std::lock_guard<std::mutex> lock(ProfileLock());
  if (!ReadWholeFileW(FullPath(file), &bytes)) return std::nullopt;
  return platform::IniDocument::FromBytes(bytes).Get(section, key);
}

}  // namespace

std::wstring GetPrivateProfileStringW(const std::wstring& section, const std::wstring& key,
                                      const std::wstring& default_value, DWORD size,
                                      const std::wstring& file) {
  if (size == 0) return {};
  std::optional<std::wstring> found = Lookup(section, key, file);
  std::wstring result;
  if (found) {
    result = *found;
  } else {
    // Trailing spaces are stripped only from the default, never from a found value.
    result = default_value;
    while (!result.empty() && result.back() == L' ') result.pop_back();
  }
  // Room is left for a terminator, so a size of 5 yields at most 4 characters.
  if (result.size() > size - 1) result.resize(size - 1);
  return result;
}

DWORD GetPrivateProfileStringW(const std::wstring& section, const std::wstring& key,
                               const std::wstring& default_value, wchar_t* buffer, DWORD size,
                               const std::wstring& file) {
  if (!buffer || size == 0) return 0;
  std::wstring result = GetPrivateProfileStringW(section, key, default_value, size, file);
  // The buffer must hold size characters. The result is at most size-1 long, so the terminator
  // always fits.
  std::memcpy(buffer, result.data(), result.size() * sizeof(wchar_t));
  buffer[result.size()] = L'\0';
  return static_cast<DWORD>(result.size());
}

UINT GetPrivateProfileIntW(const std::wstring& section, const std::wstring& key, int default_value,
                           const std::wstring& file) {
  std::optional<std::wstring> found = Lookup(section, key, file);
  // A non-empty value that has no digits, such as "abc", gives 0 rather than the default. Parsing
  // stops at the first non-digit, so "12abc" gives 12.
  if (!found || found->empty()) return static_cast<UINT>(default_value);
  const std::wstring& s = *found;
  std::size_t i = 0;
  while (i < s.size() && (s[i] == L' ' || s[i] == L'\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == L'-' || s[i] == L'+')) negative = s[i++] == L'-';
  UINT value = 0;
  for (; i < s.size() && s[i] >= L'0' && s[i] <= L'9'; ++i) {
    value = value * 10 + static_cast<UINT>(s[i] - L'0');  // wraps like the Windows reader
  }
  // A negative value wraps modulo 2^32, so "-5" returns 4294967291.
  return negative ? 0u - value : value;
}

BOOL WritePrivateProfileStringW(const std::wstring& section, const std::wstring& key,
                                const std::wstring& value, const std::wstring& file) {
  if (section.empty() || key.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::wstring path = FullPath(file);
  std::lock_guard<std::mutex> lock(ProfileLock());
  // OPEN_ALWAYS creates a missing file. Reading and rewriting go through one handle that shares
  // only reads, so no other writer can intervene.
  HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return FALSE;
  std::string bytes;
  bool ok = ReadRemainingBytes(h, &bytes);
  if (ok) {
    platform::IniDocument doc = platform::IniDocument::FromBytes(bytes);
    doc.Set(section, key, value);
    std::string out = doc.Bytes();
    DWORD written = 0;
    // The code rewinds, overwrites and then truncates, so shorter output leaves no stale tail from
    // the old file.
    ok = SetFilePointer(h, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
         WriteFile(h, out.data(), static_cast<DWORD>(out.size()), &written) &&
         written == out.size() && SetEndOfFile(h);
  }
  // The error is captured before CloseHandle can change it. ERROR_ACCESS_DENIED covers failures
  // that set no code, such as a short write.
  DWORD error = GetLastError();
  CloseHandle(h);
  if (!ok) SetLastError(error ? error : ERROR_ACCESS_DENIED);
  return ok ? TRUE : FALSE;
}
