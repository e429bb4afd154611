/*
 * Emulates shell folder look-ups for the machine's user. FolderOf maps each supported CSIDL to a
 * default built from the user name, the Windows folder or the WOW64 flag, and Override replaces it
 * with any nonempty machine.ini [Folders] value. SHGetSpecialFolderLocation wraps the path in a
 * heap ITEMIDLIST owned through ItemIdList, SHGetPathFromIDListW reads it back, and
 * SHGetFolderPathW chains the two. GetTempPathW and GetModuleFileNameW report their lengths with
 * Windows buffer-size conventions.
 */
#include "platform/shell/special_folders.h"

#include "platform/machine/machine.h"

struct ITEMIDLIST {
  std::wstring path;
};

void ItemIdListDeleter::operator()(ITEMIDLIST* list) const { delete list; }

namespace {

// An empty value means the key is not set, so the default applies.
std::wstring Override(const wchar_t* key, const std::wstring& fallback) {
  std::wstring v = platform::MachineIniValue(L"Folders", key);
  return v.empty() ? fallback : v;
}

std::wstring UserFolder() { return L"C:\\Users\\" + platform::Machine().user_name; }

std::wstring WindowsFolder() { return Override(L"Windows", L"C:\\Windows"); }

bool FolderOf(int csidl, std::wstring* path) {
  switch (csidl) {
    case CSIDL_APPDATA:
      *path = Override(L"AppData", UserFolder() + L"\\AppData\\Roaming");
      return true;
    case CSIDL_LOCAL_APPDATA:
      *path = Override(L"LocalAppData", UserFolder() + L"\\AppData\\Local");
      return true;
    case CSIDL_WINDOWS:
      *path = WindowsFolder();
      return true;
    case CSIDL_SYSTEM:
      *path = WindowsFolder() + L"\\System32";
      return true;
    case CSIDL_PROGRAM_FILES:
      *path = Override(L"ProgramFiles", platform::Machine().wow64_process ? L"C:\\Program Files (x86)"
                                                                          : L"C:\\Program Files");
      return true;
    default:
      return false;
  }
}

}  // namespace

HRESULT SHGetSpecialFolderLocation(void*, int csidl, ItemIdList* out) {
  if (!out) return E_FAIL;
  // It is cleared first, so every failure leaves *out empty.
  out->reset();
  std::wstring path;
  if (platform::HookEnabled(L"FailSpecialFolder") || !FolderOf(csidl, &path)) return E_FAIL;
  out->reset(new ITEMIDLIST{path});
  return S_OK;
}

BOOL SHGetPathFromIDListW(const ITEMIDLIST* list, std::wstring* path) {
  // Paths of MAX_PATH characters or more are refused, keeping room for the zero.
  if (!list || !path || list->path.size() >= MAX_PATH) return FALSE;
  *path = list->path;
  return TRUE;
}

HRESULT SHGetFolderPathW(int csidl, std::wstring* path) {
  ItemIdList list;
  if (SHGetSpecialFolderLocation(nullptr, csidl, &list) != S_OK) return E_FAIL;
  return SHGetPathFromIDListW(list.get(), path) ? S_OK : E_FAIL;
}

DWORD GetTempPathW(DWORD buffer_chars, std::wstring* path) {
  if (!path) return 0;
  path->clear();
  if (platform::HookEnabled(L"FailTempPath")) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  // The fallback is nonempty, so temp always has a last character. An override without a trailing
  // backslash gets one: "D:\TMP" becomes "D:\TMP\" (7 characters).
  std::wstring temp = Override(L"Temp", UserFolder() + L"\\AppData\\Local\\Temp\\");
  if (temp.back() != L'\\') temp.push_back(L'\\');
  // The path needs room for the zero. A 33-character path needs 34, so a buffer of 33 or fewer
  // gets 34 back and *path stays empty.
  if (temp.size() + 1 > buffer_chars) return static_cast<DWORD>(temp.size() + 1);
  *path = temp;
  return static_cast<DWORD>(temp.size());
}

DWORD GetModuleFileNameW(void* module, std::wstring* path, DWORD buffer_chars) {
  if (!path) return 0;
  path->clear();
  if (module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (buffer_chars == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const std::wstring& program = platform::Machine().program_path;
  if (program.size() >= buffer_chars) {
    *path = program.substr(0, buffer_chars - 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return buffer_chars;
  }
  *path = program;
  // Success explicitly clears the last error.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(program.size());
}

LCID GetUserDefaultLCID() { return platform::Machine().default_lcid; }
