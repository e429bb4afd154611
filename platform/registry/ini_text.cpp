/*
 * Parses an INI text once into a map from lower-cased section names to lower-cased key names to
 * trimmed values, then answers lookups from that map. The constructor does all the parsing;
 * FromFile reads a host file whole and passes it on; Get, GetOr and GetUInt only look up,
 * lower-casing their arguments the same way.
 */
#include "platform/registry/ini_text.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

// ASCII letters only; bytes of 0x80 and above, such as UTF-8 sequences, pass through unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// CR is trimmed as a blank, so lines split at LF lose the CR of a CR LF ending.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

IniText::IniText(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string section;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = Trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // Blank lines and lines starting with ";" or "#" are skipped.
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      std::size_t close = line.find(']');
      // The name runs to the first "]", or to the line end without one: "[ x ]" and "[x" both give
      // "x".
      section = Lower(Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1)));
      continue;
    }
    std::size_t eq = line.find('=');
    // A line without "=" is dropped.
    if (eq == std::string_view::npos) continue;
    std::string key = Lower(Trim(line.substr(0, eq)));
    // Keys before any section line go into the section with the empty name.
    auto& keys = sections_[section];
    // The count check keeps the first occurrence; a later duplicate key is ignored.
    if (!keys.count(key)) keys[key] = std::string(Trim(line.substr(eq + 1)));
  }
}

IniText IniText::FromFile(const std::string& host_path, bool* ok) {
  std::ifstream in(host_path, std::ios::binary);
  if (ok) *ok = static_cast<bool>(in);
  if (!in) return IniText();
  std::ostringstream ss;
  ss << in.rdbuf();
  return IniText(ss.str());
}

std::optional<std::string> IniText::Get(std::string_view section, std::string_view key) const {
  auto s = sections_.find(Lower(section));
  if (s == sections_.end()) return std::nullopt;
  auto k = s->second.find(Lower(key));
  if (k == s->second.end()) return std::nullopt;
  return k->second;
}

std::string IniText::GetOr(std::string_view section, std::string_view key, std::string_view def) const {
  auto v = Get(section, key);
  return v ? *v : std::string(def);
}

std::uint32_t IniText::GetUInt(std::string_view section, std::string_view key, std::uint32_t def) const {
  auto v = Get(section, key);
  if (!v || v->empty()) return def;
  char* end = nullptr;
  unsigned long long n = std::strtoull(v->c_str(), &end, 0);
  // Base 0 lets strtoull read 0x hex and a leading 0 as octal; trailing text as in "12abc", or a
  // value above 0xFFFFFFFF, gives def.
  if (end == v->c_str() || *end != '\0' || n > 0xFFFFFFFFull) return def;
  return static_cast<std::uint32_t>(n);
}

}  // namespace platform
