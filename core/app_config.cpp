/*
 * Holds the configuration object and the table between language numbers and stored LCIDs. Load,
 * LoadLanguage and LoadStandbyServer read INI values with defaults, while SetLanguage, WriteInt
 * and SetStandbyServer write to the user file, so Load must have set UserConfigPath first.
 * AppConfig hands out an installed object when one is set, else a first-use object that is never
 * freed. The two cloud-store blocks are guarded by store_mu_ and copied whole in and out.
 */
#include "core/app_config.h"

#include "core/app_identity.h"
#include "core/endpoint_table.h"
#include "core/oem_settings.h"
#include "platform/registry/deployment_settings.h"
#include "platform/registry/ini_file.h"
#include "platform/text/format.h"
#include "platform/text/text.h"

namespace {

// A row maps the language number to the LCID written for it and to further LCIDs also read back as
// it.
struct StoredLcidRow {
  std::int32_t language_id;
  std::int32_t written;
  // Zero-terminated; a row using all 16 slots has no terminator and the loop simply ends at the
  // array end.
  std::int32_t also_read[16];  // further LCIDs read as this language (0 ends the list)
};

// Hungarian and Danish are stored as their language numbers, not as LCIDs.
constexpr StoredLcidRow kStoredLcids[] = {
    {0, 1033, {}},
    {860, 1046, {2070}},
    {863, 1036, {}},
    {864, 9217, {1025, 2049, 3073, 4097, 5121, 6145, 7169, 8193, 10241, 11265, 12289, 13313, 14337, 15361, 16385}},
    {866, 1049, {}},
    {932, 1041, {}},
    {936, 2052, {}},
    {950, 1028, {}},
    {1053, 1053, {}},
    {1057, 1057, {}},
    {1093, 1054, {}},
    {1141, 1031, {}},
    {1145, 1034, {}},
    {1251, 1058, {}},
    {1253, 1032, {}},
    {1254, 1055, {}},
    {1255, 1037, {}},
    {1361, 1042, {}},
    {10521, 1040, {}},
    {10522, 1043, {}},
    {12501, 1045, {}},
    {12502, 1029, {}},
    {12503, 1048, {}},
    {12504, 12504, {}},
    {12524, 12524, {}},
};

std::string Narrow(const std::wstring& wide) { return text::WideToUtf8(wide); }

}  // namespace

// The first row that matches wins, its written LCID checked before its extra ones; e.g. 2070 is
// written by no row but found in the extra list of the 860 row. Input 0 never matches, because the
// extra-list loop stops at 0 before comparing, so it yields 0.
std::int32_t LanguageIdFromStoredLcid(std::int32_t lcid) {
  for (const auto& row : kStoredLcids) {
    if (row.written == lcid) return row.language_id;
    for (std::int32_t other : row.also_read) {
      if (other == 0) break;
      if (other == lcid) return row.language_id;
    }
  }
  return 0;
}

std::int32_t StoredLcidOfLanguage(std::int32_t language_id) {
  for (const auto& row : kStoredLcids) {
    // Number 0 matches the first row and yields 1033; any number without a row also yields 1033
    // below.
    if (row.language_id == language_id) return row.written;
  }
  return 1033;
}

std::wstring MakeFilePath(const std::wstring& folder, const std::wstring& file_name) {
  // Nothing is trimmed, so a folder already ending in a backslash gives a doubled one.
  return folder + L"\\" + file_name;
}

std::wstring MakeFilePath(const std::wstring& file_name) {
  return MakeFilePath(AppInfo().ProgramFolder, file_name);
}

CAppConfig::CAppConfig() {
  const platform::DeploymentSettings& settings = platform::Settings();
  // The CDN defaults are taken from the deployment settings at construction, so those settings
  // must be loaded before the first AppConfig() call.
  cdn_.CdnDomain = L"https://" + settings.cdn_download_host;
  cdn_.CdnCallbackUrl = "https://" + Narrow(settings.primary_service_host) + "/v1.0/analysis/dll/callback.php";
}

namespace {
std::atomic<CAppConfig*> g_installed_config{nullptr};
}  // namespace

