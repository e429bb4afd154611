// The registry of the emulated machine, with the Windows calls' contracts.
//
// HKEY_LOCAL_MACHINE is <machine>/system.reg, HKEY_CURRENT_USER is <machine>/user.reg, both in
// Wine's registry text format (registry_hive.h). A hive is read when first used and read again
// whenever its file changed on disk; every successful change is written back at once (to a
// temporary file that then replaces the hive), keeping every key and value it did not touch
// where it was; a new key or value goes where Wine puts it, and as in Wine the key whose subkey
// is made or deleted gets a new modification time. Key and value names match in any case of
// any letter (text::EqualsNoCase).
//
// Link keys (a "SymbolicLinkValue" of type REG_LINK naming "\Registry\Machine\..." or the
// user's "\Registry\User\<sid>\...", such as Wine's HKLM\Software\Wow6432Node\Classes) are
// followed wherever they stand in a path, into either hive, as Windows follows them when a key
// is opened; a chain of more than 16 links or a target outside both hives opens nothing
// (ERROR_FILE_NOT_FOUND).
//
// Values keep their type and their exact byte length: string data is UTF-16LE bytes as on
// Windows, so a REG_SZ written without its terminating zero reads back with exactly the bytes
// written. A missing value (ERROR_FILE_NOT_FOUND) is told apart from an empty one (success,
// 0 or 2 bytes).
//
// 32-bit view: in a WOW64 process (Machine().wow64_process) HKEY_LOCAL_MACHINE\Software is
// redirected to HKEY_LOCAL_MACHINE\Software\Wow6432Node unless KEY_WOW64_64KEY is given
// (KEY_WOW64_32KEY forces the 32-bit view from any process). HKEY_CURRENT_USER is shared.
// Windows shares a few subkeys of Software between the views; the product reads none of them,
// so every subkey is redirected here.
//
// Return values are Windows error codes (ERROR_SUCCESS = 0). Failures: ERROR_FILE_NOT_FOUND
// (key or value missing), ERROR_MORE_DATA (buffer too small; *size receives the size needed),
// ERROR_ACCESS_DENIED (a write through a key opened without write access, or the machine hook
// "FailRegistryWrite"), ERROR_INVALID_HANDLE, ERROR_NO_MORE_ITEMS (enumeration end),
// ERROR_INVALID_PARAMETER. All calls are thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kernel/win_types.h"

struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = DWORD;
using LSTATUS = LONG;

#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// --- keys ---
// Opens an existing key below `root` (a predefined key or an open key). An empty subkey opens
// `root` itself anew. *result is null on failure.
LSTATUS RegOpenKeyExW(HKEY root, const std::wstring& subkey, DWORD options, REGSAM sam,
                      HKEY* result);
// Opens or creates the key and any missing parents. *disposition (optional) tells which.
LSTATUS RegCreateKeyExW(HKEY root, const std::wstring& subkey, DWORD reserved, REGSAM sam,
                        HKEY* result, DWORD* disposition);
LSTATUS RegCloseKey(HKEY key);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some, as on Windows).
LSTATUS RegDeleteKeyW(HKEY root, const std::wstring& subkey);

// --- values (empty name = the key's default value) ---
// Copies the data into `data` when it fits (`*size` bytes available). With `data` null only
// *size and *type are filled. `type` and `data` may be null; `size` may be null only with
// `data` null.
LSTATUS RegQueryValueExW(HKEY key, const std::wstring& name, DWORD* reserved, DWORD* type,
                         void* data, DWORD* size);
LSTATUS RegSetValueExW(HKEY key, const std::wstring& name, DWORD reserved, DWORD type,
                       const void* data, DWORD size);
LSTATUS RegDeleteValueW(HKEY key, const std::wstring& name);

// --- enumeration (by index from 0 until ERROR_NO_MORE_ITEMS) ---
// `name_chars` limits the name as a buffer of that many characters would (name plus zero);
// a longer name gives ERROR_MORE_DATA.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, std::wstring* name, DWORD name_chars = 256);
LSTATUS RegEnumValueW(HKEY key, DWORD index, std::wstring* name, DWORD* type,
                      std::string* data);

// --- shell helpers (open, act and close in one call; KEY_READ / KEY_SET_VALUE access) ---
// SHGetValueW reads like RegQueryValueExW (it does not expand REG_EXPAND_SZ here: the product
// reads none). SHSetValueW creates the key when needed.
LSTATUS SHGetValueW(HKEY root, const std::wstring& subkey, const std::wstring& value,
                    DWORD* type, void* data, DWORD* size);
LSTATUS SHSetValueW(HKEY root, const std::wstring& subkey, const std::wstring& value,
                    DWORD type, const void* data, DWORD size);
LSTATUS SHDeleteValueW(HKEY root, const std::wstring& subkey, const std::wstring& value);

// --- wide-text conveniences at the UTF-16 boundary ---
// Reads a string value as a Windows caller with a zeroed buffer of `buffer_chars` wide
// characters does: data longer than 2 * buffer_chars bytes fails with ERROR_MORE_DATA; on
// success *out is the text up to its first zero character (a value stored without its zero
// reads back whole).
LSTATUS SHGetValueString(HKEY root, const std::wstring& subkey, const std::wstring& value,
                         std::wstring* out, DWORD buffer_chars = MAX_PATH);
// Writes a REG_SZ of the text's UTF-16 bytes; with_terminator adds the zero character (the
// product's own values are written without it).
LSTATUS SHSetValueString(HKEY root, const std::wstring& subkey, const std::wstring& value,
                         const std::wstring& text, bool with_terminator = false);
// DWORD values (4 bytes, REG_DWORD).
LSTATUS SHGetValueDword(HKEY root, const std::wstring& subkey, const std::wstring& value,
                        DWORD* out);
LSTATUS SHSetValueDword(HKEY root, const std::wstring& subkey, const std::wstring& value,
                        DWORD data);

// Owns an open key and closes it (the ATL registry-key class, in the part the product uses).
class CRegKey {
 public:
  CRegKey() = default;
  ~CRegKey() { Close(); }
  CRegKey(const CRegKey&) = delete;
  CRegKey& operator=(const CRegKey&) = delete;
  CRegKey(CRegKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
  CRegKey& operator=(CRegKey&& other) noexcept;

  LSTATUS Open(HKEY root, const std::wstring& subkey, REGSAM sam = KEY_READ);
  LSTATUS Create(HKEY root, const std::wstring& subkey, REGSAM sam = KEY_READ | KEY_WRITE);
  LSTATUS Close();
  HKEY Get() const { return key_; }
  operator HKEY() const { return key_; }

  // Reads a string value into a buffer of `max_chars` characters (see SHGetValueString).
  LSTATUS QueryStringValue(const std::wstring& name, std::wstring* out, DWORD max_chars = MAX_PATH) const;
  LSTATUS QueryDWORDValue(const std::wstring& name, DWORD* out) const;
  // ATL writes strings with their terminating zero.
  LSTATUS SetStringValue(const std::wstring& name, const std::wstring& text, DWORD type = REG_SZ);
  LSTATUS SetDWORDValue(const std::wstring& name, DWORD value);
  LSTATUS DeleteValue(const std::wstring& name);
  LSTATUS EnumKey(DWORD index, std::wstring* name, DWORD name_chars = 256) const;

 private:
  HKEY key_ = nullptr;
};
