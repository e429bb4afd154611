/*
 * Reads the program's texts as they stand in the source tree, for the tests that compare
 * languages: language sources through the shared parser, skin .ini files as key=value lines, the
 * printf conversions of a text, the "%{...}" keys of a skin template, and the literal language
 * keys that C++ sources pass to a fixed set of calls. Each reader takes host paths or text and
 * returns plain containers, with no state kept between calls. File lists are sorted before
 * reading, so duplicate reports and the first place recorded for a key do not depend on directory
 * order.
 */
#include "tests/support/language_sources.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/text/text.h"
#include "tools/language_source.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Drops a trailing '\r' so CRLF files give the same lines as LF ones; a last line without a
// newline is still kept, and "a\n" gives one line, not two.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A UTF-8 byte order mark would otherwise become part of the first key of the file.
std::string WithoutBom(std::string text) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  return text;
}

// The letters that may end a conversion in FormatConversions, including the wide-text forms 'S'
// and 'C'.
bool IsConversionLetter(char c) { return std::string_view("diouxXeEfgGaAcspSnC").find(c) != std::string_view::npos; }

}  // namespace

// A missing file sets error to "missing" and gives no texts; otherwise ParseLanguageSource reports
// into error, and the sections it returned are still flattened in order.
std::vector<LanguageText> ReadLanguageSource(const fs::path& file, std::string* error) {
  std::vector<LanguageText> texts;
  if (!fs::exists(file)) {
    *error = "missing";
    return texts;
  }
  std::vector<LanguageSourceSection> sections;
  ParseLanguageSource(ReadHostFile(file), &sections, error);
  for (const auto& section : sections)
    for (const auto& [key, value] : section.entries) texts.push_back({section.name, key, value});
  return texts;
}

std::map<std::string, std::string> ReadSkinTexts(const fs::path& file_or_folder,
                                                 std::vector<std::string>* duplicates) {
  std::vector<fs::path> files;
  if (fs::is_directory(file_or_folder)) {
    for (const auto& e : fs::directory_iterator(file_or_folder))
      if (e.is_regular_file() && e.path().extension() == ".ini") files.push_back(e.path());
    // Sorting fixes the reading order, and so which file a duplicate key is reported against.
    std::sort(files.begin(), files.end());
  } else if (fs::exists(file_or_folder)) {
    files.push_back(file_or_folder);
  }
  std::map<std::string, std::string> texts;
  for (const auto& file : files) {
    for (const std::string& line : Lines(WithoutBom(ReadHostFile(file)))) {
      // Section headers are skipped, so keys of all sections and all files share one map.
      if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
      // Only the first '=' splits, so a value may contain '='; nothing is trimmed, so "a = b"
      // gives the key "a " and the value " b".
      std::size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string key = line.substr(0, eq);
      // emplace keeps the first value; a later one is only reported, and only when duplicates is
      // non-null.
      if (!texts.emplace(key, line.substr(eq + 1)).second && duplicates)
        duplicates->push_back(file.filename().string() + ": " + key);
    }
  }
  return texts;
}

// Walks the text for '%' and reads flags, width, precision and length before the conversion
// letter; "%5.2f of %ls, 50 %" gives "%5.2f" and "%ls", and a trailing "%5" gives "%5?".
std::vector<std::string> FormatConversions(const std::string& s) {
  std::vector<std::string> found;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // Skipping the second '%' keeps "%%d" as the single entry "%%" rather than also finding "%d".
    if (i + 1 < s.size() && s[i + 1] == '%') {
      found.push_back("%%");
      ++i;
      continue;
    }
    // %[flags][width][.precision][length]conversion
    std::size_t j = i + 1;
    while (j < s.size() && std::string_view("-+ #0").find(s[j]) != std::string_view::npos) ++j;
    while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '*')) ++j;
    if (j < s.size() && s[j] == '.') {
      ++j;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '*')) ++j;
    }
    // Longer length forms come first so "I64" is not taken as "I" nor "ll" as "l"; at most one
    // length is read.
    for (const char* length : {"I64", "I32", "hh", "ll", "h", "l", "L", "z", "j", "t", "I", "w"}) {
      if (s.compare(j, std::strlen(length), length) == 0) {
        j += std::strlen(length);
        break;
      }
    }
    if (j < s.size() && IsConversionLetter(s[j])) {
      found.push_back(s.substr(i, j - i + 1));
      // Resuming after the letter keeps a conversion's own characters from being scanned again.
      i = j;
    } else {
      // A lone percent sign (such as "50 %") is no conversion, but one that looks like the
      // start of one is kept so that a damaged conversion does not pass unseen.
      if (j > i + 1) found.push_back(s.substr(i, j - i) + "?");
    }
  }
  return found;
}

// Wide text goes through UTF-8 so both overloads share one scanner.
std::vector<std::string> FormatConversions(const std::wstring& text) {
  return FormatConversions(text::WideToUtf8(text));
}

