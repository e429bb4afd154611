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
#include "platform/deployment_settings.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool have_constant = false;
  std::uint32_t constant = 0;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--constant" && i + 1 < args.size()) {
      constant = static_cast<std::uint32_t>(std::strtoul(args[++i].c_str(), nullptr, 0));
      have_constant = true;
    } else if (args[i] == "--settings" && i + 1 < args.size()) {
      std::string error;
      if (!platform::LoadSettingsFile(args[++i], &error)) {
        std::fprintf(stderr, "make-list: %s\n", error.c_str());
        return 1;
      }
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 2) {
    std::fprintf(stderr, "usage: make-list [--constant N | --settings FILE] INPUT OUTPUT\n");
    return 2;
  }
  if (!have_constant) constant = platform::Settings().scramble_constant;
  std::ifstream in(files[0], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "make-list: cannot read %s\n", files[0].c_str());
    return 1;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string bytes = buffer.str();
  ScrambleWords(bytes.data(), bytes.size(), constant);
  std::ofstream out(files[1], std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "make-list: cannot write %s\n", files[1].c_str());
    return 1;
  }
  return 0;
}
