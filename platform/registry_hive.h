// One registry hive in Wine's registry text format (system.reg, user.reg), in memory.
//
// The format, as Wine writes it:
//   WINE REGISTRY Version 2
//   ;; All keys relative to \\Machine
//   <blank>
//   #arch=win64
//   <blank>
//   [Software\\Quenlix] 1700000000          key path (\ escaped as \\), modification time
//   #time=1da1b2c3d4e5f60                    optional key meta lines (#time, #class, #link)
//   "adid"="12345"                           REG_SZ stored with its terminating zero
//   "UpDumpDay"=dword:0000002a               REG_DWORD
//   "Blob"=hex:01,02,03                      REG_BINARY (long lines continue with "\")
//   "Path"=str(2):"%SystemRoot%\\x"          REG_EXPAND_SZ / str(7) REG_MULTI_SZ
//   "Raw"=hex(1):41,00,42,00                 any type as bytes (a REG_SZ without its zero)
//   @="default value"
// Strings escape \ " and control characters (\n, \t, \0, \x1234, octal).
//
// Parsing keeps everything it does not understand: the header lines, unknown meta lines and the
// modification stamps are written back unchanged, so reading and rewriting a hive keeps every
// key and value that was not touched. Names compare case-insensitively (ASCII), keeping their
// spelling. Parsing never fails: malformed lines are kept as opaque lines of their key.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct RegistryValue {
  std::wstring name;      // empty = the default value "@"
  std::uint32_t type = 0; // REG_SZ, REG_DWORD, ...
  std::string data;       // bytes as Windows stores them (UTF-16LE text for the string types)
  std::string opaque;     // non-empty: a line that could not be read, kept in place, not a value
};

struct RegistryKey {
  std::wstring name;                 // this key's own name (one path component)
  bool listed = false;               // has its own [..] line in the file
  std::string stamp;                 // text after "]" on the key line (modification time)
  std::vector<std::string> meta;     // "#..." lines and opaque lines kept as written
  std::vector<RegistryValue> values; // in file order (opaque lines included; see Value(i))
  std::vector<std::unique_ptr<RegistryKey>> subkeys;

  RegistryKey* FindSubkey(std::wstring_view name) const;
  RegistryValue* FindValue(std::wstring_view name);
  const RegistryValue* FindValue(std::wstring_view name) const;
  // The index-th real value (opaque lines skipped); null past the end.
  const RegistryValue* Value(std::size_t index) const;
  // Removes a real value; false when there is none of that name.
  bool RemoveValue(std::wstring_view name);
};

class RegistryHive {
 public:
  RegistryHive();

  // Parses a whole file (UTF-8 or plain ASCII text, as Wine writes it).
  static RegistryHive Parse(std::string_view text);
  // The file text, Wine-style: header, then every listed or non-empty key, depth first.
  std::string Serialize() const;

  RegistryKey& root() { return *root_; }
  const RegistryKey& root() const { return *root_; }

  // Finds a key by its path below the root ("Software\Quenlix"); null when missing.
  RegistryKey* Find(std::wstring_view path) const;
  // Finds or creates every component; new keys get `stamp`. *created tells whether the last
  // component was new.
  RegistryKey* Create(std::wstring_view path, const std::string& stamp, bool* created = nullptr);
  // Removes a key and everything below it. False when it does not exist.
  bool Remove(std::wstring_view path);

  // The header lines of a new file for the hive of HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER.
  void SetDefaultHeader(bool machine_hive);

 private:
  std::vector<std::string> header_;  // lines before the first key, kept verbatim
  std::unique_ptr<RegistryKey> root_;
};

// Splits "A\B\\C" at backslashes, dropping empty components.
std::vector<std::wstring> SplitRegistryPath(std::wstring_view path);

}  // namespace platform
