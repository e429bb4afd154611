// Writes a language file (a compound file with one scrambled UTF-16 stream per section) from a
// language source in res/lang/.
//
// usage: make-language [--constant N | --settings FILE] SOURCE OUTPUT
//   --constant N     the 32-bit scramble constant (decimal or 0x hex)
//   --settings FILE  take ScrambleConstant from a deployment settings file
//   (neither: the settings in force, RAVENDEL_SETTINGS)
// Source: UTF-8 text; "[Section]" starts a stream; "key=value" lines in order; lines starting
// with ";" and blank lines are skipped; in a value "\n" is a line break and "\\" a backslash.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/language.h"
#include "platform/compound_file.h"
#include "platform/text.h"
#include "tools/make-language-args.h"

namespace {

struct Section {
  std::wstring name;
  std::vector<std::pair<std::wstring, std::wstring>> entries;
};

std::wstring Unescape(const std::wstring& s) {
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

bool ParseSource(const std::string& utf8, std::vector<Section>* sections, std::string* error) {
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
      sections->push_back(Section{line.substr(1, close - 1), {}});
      continue;
    }
    std::size_t eq = line.find(L'=');
    if (eq == std::wstring::npos || eq == 0 || sections->empty()) {
      *error = "line " + std::to_string(number) + ": expected key=value inside a section";
      return false;
    }
    sections->back().entries.emplace_back(line.substr(0, eq), Unescape(line.substr(eq + 1)));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ScrambleToolArgs args;
  if (!ParseScrambleToolArgs(argc, argv, "make-language", &args)) return 2;
  const std::uint32_t constant = args.constant;
  std::ifstream in(args.input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "make-language: cannot read %s\n", args.input.c_str());
    return 1;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::vector<Section> sections;
  std::string error;
  if (!ParseSource(buffer.str(), &sections, &error)) {
    std::fprintf(stderr, "make-language: %s: %s\n", args.input.c_str(), error.c_str());
    return 1;
  }
  std::vector<std::pair<std::wstring, std::string>> streams;
  for (const auto& section : sections) {
    std::string bytes = BuildLanguageSection(section.entries, constant);
    if (bytes.size() > kLanguageStreamLimit) {
      std::fprintf(stderr, "make-language: section %s is longer than %zu bytes\n",
                   text::WideToUtf8(section.name).c_str(), kLanguageStreamLimit);
      return 1;
    }
    streams.emplace_back(section.name, std::move(bytes));
  }
  std::string file = platform::BuildCompoundFile(streams);
  std::ofstream out(args.output, std::ios::binary | std::ios::trunc);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  if (file.empty() || !out) {
    std::fprintf(stderr, "make-language: cannot write %s\n", args.output.c_str());
    return 1;
  }
  return 0;
}
