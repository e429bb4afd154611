/*
 * Reads and writes registry hives in Wine's text format. Parse splits the file into lines and
 * keeps everything before the first key line as the header. It builds a RegistryKey tree from the
 * bracketed key paths and attaches each value line to the current key; lines that cannot be read
 * stay verbatim as opaque values, and other lines become the key's meta. Serialize writes the
 * header, then walks the tree depth-first through SerializeKey, encoding names and strings with
 * AppendEscaped, the inverse of ParseEscaped. Strings are held as UTF-16 code units (Units) so
 * escapes survive a round trip, and Find, Create and Remove walk backslash-separated paths,
 * matching names in any case.
 */
#include "platform/registry/registry_hive.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <utility>

#include "platform/text/text.h"

namespace platform {
namespace {

using Units = std::u16string;

// Gives the digit's value 0 to 15, or -1 for any other character; callers test for >= 0.
int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

void PushCodePoint(Units* out, char32_t cp) {
  // A code point above 0xFFFF becomes a surrogate pair, e.g. 0x1F600: 0x1F600 - 0x10000 = 0xF600,
  // high 0xD800 + 0x3D = 0xD83D, low 0xDC00 + 0x200 = 0xDE00. A value past 0x10FFFF becomes
  // U+FFFD; anything else, including a lone surrogate, is pushed as one unit.
  if (cp >= 0x10000 && cp <= 0x10FFFF) {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out->push_back(static_cast<char16_t>(cp > 0x10FFFF ? 0xFFFD : cp));
  }
}

// Lays each unit out as two little-endian bytes and lets text::Utf16LeToWide decode them, so
// surrogate pairs are turned into wide text by that function.
std::wstring UnitsToWide(const Units& units) {
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return text::Utf16LeToWide(bytes.data(), bytes.size());
}

// Each wide character goes through PushCodePoint, so one above 0xFFFF becomes two units.
Units WideToUnits(std::wstring_view wide) {
  Units out;
  for (wchar_t c : wide) PushCodePoint(&out, static_cast<char32_t>(c));
  return out;
}

// The same little-endian layout as UnitsToWide, kept as raw bytes, the form value data is stored
// in: "AB" gives 41 00 42 00.
std::string UnitsToBytes(const Units& units) {
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

// Parses an escaped string from line[pos] up to the unescaped `end` character. On success pos
// points behind `end`.
bool ParseEscaped(const std::wstring& line, std::size_t* pos, wchar_t end, Units* out) {
  std::size_t i = *pos;
  // Running off the end of the line without meeting `end` fails and leaves *pos unchanged.
  while (i < line.size()) {
    wchar_t c = line[i];
    if (c == end) {
      *pos = i + 1;
      return true;
    }
    if (c != L'\\') {
      PushCodePoint(out, static_cast<char32_t>(c));
      ++i;
      continue;
    }
    // A backslash that is the last character of the line fails.
    if (++i >= line.size()) return false;
    c = line[i++];
    switch (c) {
      case L'a': out->push_back(7); break;
      case L'b': out->push_back(8); break;
      case L'e': out->push_back(27); break;
      case L'f': out->push_back(12); break;
      case L'n': out->push_back(10); break;
      case L'r': out->push_back(13); break;
      case L't': out->push_back(9); break;
      case L'v': out->push_back(11); break;
      // \x takes at most four hex digits, so "\x41z" gives 'A' then 'z'; "\x" followed by no hex
      // digit gives a literal 'x'.
      case L'x': {
        unsigned v = 0;
        int n = 0;
        while (n < 4 && i < line.size() && HexDigit(line[i]) >= 0) v = v * 16 + HexDigit(line[i++]), ++n;
        if (n == 0) out->push_back(u'x');
        else out->push_back(static_cast<char16_t>(v));
        break;
      }
      default:
        // An octal escape takes one to three digits: "\101" gives 65.
        if (c >= L'0' && c <= L'7') {
          unsigned v = c - L'0';
          int n = 1;
          while (n < 3 && i < line.size() && line[i] >= L'0' && line[i] <= L'7') v = v * 8 + (line[i++] - L'0'), ++n;
          out->push_back(static_cast<char16_t>(v & 0xFFFF));
        } else {
          // Any other escaped character stands for itself, so a backslash before a backslash,
          // quote or bracket yields that character.
          PushCodePoint(out, static_cast<char32_t>(c));
        }
    }
  }
  return false;
}

// `specials` names two more characters that need a backslash: the quote for value names and
// strings, the brackets for key names.
void AppendEscaped(const Units& units, const char* specials, std::string* out) {
  // Indexed by control code; '.' marks a code without a one-letter escape, which is written in
  // octal instead.
  static const char kEscapes[33] = ".......abtnvfr.............e....";
  char buf[16];
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t c = units[i];
    bool next_exists = i + 1 < units.size();
    char16_t next = next_exists ? units[i + 1] : 0;
    if (c > 127) {
      // A following hex digit would be read as part of a short escape: use four digits then.
      bool pad = next_exists && next < 128 && HexDigit(next) >= 0;
      std::snprintf(buf, sizeof buf, pad ? "\\x%04x" : "\\x%x", static_cast<unsigned>(c));
      *out += buf;
    } else if (c < 32) {
      if (kEscapes[c] != '.') {
        out->push_back('\\');
        out->push_back(kEscapes[c]);
      } else {
        // Likewise code 1 followed by '5' becomes "\0015", since ParseEscaped takes up to three
        // octal digits.
        bool pad = next_exists && next >= u'0' && next <= u'7';
        std::snprintf(buf, sizeof buf, pad ? "\\%03o" : "\\%o", static_cast<unsigned>(c));
        *out += buf;
      }
    } else {
      if (c == u'\\' || c == static_cast<char16_t>(specials[0]) || c == static_cast<char16_t>(specials[1])) {
        out->push_back('\\');
      }
      out->push_back(static_cast<char>(c));
    }
  }
}

// Bytes are separated by commas, spaces or tabs; a lone digit before a separator is one byte, so
// "a,1f" gives 0x0a, 0x1f.
bool ParseHexBytes(const std::wstring& s, std::string* out) {
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == L' ' || s[i] == L'\t' || s[i] == L',')) ++i;
    if (i >= s.size()) break;
    int hi = HexDigit(s[i]);
    if (hi < 0) return false;
    int lo = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
    if (lo < 0) {
      out->push_back(static_cast<char>(hi));
      ++i;
    } else {
      out->push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    }
    // A hex character right after a two-digit byte fails, so "abc" is rejected.
    if (i < s.size() && s[i] != L',' && s[i] != L' ' && s[i] != L'\t') return false;
  }
  return true;
}

