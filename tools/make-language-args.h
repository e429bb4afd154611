// The command line shared by make-language and make-list:
//   [--constant N | --settings FILE] INPUT OUTPUT
// --constant gives the 32-bit scramble constant (decimal or 0x hex); --settings loads a
// deployment settings file and takes its ScrambleConstant; with neither, the settings in force
// (RAVENDEL_SETTINGS) give it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry/deployment_settings.h"

struct ScrambleToolArgs {
  std::uint32_t constant = 0;
  std::string input, output;
};

// False (after a message on stderr naming `tool`) when the command line is not usable.
inline bool ParseScrambleToolArgs(int argc, char** argv, const char* tool, ScrambleToolArgs* out) {
  std::vector<std::string> args(argv + 1, argv + argc), files;
  bool have_constant = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--constant" && i + 1 < args.size()) {
      out->constant = static_cast<std::uint32_t>(std::strtoul(args[++i].c_str(), nullptr, 0));
      have_constant = true;
    } else if (args[i] == "--settings" && i + 1 < args.size()) {
      std::string error;
      if (!platform::LoadSettingsFile(args[++i], &error)) {
        std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
        return false;
      }
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 2 || files[0].rfind("-", 0) == 0) {
    std::fprintf(stderr, "usage: %s [--constant N | --settings FILE] INPUT OUTPUT\n", tool);
    return false;
  }
  if (!have_constant) out->constant = platform::Settings().scramble_constant;
  out->input = files[0];
  out->output = files[1];
  return true;
}
