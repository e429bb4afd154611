// Writes a scan list file: the JSON text of a list, its 32-bit words scrambled with the
// deployment's constant (the rule the scan list reader and the language files share).
//
// usage: make-list [--constant N | --settings FILE] INPUT OUTPUT
//   --constant N     the 32-bit scramble constant (decimal or 0x hex)
//   --settings FILE  take ScrambleConstant from a deployment settings file
//   (neither: the settings in force, RAVENDEL_SETTINGS)
// The same command turns a list file back into its JSON text.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/language.h"
#include "tools/make-language-args.h"

int main(int argc, char** argv) {
  ScrambleToolArgs args;
  if (!ParseScrambleToolArgs(argc, argv, "make-list", &args)) return 2;
  std::ifstream in(args.input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "make-list: cannot read %s\n", args.input.c_str());
    return 1;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string bytes = buffer.str();
  ScrambleWords(bytes.data(), bytes.size(), args.constant);
  std::ofstream out(args.output, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "make-list: cannot write %s\n", args.output.c_str());
    return 1;
  }
  return 0;
}
