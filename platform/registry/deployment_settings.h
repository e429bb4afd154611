// Deployment settings: every key, password, scrambling constant, host name and CA bundle.
//
// The program holds no secret and no host name. They come from one settings file: the file
// named by the RAVENDEL_SETTINGS environment variable, else "settings.ini" beside the program
// (in its program folder inside the machine). res/settings.example.ini is the example with test
// values. Format: INI, section [Settings], key=value, UTF-8.
//
// Values that a check refuses at load (for example a host name containing "%") make Load fail
// with a message naming the key, never the value.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct DeploymentSettings {
  // Secrets (never logged, shown or written in the clear).
  std::string skin_archive_password;   // SkinArchivePassword (16 characters)
  std::string config_value_key_b64;    // ConfigValueKey (16 bytes, base64)
  std::string sign_query_key;          // SignQueryKey (16 characters)
  std::string statistics_body_key;     // StatisticsBodyKey (16 characters)
  std::string http_basic_credential;   // HttpBasicCredential ("user:password")
  std::uint32_t scramble_constant = 0; // ScrambleConstant (32-bit, decimal or 0x hex)
  // Host names (no scheme, no path), e.g. "update.example.test".
  std::wstring update_host, statistics_host, install_statistics_host, primary_service_host,
      standby_host, company_host, cdn_download_host, object_store_host, outside_dll_host,
      toolbox_host, feedback_host, tutorial_host, live_chat_host;
  // Optional PEM bundle of CA certificates that TLS peers are verified against in addition
  // to the system store (tests point it at their test CA). Host path.
  std::string ca_bundle;
};

// The settings in force. Loads on first use; a missing or invalid file gives empty values
// (and LastSettingsError() says why).
const DeploymentSettings& Settings();

// Loads settings from a host file now (replacing those in force). False with an error text
// when the file is missing or a value is refused.
bool LoadSettingsFile(const std::string& host_path, std::string* error);

// Why the last load failed (empty after a good load).
std::string LastSettingsError();

// Replaces the settings in force (tests).
void SetSettingsForTest(const DeploymentSettings& settings);

// Forgets the settings in force, so that the next Settings() loads the default file as the
// first use in a process does (tests).
void ForgetSettingsForTest();

}  // namespace platform