// Parses the part after "=" of a value line into type and data.
bool ParseData(const std::wstring& s, std::uint32_t* type, std::string* data) {
  std::size_t pos = 0;
  auto starts = [&](const wchar_t* prefix) {
    std::wstring_view p(prefix);
    return s.compare(0, p.size(), p) == 0;
  };
  auto string_data = [&](std::size_t at, std::uint32_t t) {
    if (at >= s.size() || s[at] != L'"') return false;
    std::size_t p = at + 1;
    Units u;
    if (!ParseEscaped(s, &p, L'"', &u)) return false;
    // The zero character is appended, so string data read from a file always ends in two zero
    // bytes; SerializeKey relies on this to choose the string form.
    u.push_back(0);
    *type = t;
    *data = UnitsToBytes(u);
    return true;
  };
  if (starts(L"\"")) return string_data(0, 1);
  if (starts(L"str(")) {
    pos = 4;
    unsigned t = 0;
    int n = 0;
    while (pos < s.size() && HexDigit(s[pos]) >= 0 && n < 8) t = t * 16 + HexDigit(s[pos++]), ++n;
    if (n == 0 || s.compare(pos, 2, L"):") != 0) return false;
    return string_data(pos + 2, t);
  }
  if (starts(L"dword:")) {
    std::wstring digits = s.substr(6);
    while (!digits.empty() && (digits.back() == L' ' || digits.back() == L'\t')) digits.pop_back();
    // More than eight digits fail rather than overflowing; "dword:1" gives the bytes 01 00 00 00.
    if (digits.empty() || digits.size() > 8) return false;
    std::uint32_t v = 0;
    for (wchar_t c : digits) {
      int d = HexDigit(c);
      if (d < 0) return false;
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    *type = 4;
    data->assign({static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                  static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)});
    return true;
  }
  std::uint32_t t = 3;
  if (starts(L"hex:")) {
    pos = 4;
  } else if (starts(L"hex(")) {
    pos = 4;
    unsigned v = 0;
    int n = 0;
    while (pos < s.size() && HexDigit(s[pos]) >= 0 && n < 8) v = v * 16 + HexDigit(s[pos++]), ++n;
    if (n == 0 || s.compare(pos, 2, L"):") != 0) return false;
    pos += 2;
    t = v;
  } else {
    return false;
  }
  std::string bytes;
  if (!ParseHexBytes(s.substr(pos), &bytes)) return false;
  *type = t;
  *data = std::move(bytes);
  return true;
}

