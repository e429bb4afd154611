/*
 * Keeps one process-wide DeploymentSettings behind a mutex, loaded from the default settings file
 * on the first Settings() call, or replaced at once by LoadSettingsFile and the test hooks. Parse
 * reads an IniText into a fresh struct and hands it over only when every checked value passes, so
 * a refused file leaves empty settings and an error text, never a mix. Every entry point takes the
 * same lock, and loaded records that a load was tried, whether or not it succeeded.
 */
#include "platform/registry/deployment_settings.h"

#include <cstdlib>
#include <mutex>

#include "platform/files/path_map.h"
#include "platform/machine/machine.h"
#include "platform/registry/ini_text.h"
#include "platform/text/text.h"

namespace platform {
namespace {

struct SettingsState {
  std::mutex mu;
  bool loaded = false;
  DeploymentSettings settings;
  std::string error;
};

SettingsState& State() {
  // Never deleted, so calls made while the process exits still find the state.
  static SettingsState* s = new SettingsState;
  return *s;
}

std::string DefaultSettingsPath() {
  // A set, non-empty variable is used as given; an empty one counts as unset.
  if (const char* env = std::getenv("RAVENDEL_SETTINGS"); env && *env) return env;
  std::wstring program = Machine().program_path;
  // The program folder is cut at the last backslash or slash, so "C:\App\prog.exe" gives
  // "C:\App\settings.ini" mapped to a host path; a program path with neither separator gives an
  // empty path.
  std::size_t sep = program.find_last_of(L"\\/");
  if (sep == std::wstring::npos) return {};
  return MapPathRedirect(program.substr(0, sep) + L"\\settings.ini", false).string();
}

bool Parse(const IniText& ini, DeploymentSettings* out, std::string* error) {
  DeploymentSettings s;
  auto get = [&](const char* key) { return ini.GetOr("Settings", key, ""); };
  s.skin_archive_password = get("SkinArchivePassword");
  s.config_value_key_b64 = get("ConfigValueKey");
  s.sign_query_key = get("SignQueryKey");
  s.statistics_body_key = get("StatisticsBodyKey");
  s.http_basic_credential = get("HttpBasicCredential");
  s.ca_bundle = get("CaBundle");
  std::string scramble = get("ScrambleConstant");
  if (!scramble.empty()) {
    char* end = nullptr;
    // Base 0 lets strtoull take decimal, 0x hex or leading-zero octal; the whole text must be
    // consumed and fit 32 bits, so "12abc" and "0x1FFFFFFFF" are both refused.
    unsigned long long v = std::strtoull(scramble.c_str(), &end, 0);
    if (*end != '\0' || v > 0xFFFFFFFFull) {
      *error = "ScrambleConstant is not a 32-bit number";
      return false;
    }
    s.scramble_constant = static_cast<std::uint32_t>(v);
  }
  struct Host {
    const char* key;
    // A pointer to member lets one loop fill each host field from its key.
    std::wstring DeploymentSettings::*field;
  };
  static const Host kHosts[] = {
      {"UpdateHost", &DeploymentSettings::update_host},
      {"StatisticsHost", &DeploymentSettings::statistics_host},
      {"InstallStatisticsHost", &DeploymentSettings::install_statistics_host},
      {"PrimaryServiceHost", &DeploymentSettings::primary_service_host},
      {"StandbyHost", &DeploymentSettings::standby_host},
      {"CompanyHost", &DeploymentSettings::company_host},
      {"CdnDownloadHost", &DeploymentSettings::cdn_download_host},
      {"ObjectStoreHost", &DeploymentSettings::object_store_host},
      {"OutsideDllHost", &DeploymentSettings::outside_dll_host},
      {"ToolboxHost", &DeploymentSettings::toolbox_host},
      {"FeedbackHost", &DeploymentSettings::feedback_host},
      {"TutorialHost", &DeploymentSettings::tutorial_host},
      {"LiveChatHost", &DeploymentSettings::live_chat_host},
  };
  for (const Host& h : kHosts) {
    std::string v = get(h.key);
    // Host names are spliced into URL templates that are later expanded with printf-style
    // formatting: a "%" would become a conversion.
    if (v.find('%') != std::string::npos) {
      *error = std::string(h.key) + " must not contain '%'";
      return false;
    }
    s.*(h.field) = text::Utf8ToWide(v);
  }
  *out = std::move(s);
  return true;
}

void LoadDefaultLocked(SettingsState& st) {
  if (st.loaded) return;
  // Set before reading, so a missing or bad default file is tried once per process and later calls
  // get the empty settings.
  st.loaded = true;
  std::string path = DefaultSettingsPath();
  bool ok = false;
  // An empty path skips reading; ok stays false and the error names an empty path.
  IniText ini = path.empty() ? IniText() : IniText::FromFile(path, &ok);
  if (!ok) {
    st.error = "settings file not found: " + path;
    return;
  }
  // A refused value resets the settings to empty, keeping the rule that a failed load gives empty
  // values.
  if (!Parse(ini, &st.settings, &st.error)) st.settings = DeploymentSettings();
}

}  // namespace

const DeploymentSettings& Settings() {
  auto& st = State();
  std::lock_guard<std::mutex> lock(st.mu);
  LoadDefaultLocked(st);
  // The reference points into the shared state, which a later LoadSettingsFile or test hook
  // assigns over.
  return st.settings;
}

bool LoadSettingsFile(const std::string& host_path, std::string* error) {
  auto& st = State();
  bool ok = false;
  // Reading and parsing happen before the lock is taken; only the swap into the shared state is
  // done under it.
  IniText ini = IniText::FromFile(host_path, &ok);
  std::string why;
  DeploymentSettings parsed;
  if (!ok) why = "settings file not found: " + host_path;
  else if (!Parse(ini, &parsed, &why)) ok = false;
  std::lock_guard<std::mutex> lock(st.mu);
  // Set even on failure, so the next Settings() does not fall back to loading the default file.
  st.loaded = true;
  st.error = why;
  st.settings = ok ? std::move(parsed) : DeploymentSettings();
  if (error) *error = why;
  return ok;
}

std::string LastSettingsError() {
  auto& st = State();
  std::lock_guard<std::mutex> lock(st.mu);
  return st.error;
}

void ForgetSettingsForTest() {
  auto& st = State();
  std::lock_guard<std::mutex> lock(st.mu);
  // Clearing loaded makes the next Settings() read the default file again.
  st.loaded = false;
  st.error.clear();
  st.settings = DeploymentSettings();
}

void SetSettingsForTest(const DeploymentSettings& settings) {
  auto& st = State();
  std::lock_guard<std::mutex> lock(st.mu);
  st.loaded = true;
  st.error.clear();
  st.settings = settings;
}

}  // namespace platform
