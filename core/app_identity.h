// The program's identity and folders (AppInfo): written once during start-up, in the order the
// start-up gives, and only read afterwards (by every layer and by worker threads that start
// later). Nothing here reports an error: a missing registry value, version block or special
// folder leaves the value concerned empty (or 0).
#pragma once

#include <cstdint>
#include <string>

#include "platform/kernel/win_types.h"

struct AppInfoValues {
  std::wstring ProgramFolder;   // folder of the program file, no trailing backslash
  std::wstring DataFolder;      // ProgramFolder + "\data\" (with the backslash)
  std::wstring AppDataFolder;   // roaming AppData + "\Quenlix"; empty when unknown
  std::wstring OsName;          // "Windows10", ... (empty when the version has no name)
  std::wstring AdId;            // advertising id, often empty
  std::int32_t VersionNumber = 0;  // 1.0.5 -> 105 (the "version" of service requests)
  std::wstring VersionText;     // 1.0.5 -> "1.05"
  std::wstring Uid;             // the machine code, sent as uid and MachineCode
  std::int32_t ProductId = 0;   // 161
  std::int32_t AppId = 0;       // 28
  bool IsWow64 = false;         // the 32-bit process runs on 64-bit Windows
  std::int32_t LanguageId = 0;  // the language in force (0 English; see app_config.h)
  std::wstring ProductName;     // window title and about box
};

// The process-wide values (constructed on first use, lives until exit).
AppInfoValues& AppInfo();

// LanguageId, ProgramFolder, DataFolder, OsName, AdId, the version values and IsWow64.
void InitAppInfo();
// AppDataFolder, and the folder itself (with missing parents). Stays empty when the shell
// cannot locate the roaming AppData folder.
void InitAppDataFolder();
// ProductId, AppId and (while still empty) Uid.
void InitAppIdentity();
// ProductName from the language file, replaced by a nonempty oem.ini product name.
void LoadProductName();

// The advertising id: HKCU "Software\Quenlix" "adid" when present (even empty); else the part
// after the first "-" of the file name (without extension) of HKLM "Software\Quenlix"
// "InstallerName", which is then stored as "adid". Empty when neither gives one.
std::wstring GetAdId();
// "major.minor.build.revision" of the program file's version block (also setting VersionNumber
// and VersionText); without a version block the HKCU "SoftwareVersion" text, else empty.
std::wstring GetSoftwareVersion();
// AppDataFolder + "\" + file name; empty when AppDataFolder is not an absolute path (the
// special folder could not be located), so that nothing is read, written, downloaded or loaded
// at the root of the current drive: an operation on the empty path fails.
std::wstring GetAppDataFilePath(const std::wstring& file_name);
// A drive path ("C:\...") or a UNC path ("\\server\share...").
bool IsAbsoluteWindowsPath(const std::wstring& path);
// Asks the platform again whether the process runs under WOW64.
bool IsWow64();

// The language number of a user-default LCID (the table of the user's locale; 0 for any LCID
// not listed). Differs from the stored-LCID table of app_config.h on purpose.
std::int32_t LanguageIdFromUserLcid(DWORD lcid);