std::string WideToAscii(std::wstring_view w) { return text::WideToUtf8(w); }

// A child of the root is written by its name alone; deeper paths are joined with a doubled
// backslash, as the file's escaping requires.
void SerializeKey(const RegistryKey& key, const std::string& path, bool is_root, std::string* out) {
  // Wine writes a key that has values or no subkeys (the others follow from their subkeys'
  // paths); a key the file listed keeps its line. The root has a line ("[]") only when it
  // has values or the file gave it one.
  bool emit = key.listed || !key.values.empty() || (!is_root && key.subkeys.empty());
  if (emit) {
    *out += "\n[" + path + "]";
    if (!key.stamp.empty()) *out += " " + key.stamp;
    *out += "\n";
    for (const auto& m : key.meta) *out += m + "\n";
    for (const auto& v : key.values) {
      if (!v.opaque.empty()) {
        *out += v.opaque + "\n";
        continue;
      }
      std::string line;
      if (v.name.empty()) {
        line = "@=";
      } else {
        line = "\"";
        AppendEscaped(WideToUnits(v.name), "\"\"", &line);
        line += "\"=";
      }
      bool is_string_type = v.type == 1 || v.type == 2 || v.type == 7;
      // Only even-length data ending in a zero character is written as a string. An unterminated
      // REG_SZ such as "A" (41 00) falls through to "hex(1):41,00", so it reads back with exactly
      // the bytes written.
      bool terminated = v.data.size() >= 2 && v.data.size() % 2 == 0 &&
                        v.data[v.data.size() - 1] == 0 && v.data[v.data.size() - 2] == 0;
      if (is_string_type && terminated) {
        if (v.type != 1) {
          char buf[24];
          std::snprintf(buf, sizeof buf, "str(%x):", v.type);
          line += buf;
        }
        Units u;
        // The terminating zero is implied by the string form.
        for (std::size_t i = 0; i + 2 < v.data.size(); i += 2) {
          u.push_back(static_cast<char16_t>(static_cast<unsigned char>(v.data[i]) |
                                            (static_cast<unsigned char>(v.data[i + 1]) << 8)));
        }
        line += "\"";
        AppendEscaped(u, "\"\"", &line);
        line += "\"";
      } else if (v.type == 4 && v.data.size() == 4) {
        char buf[24];
        std::uint32_t d = static_cast<unsigned char>(v.data[0]) |
                          (static_cast<unsigned char>(v.data[1]) << 8) |
                          (static_cast<unsigned char>(v.data[2]) << 16) |
                          (static_cast<std::uint32_t>(static_cast<unsigned char>(v.data[3])) << 24);
        std::snprintf(buf, sizeof buf, "dword:%08x", d);
        line += buf;
      } else {
        char buf[24];
        if (v.type == 3) {
          line += "hex:";
        } else {
          std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
          line += buf;
        }
        // `count` tracks the column; once a comma passes column 76 the line ends with a backslash
        // and continues indented by two spaces, which Parse joins back together.
        std::size_t count = line.size();
        for (std::size_t i = 0; i < v.data.size(); ++i) {
          std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(v.data[i]));
          line += buf;
          count += 2;
          if (i + 1 < v.data.size()) {
            line += ",";
            if (++count > 76) {
              line += "\\\n  ";
              count = 2;
            }
          }
        }
      }
      *out += line + "\n";
    }
  }
  // Subkeys are written in their stored order, recursively, after the key's own lines.
  for (const auto& sub : key.subkeys) {
    std::string name;
    AppendEscaped(WideToUnits(sub->name), "[]", &name);
    SerializeKey(*sub, is_root ? name : path + "\\\\" + name, false, out);
  }
}

}  // namespace