// A key is the text between "%{" and the next '}'; a repeated key is kept once, and an unclosed
// "%{" ends the scan.
std::set<std::string> SkinTemplateKeys(const std::string& xml) {
  std::set<std::string> keys;
  for (std::size_t at = xml.find("%{"); at != std::string::npos; at = xml.find("%{", at + 2)) {
    std::size_t end = xml.find('}', at);
    if (end == std::string::npos) break;
    keys.insert(xml.substr(at + 2, end - at - 2));
  }
  return keys;
}

namespace {

// Skips blanks and comments-free whitespace; reads one L"..." literal (no escapes expected in
// keys). Returns false when the next token is not a wide literal.
bool ReadWideLiteral(const std::string& code, std::size_t* pos, std::wstring* out) {
  std::size_t p = *pos;
  while (p < code.size() && std::isspace(static_cast<unsigned char>(code[p]))) ++p;
  if (code.compare(p, 2, "L\"") != 0) return false;
  std::size_t end = code.find('"', p + 2);
  if (end == std::string::npos) return false;
  *out = text::Utf8ToWide(code.substr(p + 2, end - p - 2));
  p = end + 1;
  while (p < code.size() && std::isspace(static_cast<unsigned char>(code[p]))) ++p;
  // Eating one comma lets a second call read the next argument; *pos moves only on success, so a
  // failed read leaves the caller's place unchanged.
  if (p < code.size() && code[p] == ',') ++p;
  *pos = p;
  return true;
}

// Used to reject a call name found inside a longer identifier, such as "MyLoadLanguageString(".
bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

std::vector<CodeLanguageKey> ScanCodeLanguageKeys(const std::vector<fs::path>& folders,
                                                  const std::map<std::string, std::string>& stored_keys) {
  std::vector<fs::path> files;
  for (const auto& folder : folders) {
    if (!fs::is_directory(folder)) continue;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      const auto& p = e.path();
      if (!e.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h")) continue;
      // Files whose stem ends in "_test" are skipped, so keys named by tests are not counted.
      if (p.stem().string().ends_with("_test")) continue;
      files.push_back(p);
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<CodeLanguageKey> keys;
  // The line number is one more than the newlines before the match; a section and key already
  // recorded are not added again, so the first place in sorted file order wins.
  auto add = [&](std::wstring section, std::wstring key, const fs::path& file, const std::string& code,
                 std::size_t at) {
    int line = 1 + static_cast<int>(std::count(code.begin(), code.begin() + static_cast<long>(at), '\n'));
    std::string where = file.parent_path().filename().string() + "/" + file.filename().string() + ":" +
                        std::to_string(line);
    for (const auto& k : keys)
      if (k.section == section && k.key == key) return;
    keys.push_back({std::move(section), std::move(key), where});
  };
  struct Call {
    const char* name;
    // The shape says which literal is the section: the second for LoadLanguageString, the first
    // for ReadLanguageValue, none for the message calls.
    enum { kKeySection, kSectionKey, kMessageKey } shape;
  } calls[] = {{"LoadLanguageString(", Call::kKeySection},
               {"ReadLanguageValue(", Call::kSectionKey},
               {"ShowLanguageMessageBox(", Call::kMessageKey},
               {"ShowLanguageErrorBox(", Call::kMessageKey}};
  for (const auto& file : files) {
    std::string code = ReadHostFile(file);
    for (const auto& call : calls) {
      const std::size_t length = std::strlen(call.name);
      for (std::size_t at = code.find(call.name); at != std::string::npos; at = code.find(call.name, at + 1)) {
        if (at > 0 && IsIdentifierChar(code[at - 1])) continue;
        std::size_t pos = at + length;
        std::wstring first, second;
        if (!ReadWideLiteral(code, &pos, &first)) continue;  // a key held in a variable
        if (call.shape == Call::kMessageKey) {
          add(L"Message", first, file, code, at);
        } else if (ReadWideLiteral(code, &pos, &second)) {
          if (call.shape == Call::kKeySection) add(second, first, file, code, at);
          else add(first, second, file, code, at);
        }
      }
    }
    // The identifier after "StoredMessageKeys::" is looked up in stored_keys; a name not found is
    // still added, with an empty key, so the test can report it.
    const std::string stored = "StoredMessageKeys::";
    for (std::size_t at = code.find(stored); at != std::string::npos; at = code.find(stored, at + 1)) {
      std::size_t end = at + stored.size();
      while (end < code.size() && IsIdentifierChar(code[end])) ++end;
      auto it = stored_keys.find(code.substr(at + stored.size(), end - at - stored.size()));
      add(L"Message", it == stored_keys.end() ? L"" : text::Utf8ToWide(it->second), file, code, at);
    }
  }
  return keys;
}

}  // namespace testsupport