// A plain atomic store with no ownership taken: the caller keeps the object alive while it is
// installed.
void InstallAppConfig(CAppConfig* config) { g_installed_config = config; }

CAppConfig& AppConfig() {
  // Checked on every call, so installing nullptr returns callers to the first-use object.
  if (CAppConfig* installed = g_installed_config.load()) return *installed;
  // The function-local static is initialised once, even under concurrent first calls, and never
  // deleted, so nothing runs at exit.
  static CAppConfig* config = new CAppConfig;  // lives for the whole process
  return *config;
}

bool IsAutoUpdateOn() { return AppConfig().AutoUpdate; }

void CAppConfig::Load() {
  // GetAppDataFilePath returns an empty path when the AppData folder is not absolute.
  UserConfigPath = GetAppDataFilePath(L"Config.ini");
  ProgramConfigPath = MakeFilePath(AppInfo().ProgramFolder, L"Config.ini");
  // The settings dialog saves the automatic-update switch here; reading it back keeps the
  // switch (and the dialog showing it) true after a restart.
  AutoUpdate = GetPrivateProfileIntW(L"General", L"CanUpdate", 1, UserConfigPath) != 0;
  // The raw integer is kept; any value in the file is accepted as is.
  SendAction = static_cast<std::int32_t>(GetPrivateProfileIntW(L"Setting", L"SendAction", 1, UserConfigPath));
  AutoScan = GetPrivateProfileIntW(L"Setting", L"AutoScan", 1, UserConfigPath) != 0;
  // The only value read from the program Config.ini.
  EnableShadow = static_cast<std::int32_t>(GetPrivateProfileIntW(L"Setting", L"EnableShadow", 1, ProgramConfigPath));
}

void CAppConfig::LoadLanguage() {
  // UserConfigPath is not set yet at this point of the start-up.
  auto lcid = static_cast<std::int32_t>(
      GetPrivateProfileIntW(L"Setting", L"LCID", 0, GetAppDataFilePath(L"Config.ini")));
  // An LCID of 0 (key missing, or written as 0) leaves the language set earlier from the user
  // locale.
  if (lcid != 0) AppInfo().LanguageId = LanguageIdFromStoredLcid(lcid);
}

void CAppConfig::LoadStandbyServer() {
  // Only the field is set; applying it to the endpoints is left to start-up.
  StandbyServer = static_cast<std::int32_t>(
      GetPrivateProfileIntW(L"Setting", L"StandbyServer", 0, GetAppDataFilePath(L"Config.ini")));
}

void CAppConfig::SetLanguage(std::int32_t language_id) {
  std::int32_t lcid = StoredLcidOfLanguage(language_id);
  // The user file is written first, then oem.ini; WriteInt's result is not checked.
  WriteInt(L"Setting", L"LCID", lcid);
  OemSettings().WriteLanguage(lcid);
}

bool CAppConfig::WriteInt(const std::wstring& section, const std::wstring& key, std::int32_t value) {
  // Negative values are written with their sign, e.g. "-3"; the result is false when the write
  // fails, as it does with an empty path.
  return WritePrivateProfileStringW(section, key, FormatW(L"%d", value), UserConfigPath) != FALSE;
}

void CAppConfig::SetStandbyServer(std::int32_t value) {
  // The field is updated before writing and applying, so ApplyStandbyServer runs after
  // StandbyServer already holds the new value.
  StandbyServer = value;
  WriteInt(L"Setting", L"StandbyServer", value);
  ApplyStandbyServer();
}

CdnStoreSettings CAppConfig::GetCdnSettings() const {
  // The copy is made while holding the lock, so a reader never gets part of one Set and part of
  // another.
  std::lock_guard<std::mutex> lock(store_mu_);
  return cdn_;
}

void CAppConfig::SetCdnSettings(const CdnStoreSettings& settings) {
  std::lock_guard<std::mutex> lock(store_mu_);
  cdn_ = settings;
}

ObjectStoreSettings CAppConfig::GetObjectStoreSettings() const {
  std::lock_guard<std::mutex> lock(store_mu_);
  return store_;
}

void CAppConfig::SetObjectStoreSettings(const ObjectStoreSettings& settings) {
  std::lock_guard<std::mutex> lock(store_mu_);
  store_ = settings;
}
