// A plain INI text reader for the platform's own files (machine.ini, the deployment settings).
//
// Sections and keys are matched case-insensitively (ASCII); values are trimmed; a line
// starting with ';' or '#' is a comment; a UTF-8 byte-order mark is skipped. The first
// occurrence of a key in a section wins, as GetPrivateProfileString finds it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class IniText {
 public:
  IniText() = default;
  explicit IniText(std::string_view utf8);
  // Reads a host file; an unreadable file gives an empty IniText (and *ok = false).
  static IniText FromFile(const std::string& host_path, bool* ok = nullptr);

  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  std::string GetOr(std::string_view section, std::string_view key, std::string_view def) const;
  // Decimal or 0x-hex unsigned value; `def` when missing or unreadable.
  std::uint32_t GetUInt(std::string_view section, std::string_view key, std::uint32_t def) const;

 private:
  std::map<std::string, std::map<std::string, std::string>> sections_;  // lower-case names
};

}  // namespace platform