// Compares lowercased names by UTF-16 unit value, so characters above 0xFFFF sort by their
// surrogates.
bool WineNameLess(std::wstring_view a, std::wstring_view b) {
  return WideToUnits(text::ToLower(a)) < WideToUnits(text::ToLower(b));
}

RegistryKey* RegistryKey::FindSubkey(std::wstring_view name) const {
  // From the back: a file lists a key's subkeys one after another, so while parsing the one
  // looked for is usually the last.
  for (auto it = subkeys.rbegin(); it != subkeys.rend(); ++it) {
    if (text::EqualsNoCase((*it)->name, name)) return it->get();
  }
  return nullptr;
}

// The new key goes before the first sibling that sorts after it; no duplicate check is made here,
// and Create calls FindSubkey first.
RegistryKey* RegistryKey::AddSubkey(std::wstring name, const std::string& stamp) {
  auto fresh = std::make_unique<RegistryKey>();
  fresh->name = std::move(name);
  fresh->stamp = stamp;
  RegistryKey* made = fresh.get();
  auto at = std::find_if(subkeys.begin(), subkeys.end(),
                         [&](const auto& k) { return WineNameLess(made->name, k->name); });
  subkeys.insert(at, std::move(fresh));
  return made;
}

// Opaque entries are skipped in the comparison, so the new value goes before the first readable
// value that sorts after it.
RegistryValue* RegistryKey::AddValue(std::wstring name) {
  auto at = std::find_if(values.begin(), values.end(),
                         [&](const RegistryValue& v) { return v.opaque.empty() && WineNameLess(name, v.name); });
  RegistryValue fresh;
  fresh.name = std::move(name);
  return &*values.insert(at, std::move(fresh));
}

bool RegistryKey::LinkTarget(std::wstring* target) const {
  // A key is a link only when it has a "#link" meta line and a SymbolicLinkValue of type 6; the
  // target is decoded from UTF-16LE, and `target` may be null to test only.
  if (std::find(meta.begin(), meta.end(), "#link") == meta.end()) return false;
  const RegistryValue* v = FindValue(L"SymbolicLinkValue");
  if (!v || v->type != 6) return false;
  if (target) *target = text::Utf16LeToWide(v->data.data(), v->data.size());
  return true;
}

RegistryValue* RegistryKey::FindValue(std::wstring_view name) {
  for (auto& v : values) {
    // Opaque entries never match; the first readable value whose name matches in any case is
    // returned.
    if (v.opaque.empty() && text::EqualsNoCase(v.name, name)) return &v;
  }
  return nullptr;
}

const RegistryValue* RegistryKey::Value(std::size_t index) const {
  for (const auto& v : values) {
    if (!v.opaque.empty()) continue;
    // Counts readable values only: index 0 is the first non-opaque value, and an index past the
    // end gives null.
    if (index-- == 0) return &v;
  }
  return nullptr;
}

bool RegistryKey::RemoveValue(std::wstring_view name) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    // Only the first matching value is removed.
    if (it->opaque.empty() && text::EqualsNoCase(it->name, name)) {
      values.erase(it);
      return true;
    }
  }
  return false;
}

const RegistryValue* RegistryKey::FindValue(std::wstring_view name) const {
  return const_cast<RegistryKey*>(this)->FindValue(name);
}

