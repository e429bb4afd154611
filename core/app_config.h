// The configuration object (Config.ini of the user and of the program, the cloud-store access
// settings) and the table between language numbers and stored LCIDs.
//
// The user Config.ini lies in the AppData folder ([Setting] LCID, SendAction, AutoScan,
// StandbyServer; [General] CanUpdate; [main] HasNewInstaller), the program Config.ini in the
// program folder ([Setting] EnableShadow, read only). Neither needs to exist: missing files,
// sections or keys give the defaults.
//
// The cloud-store settings start with built-in defaults and are replaced block by block by the
// server configuration, on its own thread, while the repair may read them on others: they are
// published under a lock, and readers take a copy of a whole block. They are never written to a
// file or to the run log.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/kernel/thread.h"

// Settings of the CDN store (one block of the server configuration).
struct CdnStoreSettings {
  std::wstring CdnDomain;        // "https://" + the CDN download host until configured
  std::int32_t CdnExpires = 1200;  // lifetime in seconds of a signed download address
  std::string CdnAccessKey;
  std::string CdnSecretKey;
  std::string CdnScope = "kelbrin-en";
  std::string CdnCallbackUrl;    // "https://" + primary service host + "/v1.0/analysis/dll/callback.php"
};

// Settings of the S3-compatible object store (the other block).
struct ObjectStoreSettings {
  std::string StoreAccountId;
  std::string StoreAccessKey;
  std::string StoreSecretKey;
  std::string StoreBucket;
};

class CAppConfig {
 public:
  CAppConfig();
  CAppConfig(const CAppConfig&) = delete;
  CAppConfig& operator=(const CAppConfig&) = delete;

  // Builds both Config.ini paths and reads SendAction, AutoScan and EnableShadow; AutoUpdate
  // is [General] CanUpdate as the settings dialog saved it (default 1: on). Without an absolute
  // AppData folder the user Config.ini path stays empty: its reads give the defaults and its
  // writes fail.
  void Load();
  // [Setting] LCID of the user Config.ini; nonzero replaces AppInfo().LanguageId by the table.
  void LoadLanguage();
  // [Setting] StandbyServer of the user Config.ini (default 0) into StandbyServer, so that the
  // saved standby option holds after a restart. Read before the endpoints are set up; start-up
  // then applies it over the primary templates.
  void LoadStandbyServer();
  // Stores the language for the next start: the LCID of the number (1033 when not in the table)
  // into the user Config.ini and oem.ini. Does not change AppInfo().LanguageId.
  void SetLanguage(std::int32_t language_id);
  // Writes the value as "%d" into the user Config.ini; true when the write succeeded.
  bool WriteInt(const std::wstring& section, const std::wstring& key, std::int32_t value);
  // Keeps, writes ([Setting] StandbyServer) and applies the standby option at once.
  void SetStandbyServer(std::int32_t value);

  // The server-configuration fetch (server_config.cpp).
  void StartServerConfigThread();
  bool FetchServerConfig();

  // A copy of one block, taken under the lock; and its replacement, published under it.
  CdnStoreSettings GetCdnSettings() const;
  void SetCdnSettings(const CdnStoreSettings& settings);
  ObjectStoreSettings GetObjectStoreSettings() const;
  void SetObjectStoreSettings(const ObjectStoreSettings& settings);

  std::atomic<bool> ServerConfigLoaded{false};
  std::atomic<bool> AutoUpdate{true};   // read by the update thread
  bool AutoScan = true;
  std::wstring UserConfigPath;
  std::wstring ProgramConfigPath;
  std::int32_t SendAction = 1;
  std::int32_t StandbyServer = 0;
  std::int32_t EnableShadow = 1;
  platform::ThreadHandle ServerConfigThread;

 private:
  mutable std::mutex store_mu_;
  CdnStoreSettings cdn_;
  ObjectStoreSettings store_;
};

// The one configuration object: the one start-up made after the deployment settings were
// loaded (InstallAppConfig), else one made on first use that is never destroyed (tools and
// tests that run without start-up).
CAppConfig& AppConfig();
// Makes `config` the one configuration object (nullptr: back to the first-use one). Start-up
// only, on the UI thread, while no worker runs.
void InstallAppConfig(CAppConfig* config);

// AutoUpdate of the configuration object.
bool IsAutoUpdateOn();

// The folder, one backslash and the file name; nothing else added or removed.
std::wstring MakeFilePath(const std::wstring& folder, const std::wstring& file_name);
// MakeFilePath(AppInfo().ProgramFolder, file_name).
std::wstring MakeFilePath(const std::wstring& file_name);

// The language number of a stored LCID (user Config.ini and oem.ini): 0 (English) for 1033 and
// every LCID not in the table; Hungarian and Danish are stored as their numbers 12504, 12524.
std::int32_t LanguageIdFromStoredLcid(std::int32_t lcid);
// The LCID written for a language number; 1033 for a number not in the table.
std::int32_t StoredLcidOfLanguage(std::int32_t language_id);
