// The language source format of res/lang/<code>.txt, shared by make-language and the tests that
// check the sources: UTF-8 text (a byte-order mark is allowed); "[Section]" starts a stream;
// "key=value" lines follow in order (the value may itself hold "="); lines starting with ";"
// and blank lines are skipped; in a value "\n" is a line break and "\\" a backslash.
#pragma once

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/text.h"

struct LanguageSourceSection {
  std::wstring name;
  std::vector<std::pair<std::wstring, std::wstring>> entries;  // key, value as the reader gets it
};

inline std::wstring UnescapeLanguageValue(const std::wstring& s) {
  std::wstring out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'\\' && i + 1 < s.size() && (s[i + 1] == L'n' || s[i + 1] == L'\\')) {
      out.push_back(s[i + 1] == L'n' ? L'\n' : L'\\');
      ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// False, with the line named in `error`, for a bad section header or a line that is not
// key=value inside a section.
inline bool ParseLanguageSource(const std::string& utf8, std::vector<LanguageSourceSection>* sections,
                                std::string* error) {
  std::wstring source = text::Utf8ToWide(utf8);
  if (!source.empty() && source[0] == L'\xFEFF') source.erase(0, 1);
  std::wistringstream lines(source);
  std::wstring line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    if (line.empty() || line[0] == L';') continue;
    if (line[0] == L'[') {
      std::size_t close = line.find(L']');
      if (close == std::wstring::npos || close == 1) {
        *error = "line " + std::to_string(number) + ": bad section header";
        return false;
      }
      sections->push_back(LanguageSourceSection{line.substr(1, close - 1), {}});
      continue;
    }
    std::size_t eq = line.find(L'=');
    if (eq == std::wstring::npos || eq == 0 || sections->empty()) {
      *error = "line " + std::to_string(number) + ": expected key=value inside a section";
      return false;
    }
    sections->back().entries.emplace_back(line.substr(0, eq), UnescapeLanguageValue(line.substr(eq + 1)));
  }
  return true;
}
