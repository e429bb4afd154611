// make-eventlog MACHINE LOG [DESCRIPTION|-] [--replace]
//
// Writes event records into the log LOG ("Application", "System", ...) of the emulated machine
// in the folder MACHINE, in the byte layout the event-log reader hands out. Records are appended
// to what the log holds unless --replace is given. The description (a file, or standard input
// for "-" or when none is named) holds one record per line:
//
//   TYPE TIME SOURCE...
//
// TYPE is error, warning, information, success, audit-success, audit-failure or a number; TIME
// is TimeWritten in seconds since 1970 (0 to 4294967295); SOURCE is the rest of the line (UTF-8,
// stored in the machine's ANSI code page). Blank lines and lines starting with "#" are skipped.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/event_log.h"
#include "platform/machine/machine.h"
#include "platform/text/text.h"

namespace {

template <typename T>
bool ParseNumber(const std::string& word, unsigned long long max, T* out) {
  if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos || word.size() > 10) {
    return false;
  }
  const unsigned long long v = std::stoull(word);
  if (v > max) return false;
  *out = static_cast<T>(v);
  return true;
}

bool ParseType(const std::string& word, WORD* type) {
  static const struct {
    const char* name;
    WORD value;
  } kTypes[] = {{"error", EVENTLOG_ERROR_TYPE},         {"warning", EVENTLOG_WARNING_TYPE},
                {"information", EVENTLOG_INFORMATION_TYPE}, {"success", EVENTLOG_SUCCESS},
                {"audit-success", EVENTLOG_AUDIT_SUCCESS}, {"audit-failure", EVENTLOG_AUDIT_FAILURE}};
  for (const auto& t : kTypes) {
    if (word == t.name) {
      *type = t.value;
      return true;
    }
  }
  return ParseNumber(word, 0xFFFF, type);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  bool replace = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--replace") {
      replace = true;
    } else if (a == "--help") {
      std::printf("usage: make-eventlog MACHINE LOG [DESCRIPTION|-] [--replace]\n");
      return 0;
    } else {
      args.push_back(a);
    }
  }
  if (args.size() < 2 || args.size() > 3) {
    std::fprintf(stderr, "usage: make-eventlog MACHINE LOG [DESCRIPTION|-] [--replace]\n");
    return 2;
  }
  platform::SetMachineRoot(args[0]);

  std::ifstream file;
  if (args.size() == 3 && args[2] != "-") {
    file.open(args[2]);
    if (!file) {
      std::fprintf(stderr, "make-eventlog: cannot read %s\n", args[2].c_str());
      return 1;
    }
  }
  std::istream& in = file.is_open() ? static_cast<std::istream&>(file) : std::cin;

  std::vector<platform::EventRecordSpec> records;
  int line_number = 0;
  for (std::string line; std::getline(in, line);) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string type_word, time_word;
    if (!(words >> type_word) || type_word[0] == '#') continue;
    platform::EventRecordSpec spec;
    std::string source;
    words >> time_word;
    std::getline(words >> std::ws, source);
    if (!ParseType(type_word, &spec.event_type) || !ParseNumber(time_word, 0xFFFFFFFFull, &spec.time_written)) {
      std::fprintf(stderr, "make-eventlog: line %d: expected TYPE TIME SOURCE\n", line_number);
      return 1;
    }
    spec.source = text::Utf8ToWide(source);
    records.push_back(spec);
  }
  if (!platform::WriteEventLog(text::Utf8ToWide(args[1]), records, replace)) {
    std::fprintf(stderr, "make-eventlog: cannot write the log %s\n", args[1].c_str());
    return 1;
  }
  return 0;
}
