/*
 * Fills the process-wide AppInfo() record: InitAppInfo sets the user-locale language, the program
 * and data folders, the OS name, the ad id, the version and the WOW64 flag. InitAppDataFolder adds
 * the AppData folder, InitAppIdentity the fixed app and product ids and a machine-derived Uid, and
 * LoadProductName the product name. Registry values under kProductKey serve as source and fallback
 * for the ad id and the version. GetAppDataFilePath joins names onto the AppData folder only when
 * it is an absolute drive or UNC path, so an unset folder gives an empty path rather than a
 * relative one.
 */
#include "core/app_identity.h"

#include <climits>
#include <cwctype>
#include <vector>

#include "core/language.h"
#include "core/machine_code.h"
#include "core/oem_settings.h"
#include "core/os_version_name.h"
#include "platform/files/version_resource.h"
#include "platform/files/win_file.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell_path.h"
#include "platform/shell/special_folders.h"
#include "platform/text/format.h"

namespace {

const wchar_t kProductKey[] = L"Software\\Quenlix";

// One user-locale row: the locale LCID and the language number it selects.
struct LcidRow {
  DWORD lcid;
  std::int32_t language_id;
};

// The user's locale to the language number. Unlike the stored-LCID table, 2052 gives
// Traditional Chinese here, and the Arabic LCIDs, 1037, 1046, 1054 and 1058 are not known.
constexpr LcidRow kUserLocales[] = {
    {1028, 950},    {2052, 950},   {1029, 12502}, {1030, 12524}, {1031, 1141},
    {1032, 1253},   {1034, 1145},  {3082, 1145},  {1036, 863},   {1038, 12504},
    {1040, 10521},  {1041, 932},   {1042, 1361},  {1043, 10522}, {1045, 12501},
    {1048, 12503},  {1049, 866},   {1053, 1053},  {1055, 1254},  {1057, 1057},
    {2070, 860},
};

// The decimal number of a digit text, saturating instead of overflowing.
std::int32_t DecimalOf(const std::wstring& digits) {
  // Stops at the first non-digit, so empty text gives 0; checking after every digit keeps v within
  // a long long. Example: "3125" gives 3125, "99999999999" gives INT_MAX.
  long long v = 0;
  for (wchar_t c : digits) {
    if (c < L'0' || c > L'9') break;
    v = v * 10 + (c - L'0');
    if (v > INT_MAX) return INT_MAX;
  }
  return static_cast<std::int32_t>(v);
}

}  // namespace

AppInfoValues& AppInfo() {
  // Allocated once and never freed, so AppInfo() stays usable for the whole process.
  static AppInfoValues* values = new AppInfoValues;  // lives for the whole process
  return *values;
}

std::int32_t LanguageIdFromUserLcid(DWORD lcid) {
  for (const auto& row : kUserLocales) {
    // The first match wins; an unknown locale gives 0 below.
    if (row.lcid == lcid) return row.language_id;
  }
  return 0;
}

void InitAppInfo() {
  AppInfoValues& info = AppInfo();
  // The locale gives the first language; CAppConfig::LoadLanguage later replaces it when
  // Config.ini holds a nonzero LCID.
  info.LanguageId = LanguageIdFromUserLcid(GetUserDefaultLCID());
  std::wstring module;
  GetModuleFileNameW(nullptr, &module, MAX_PATH);
  // Drops the file name, leaving the folder of the executable.
  PathRemoveFileSpecW(&module);
  info.ProgramFolder = module;
  // DataFolder ends in a backslash, unlike ProgramFolder.
  info.DataFolder = info.ProgramFolder + L"\\data\\";
  wchar_t os_name[64] = {};
  // The buffer is zeroed, and OsName is set only when the name was obtained.
  if (GetOsVersionName(os_name, 64)) info.OsName = os_name;
  info.AdId = GetAdId();
  // Called for its side effects on VersionNumber and VersionText; the returned text is not kept.
  GetSoftwareVersion();
  info.IsWow64 = IsWow64();
}

void InitAppDataFolder() {
  // Cleared first so any failure below leaves it empty, which GetAppDataFilePath rejects.
  AppInfo().AppDataFolder.clear();  // stays empty when the folder cannot be located
  ItemIdList list;
  if (SHGetSpecialFolderLocation(nullptr, CSIDL_APPDATA, &list) != S_OK) return;
  std::wstring path;
  if (!SHGetPathFromIDListW(list.get(), &path)) return;
  AppInfo().AppDataFolder = path + L"\\Quenlix";
  // Creates the folder when it is missing; the result is not checked.
  SHCreateDirectoryExW(AppInfo().AppDataFolder);
}