// Empty components are dropped, so "\A\\B\" gives A and B, and an empty path gives none, which
// makes Find and Create return the root.
std::vector<std::wstring> SplitRegistryPath(std::wstring_view path) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L'\\', start);
    if (end == std::wstring_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

RegistryHive::RegistryHive() : root_(std::make_unique<RegistryKey>()) {}

void RegistryHive::SetDefaultHeader(bool machine_hive) {
  header_ = {"WINE REGISTRY Version 2",
             machine_hive ? ";; All keys relative to \\\\Machine"
                          : ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000",
             "", "#arch=win64"};
}

// Returns null at the first missing component.
RegistryKey* RegistryHive::Find(std::wstring_view path) const {
  RegistryKey* key = root_.get();
  for (const auto& part : SplitRegistryPath(path)) {
    key = key->FindSubkey(part);
    if (!key) return nullptr;
  }
  return key;
}

// *created reports whether the last component was added; missing parents are added too with the
// same stamp, and an empty path gives the root with *created false.
RegistryKey* RegistryHive::Create(std::wstring_view path, const std::string& stamp, bool* created) {
  RegistryKey* key = root_.get();
  bool made = false;
  for (auto& part : SplitRegistryPath(path)) {
    RegistryKey* sub = key->FindSubkey(part);
    made = !sub;
    key = sub ? sub : key->AddSubkey(std::move(part), stamp);
  }
  if (created) *created = made;
  return key;
}

// Takes the first "All keys relative to" header line, collapses doubled backslashes and strips
// leading backslashes and a "Registry\" prefix: the machine header written by SetDefaultHeader
// gives "Machine". Without such a line the result is empty.
std::wstring RegistryHive::RootPath() const {
  constexpr std::string_view kLead = ";; All keys relative to ";
  for (const auto& line : header_) {
    if (line.compare(0, kLead.size(), kLead) != 0) continue;
    std::wstring path;
    std::wstring rest = text::Utf8ToWide(std::string_view(line).substr(kLead.size()));
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == L'\\' && i + 1 < rest.size() && rest[i + 1] == L'\\') ++i;
      path.push_back(rest[i]);
    }
    while (!path.empty() && path.front() == L'\\') path.erase(0, 1);
    // The length test keeps a path that is only "Registry\" as it is.
    if (path.size() > 9 && text::EqualsNoCase(path.substr(0, 9), L"Registry\\")) path.erase(0, 9);
    return path;
  }
  return {};
}

// Erasing the owning pointer drops the key with all its subkeys; an empty path fails, so the root
// is never removed.
bool RegistryHive::Remove(std::wstring_view path) {
  auto parts = SplitRegistryPath(path);
  if (parts.empty()) return false;
  RegistryKey* parent = root_.get();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    parent = parent->FindSubkey(parts[i]);
    if (!parent) return false;
  }
  auto& subs = parent->subkeys;
  auto it = std::find_if(subs.begin(), subs.end(),
                         [&](const auto& k) { return text::EqualsNoCase(k->name, parts.back()); });
  if (it == subs.end()) return false;
  subs.erase(it);
  return true;
}

