// Shell special folders, the temporary path, the module path and the user's default locale of
// the emulated machine.
//
// Folders are those of a Windows installation for machine.ini's user ([User] Name):
//   CSIDL_APPDATA        C:\Users\<name>\AppData\Roaming
//   CSIDL_LOCAL_APPDATA  C:\Users\<name>\AppData\Local
//   CSIDL_WINDOWS        C:\Windows
//   CSIDL_SYSTEM         <Windows>\System32
//   CSIDL_PROGRAM_FILES  C:\Program Files (x86) in a WOW64 process, else C:\Program Files
//   temporary path       C:\Users\<name>\AppData\Local\Temp\ (with the backslash)
// machine.ini [Folders] AppData, LocalAppData, Windows, ProgramFiles and Temp override them
// (for machines whose Windows lies elsewhere, such as D:\WINDOWS). The hooks
// "FailSpecialFolder" and "FailTempPath" make the look-ups fail.
#pragma once

#include <memory>
#include <string>

#include "platform/kernel/win_types.h"

using LCID = DWORD;

constexpr int CSIDL_APPDATA = 0x001a;
constexpr int CSIDL_LOCAL_APPDATA = 0x001c;
constexpr int CSIDL_WINDOWS = 0x0024;
constexpr int CSIDL_SYSTEM = 0x0025;
constexpr int CSIDL_PROGRAM_FILES = 0x0026;

// A shell item list (of a file-system folder here). Freed by its owner.
struct ITEMIDLIST;
struct ItemIdListDeleter {
  void operator()(ITEMIDLIST* list) const;
};
using ItemIdList = std::unique_ptr<ITEMIDLIST, ItemIdListDeleter>;

// S_OK with *out set, or E_FAIL (unknown folder, or the hook) with *out empty.
HRESULT SHGetSpecialFolderLocation(void* owner_window, int csidl, ItemIdList* out);
// The folder path of an item list, at most MAX_PATH - 1 characters; FALSE otherwise.
BOOL SHGetPathFromIDListW(const ITEMIDLIST* list, std::wstring* path);
// SHGetFolderPathW-style shortcut: the folder's path, or E_FAIL.
HRESULT SHGetFolderPathW(int csidl, std::wstring* path);

// The temporary folder with a trailing backslash. Returns its length; 0 on failure; when it
// does not fit in `buffer_chars` characters (with the zero), the size needed and *path empty.
DWORD GetTempPathW(DWORD buffer_chars, std::wstring* path);

// The program file's full Windows path (machine.ini [Process] ProgramPath) for the null module
// (the program itself). Cut to buffer_chars - 1 characters, returning buffer_chars with
// ERROR_INSUFFICIENT_BUFFER, as Windows does. 0 with ERROR_INVALID_HANDLE for other modules.
DWORD GetModuleFileNameW(void* module, std::wstring* path, DWORD buffer_chars = MAX_PATH);

// The user's default locale (machine.ini [User] DefaultLCID).
LCID GetUserDefaultLCID();
