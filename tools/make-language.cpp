// Writes a language file (a compound file with one scrambled UTF-16 stream per section) from a
// language source in res/lang/.
//
// usage: make-language [--constant N | --settings FILE] SOURCE OUTPUT
//   --constant N     the 32-bit scramble constant (decimal or 0x hex)
//   --settings FILE  take ScrambleConstant from a deployment settings file
//   (neither: the settings in force, RAVENDEL_SETTINGS)
// The source format: tools/language_source.h.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/language.h"
#include "platform/files/compound_file.h"
#include "platform/text/text.h"
#include "tools/language_source.h"
#include "tools/make-language-args.h"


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
  std::vector<LanguageSourceSection> sections;
  std::string error;
  if (!ParseLanguageSource(buffer.str(), &sections, &error)) {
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