void InitAppIdentity() {
  AppInfoValues& info = AppInfo();
  info.AppId = 28;
  info.ProductId = 161;
  // An existing Uid is kept; a new one is cut to 255 characters.
  if (info.Uid.empty()) {
    std::wstring code = GetMachineCode();
    if (code.size() > 255) code.resize(255);
    info.Uid = code;
  }
}

void LoadProductName() {
  AppInfo().ProductName = LoadLanguageString(L"ProductName", L"UI");
  // A non-empty OEM product name overrides the language string.
  if (!OemSettings().ProductName.empty()) AppInfo().ProductName = OemSettings().ProductName;
}

std::wstring GetAdId() {
  try {
    std::wstring id;
    // A cached HKCU value is returned first, so the installer name is parsed at most until that
    // value has been saved.
    if (SHGetValueString(HKEY_CURRENT_USER, kProductKey, L"adid", &id, MAX_PATH) == ERROR_SUCCESS) return id;
    std::wstring installer;
    if (SHGetValueString(HKEY_LOCAL_MACHINE, kProductKey, L"InstallerName", &installer, MAX_PATH) != ERROR_SUCCESS) {
      return {};
    }
    PathRemoveExtensionW(&installer);
    std::wstring name = PathFindFileNameW(installer);
    std::size_t dash = name.find(L'-');
    // The id is what follows the first '-' of the installer file name without extension, e.g.
    // "setup-abc.exe" gives "abc"; no dash, or a dash at the end, gives an empty id.
    if (dash == std::wstring::npos || dash + 1 >= name.size()) return {};
    id = name.substr(dash + 1);
    // Cached in HKCU so later calls take the first branch.
    SHSetValueString(HKEY_CURRENT_USER, kProductKey, L"adid", id, false);
    return id;
  } catch (...) {
    return {};
  }
}

std::wstring GetSoftwareVersion() {
  std::wstring result;
  std::wstring module;
  GetModuleFileNameW(nullptr, &module, MAX_PATH);
  DWORD handle = 0;
  // A size of 0 means there is no version resource, and the registry fallback below is used.
  DWORD size = GetFileVersionInfoSizeW(module, &handle);
  if (size) {
    std::vector<unsigned char> block(size);
    const void* fixed = nullptr;
    UINT length = 0;
    if (GetFileVersionInfoW(module, handle, size, block.data()) &&
        VerQueryValueW(block.data(), L"\\", &fixed, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
      const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
      // High and low 16-bit halves, e.g. 0x00020003 and 0x00040005 give 2.3.4.5.
      int major = info->dwFileVersionMS >> 16, minor = info->dwFileVersionMS & 0xFFFF;
      int build = info->dwFileVersionLS >> 16, revision = info->dwFileVersionLS & 0xFFFF;
      // The decimal texts of major, minor and build are concatenated and then parsed: 2, 3, 4
      // gives 234; 1, 10, 5 gives 1105; a very long result saturates at INT_MAX.
      AppInfo().VersionNumber = DecimalOf(FormatW(L"%d%d%d", major, minor, build));
      AppInfo().VersionText = FormatW(L"%d.%d%d", major, minor, build);
      result = FormatW(L"%d.%d.%d.%d", major, minor, build, revision);
    }
  }
  // The stored text is used only when no resource was read; VersionNumber and VersionText then
  // stay unchanged.
  if (result.empty()) {
    std::wstring stored;
    if (SHGetValueString(HKEY_CURRENT_USER, kProductKey, L"SoftwareVersion", &stored, MAX_PATH) == ERROR_SUCCESS) {
      result = stored;
    }
  }
  return result;
}

bool IsAbsoluteWindowsPath(const std::wstring& path) {
  // A drive path needs a letter, a colon and a separator, so "C:" and "C:x" fail; a UNC path needs
  // exactly two leading backslashes, so "\\\\\\x" fails.
  const bool drive = path.size() >= 3 && std::iswalpha(static_cast<wint_t>(path[0])) && path[1] == L':' &&
                     (path[2] == L'\\' || path[2] == L'/');
  const bool unc = path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\' && path[2] != L'\\';
  return drive || unc;
}

std::wstring GetAppDataFilePath(const std::wstring& file_name) {
  const std::wstring& folder = AppInfo().AppDataFolder;
  // An empty or relative folder gives an empty path, which makes INI reads return defaults and
  // writes fail.
  if (!IsAbsoluteWindowsPath(folder)) return {};
  return folder + L"\\" + file_name;
}

bool IsWow64() {
  BOOL wow64 = FALSE;
  // True only when the call succeeds and reports WOW64.
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}
