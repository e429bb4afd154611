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
// modification stamps are written back unchanged, and keys and values stay in the order the
// file has them, so reading and rewriting a hive keeps every key and value that was not touched
// where it was. A new key or value goes where Wine's registry server puts it: among its
// siblings in name order, compared by the lower-case forms of their UTF-16 code units (so "_x"
// sorts before "a" and "b1" before "B_x"). Names compare case-insensitively for every letter
// (text::EqualsNoCase), keeping their spelling. Parsing never fails: malformed lines are kept
// as opaque lines of their key.
//
// A link key (Wine marks it "#link") holds its target in the REG_LINK value "SymbolicLinkValue",
// a full registry path such as "\Registry\Machine\Software\Classes\AppId".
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
  // A new subkey (the name must not exist yet), placed among its siblings as Wine places it.
  RegistryKey* AddSubkey(std::wstring name, const std::string& stamp);
  RegistryValue* FindValue(std::wstring_view name);
  const RegistryValue* FindValue(std::wstring_view name) const;
  // The index-th real value (opaque lines skipped); null past the end.
  const RegistryValue* Value(std::size_t index) const;
  // Removes a real value; false when there is none of that name.
  bool RemoveValue(std::wstring_view name);
  // A new value of no type and no data (the name must not exist yet), placed among the
  // key's values as Wine places it.
  RegistryValue* AddValue(std::wstring name);

  // True for a link key with a REG_LINK "SymbolicLinkValue"; *target is its text then.
  bool LinkTarget(std::wstring* target) const;
};

// True when Wine's registry server orders name `a` before name `b` among siblings.
bool WineNameLess(std::wstring_view a, std::wstring_view b);

class RegistryHive {
 public:
  RegistryHive();

  // Parses a whole file (UTF-8 or plain ASCII text, as Wine writes it).
  static RegistryHive Parse(std::string_view text);
  // The file text, Wine-style: header, then every listed or non-empty key, depth first.
  std::string Serialize() const;

  RegistryKey& root() { return *root_; }
  const RegistryKey& root() const { return *root_; }

  // Finds a key by its path below the root ("Software\Quenlix"); null when missing. Find,
  // Create and Remove take link keys as plain keys (the registry stand-in follows them).
  RegistryKey* Find(std::wstring_view path) const;
  // Finds or creates every component; new keys get `stamp` and go where Wine places them.
  // *created tells whether the last component was new.
  RegistryKey* Create(std::wstring_view path, const std::string& stamp, bool* created = nullptr);
  // Removes a key and everything below it. False when it does not exist.
  bool Remove(std::wstring_view path);

  // The header lines of a new file for the hive of HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER.
  void SetDefaultHeader(bool machine_hive);
  // The registry path of the hive's root as its header names it, without the leading
  // "\Registry\": "Machine", "User\S-1-5-21-0-0-0-1000"; empty when the header names none.
  std::wstring RootPath() const;

 private:
  std::vector<std::string> header_;  // lines before the first key, kept verbatim
  std::unique_ptr<RegistryKey> root_;
};

// Splits "A\B\\C" at backslashes, dropping empty components.
std::vector<std::wstring> SplitRegistryPath(std::wstring_view path);

}  // namespace platform
