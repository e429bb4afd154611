// Scan list files: what the scan looks for.
//
// A list file is a UTF-8 JSON text (optionally followed by NUL bytes) scrambled word by word:
// every 32-bit little-endian word that starts at k = 0, 4, 8, ... with k + 4 < length is XORed
// with the deployment's scrambling constant (the one the language files use); the word that
// ends exactly at the end of the file and the 1-3 bytes behind the last whole word are stored
// as they are. The lists arrive in the data-list archive and are only read here.
//
// The JSON root is an array of objects; each object becomes one ScanEntry (several for the vc
// list, one per element of its "file" array). Paths that name the default folders
// "C:\Windows" and "C:\Program Files" are moved to the machine's folders.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/scan_records.h"

enum class ScanListKind { kDx, kDownlevel, kNet, kVc, kWin7, kWin8, kWin10, kWin11 };

// The file name of a list: "dx_64.dat" on 64-bit Windows, "dx_32.dat" otherwise.
std::wstring ListFileName(ScanListKind kind, bool is_64bit_windows);

// The system list of an OS name (case-sensitive search, in this order: "Windows7",
// "Windows8", "Windows10", "Windows11"). False for OS names without one (XP, Vista, ...).
bool SystemListForOs(const std::wstring& os_name, ScanListKind* kind);

// The text of a list file's bytes: unscrambled with `constant` (by the language files' rule,
// ScrambleWords), up to the first NUL byte.
std::string ListTextFromBytes(std::string bytes, std::uint32_t constant);

// The unscrambled text of a list file, up to its first NUL byte (all bytes when there is
// none), unscrambled with the deployment settings' constant. Empty when the file is empty,
// cannot be sized or opened, or no memory can be had for it.
std::string ReadListFile(const std::wstring& path);

// What the entries of a list are adjusted to.
struct ListRules {
  std::wstring windowsFolder;       // the machine's Windows folder (no trailing backslash)
  std::wstring programFilesFolder;  // the native Program Files folder
  std::wstring osName;              // "Windows7", "Windows10", ...
  int netSwitch = 1;                // 0 skips the .NET Framework entries of the net list
};

// Parses an unscrambled list text and appends its entries to `target` in file order, while
// `stop` (when given) is clear. False when the text does not parse or its root is neither an
// array nor null (nothing is appended then); malformed elements give no entries. Never throws.
bool AppendListEntries(ScanListKind kind, std::string_view text, const ListRules& rules,
                       const std::atomic<bool>* stop, ScanEntryList* target);