RegistryHive RegistryHive::Parse(std::string_view file) {
  RegistryHive hive;
  // Split into lines (LF or CRLF).
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // A final newline ends the loop without adding an empty last line.
  while (start < file.size()) {
    std::size_t end = file.find('\n', start);
    if (end == std::string_view::npos) end = file.size();
    std::string_view line = file.substr(start, end - start);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  // A key's subkeys by upper-case name (a key such as CLSID has thousands, too many to compare
  // one by one for every key line), and the previous key line's components, which the next
  // one mostly shares.
  std::unordered_map<std::wstring, RegistryKey*> index;
  std::vector<std::pair<std::wstring, RegistryKey*>> previous;
  RegistryKey* current = nullptr;
  bool in_header = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view raw = lines[i];
    if (raw.empty()) {
      if (in_header) hive.header_.emplace_back();
      continue;
    }
    if (raw[0] == '[') {
      std::wstring line = text::Utf8ToWide(raw);
      std::size_t pos = 1;
      Units name;
      if (ParseEscaped(line, &pos, L']', &name)) {
        in_header = false;
        std::wstring stamp = line.substr(pos);
        while (!stamp.empty() && (stamp.front() == L' ' || stamp.front() == L'\t')) stamp.erase(0, 1);
        // Keys stay in the order the file lists them (a parent the file never lists takes
        // the place of its first subkey).
        auto parts = SplitRegistryPath(UnitsToWide(name));
        std::size_t shared = 0;
        while (shared < parts.size() && shared < previous.size() && previous[shared].first == parts[shared]) ++shared;
        previous.resize(shared);
        current = shared ? previous.back().second : hive.root_.get();
        for (std::size_t p = shared; p < parts.size(); ++p) {
          std::wstring slot = text::ToUpper(parts[p]) + L'\n' + std::to_wstring(reinterpret_cast<std::uintptr_t>(current));
          RegistryKey*& sub = index[slot];
          if (!sub) {
            // Parsed keys are appended in file order, not in WineNameLess order.
            current->subkeys.push_back(std::make_unique<RegistryKey>());
            sub = current->subkeys.back().get();
            sub->name = parts[p];
          }
          current = sub;
          previous.emplace_back(std::move(parts[p]), current);
        }
        // When a key is listed twice, its later line's stamp is kept.
        current->listed = true;
        current->stamp = WideToAscii(stamp);
        continue;
      }
    }
    // Lines before the first key line, and a bracketed line that fails to parse there, stay in the
    // header.
    if (in_header) {
      hive.header_.emplace_back(raw);
      continue;
    }
    if (!current) continue;
    if (raw[0] == '"' || raw[0] == '@') {
      // Long hex data ends its line with a backslash and goes on in an indented line.
      auto continues = [&](std::size_t next) {
        return next < lines.size() && !lines[next].empty() && (lines[next][0] == ' ' || lines[next][0] == '\t');
      };
      std::string joined(raw);
      // Holds the original lines with their breaks, written back unchanged if the value cannot be
      // read.
      std::string as_written(raw);  // kept verbatim when the value cannot be read
      // Only a hex value whose line ends in a backslash and whose next line is indented continues.
      while (!joined.empty() && joined.back() == '\\' && continues(i + 1) &&
             joined.find("=hex") != std::string::npos) {
        joined.pop_back();
        std::string_view next = lines[++i];
        as_written += "\n";
        as_written += next;
        std::size_t skip = next.find_first_not_of(" \t");
        if (skip != std::string_view::npos) joined += next.substr(skip);
      }
      std::wstring line = text::Utf8ToWide(joined);
      RegistryValue value;
      std::size_t pos = 0;
      bool ok = true;
      if (line[0] == L'@') {
        pos = 1;
      } else {
        pos = 1;
        Units name;
        ok = ParseEscaped(line, &pos, L'"', &name);
        value.name = UnitsToWide(name);
      }
      // The '=' must follow the name directly.
      ok = ok && pos < line.size() && line[pos] == L'=' &&
           ParseData(line.substr(pos + 1), &value.type, &value.data);
      if (ok) {
        // A name repeated within one key replaces the earlier value in place.
        if (RegistryValue* existing = current->FindValue(value.name)) {
          *existing = std::move(value);
        } else {
          current->values.push_back(std::move(value));
        }
      } else {
        // An unreadable line becomes an opaque value, which SerializeKey writes back as it came.
        RegistryValue kept;
        kept.opaque = as_written;
        current->values.push_back(std::move(kept));
      }
      continue;
    }
    // Any other line, such as "#link", is kept as meta and written after the key line.
    current->meta.emplace_back(raw);
  }
  while (!hive.header_.empty() && hive.header_.back().empty()) hive.header_.pop_back();
  return hive;
}

std::string RegistryHive::Serialize() const {
  std::string out;
  // A hive with no header still gets its first line.
  if (header_.empty()) {
    out = "WINE REGISTRY Version 2\n";
  } else {
    for (const auto& line : header_) out += line + "\n";
  }
  SerializeKey(*root_, "", true, &out);
  return out;
}

}  // namespace platform
