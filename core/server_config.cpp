#include "core/server_config.h"

#include <json/json.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/app_config.h"
#include "core/app_identity.h"
#include "core/cipher.h"
#include "core/endpoint_table.h"
#include "core/http_get.h"
#include "core/json_util.h"
#include "core/oem_settings.h"
#include "core/request_signing.h"
#include "core/run_log.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/format.h"
#include "platform/text/text.h"

namespace {

std::mutex g_notifier_mu;
std::function<void()>& Notifier() {
  static auto* notifier = new std::function<void()>;  // lives for the whole process
  return *notifier;
}

void NotifyFailure() {
  std::function<void()> notifier;
  {
    std::lock_guard<std::mutex> lock(g_notifier_mu);
    notifier = Notifier();
  }
  if (notifier) notifier();
}

// Members are read only with the type the answer is meant to have; anything else counts as
// missing, so a hostile or broken answer cannot end the program.
std::string TextMember(const Json::Value& block, const char* name) {
  const Json::Value& v = block[name];
  return v.isString() ? v.asString() : std::string();
}

std::int32_t ExpiresMember(const Json::Value& block) {
  const Json::Value& v = block["expires"];
  if (!v.isInt()) return 0;
  const std::int32_t n = v.asInt();
  return n < 0 ? 0 : n;
}

// The 16 key bytes of the ConfigValueKey setting, decoded at each use.
std::vector<std::uint8_t> ConfigKey() {
  const std::string raw = Base64Decode(platform::Settings().config_value_key_b64);
  std::vector<std::uint8_t> key(16, 0);
  if (raw.size() != 16) return {};
  std::copy(raw.begin(), raw.end(), key.begin());
  return key;
}

// Whether the answer's CDN base is the deployment's own download domain: "https://" and the
// deployment's CDN download host, both without regard to case, and nothing else (no user part,
// other port, path, query or fragment). The configuration may come over plain HTTP from the
// standby host, and the CDN store's libraries carry no signature, so the answer must not be able
// to point downloads at any other host.
bool IsDeploymentCdnBase(const std::wstring& base, const std::wstring& host) {
  constexpr std::wstring_view kScheme = L"https://";
  return !host.empty() && base.size() == kScheme.size() + host.size() &&
         text::EqualsNoCase(std::wstring_view(base).substr(0, kScheme.size()), kScheme) &&
         text::EqualsNoCase(std::wstring_view(base).substr(kScheme.size()), host);
}

// A refused CDN base as the run log shows it: the scheme and the host part without any user part
// (which may carry a password), "..." for whatever followed, control characters as "?", so the
// answer can neither put a credential into the log nor start a line of its own there.
std::wstring CdnBaseForLog(const std::wstring& base) {
  constexpr std::size_t kMaxShown = 120;
  const std::size_t scheme_end = base.find(L"://");
  const std::size_t host_start = scheme_end == std::wstring::npos ? 0 : scheme_end + 3;
  const std::size_t host_end = std::min(base.find_first_of(L"/?#\\", host_start), base.size());
  std::wstring host = base.substr(host_start, host_end - host_start);
  if (const std::size_t at = host.rfind(L'@'); at != std::wstring::npos) {
    host = L"(user part removed)@" + host.substr(at + 1);
  }
  std::wstring shown = base.substr(0, host_start) + host + (host_end < base.size() ? L"..." : L"");
  if (shown.size() > kMaxShown) shown = shown.substr(0, kMaxShown) + L"...";
  for (wchar_t& c : shown) {
    if (c < 0x20 || c == 0x7F) c = L'?';
  }
  return shown;
}

std::string Decrypt(const Json::Value& block, const char* name, const std::vector<std::uint8_t>& key) {
  if (key.empty()) return std::string();
  return DecryptConfigValue(TextMember(block, name), key.data());
}

}  // namespace

std::string DecryptConfigValue(std::string_view cipher_text, const std::uint8_t* key) {
  const std::string bytes = Base64Decode(cipher_text);
  std::vector<std::uint8_t> plain;
  if (AesDecryptBuffer(bytes.data(), bytes.size(), &plain, key) != 0) return std::string();
  std::string out(plain.begin(), plain.end());
  return out.substr(0, out.find('\0'));
}

void SetServerConfigFailureNotifier(std::function<void()> notifier) {
  std::lock_guard<std::mutex> lock(g_notifier_mu);
  Notifier() = std::move(notifier);
}

std::uint32_t ServerConfigThreadProc(CAppConfig* config) {
  config->FetchServerConfig();
  return 0;
}

void CAppConfig::StartServerConfigThread() {
  if (ServerConfigThread.Running()) return;
  // The configuration object lives for the whole process, so a fetch still running at exit
  // never touches a destroyed object.
  ServerConfigThread = platform::ThreadHandle([this] { ServerConfigThreadProc(this); });
}

bool CAppConfig::FetchServerConfig() {
  const std::wstring& lc = Endpoints().LocaleCode;
  const std::wstring& partner = OemSettings().PartnerId;
  const std::int32_t product = AppInfo().ProductId;
  const std::int32_t version = AppInfo().VersionNumber;
  const std::wstring query = FormatW(L"lc=%s&partner_id=%s&product_id=%d&version=%d", lc, partner, product, version);
  const std::wstring url =
      FormatW(Endpoints().GetServerConfigUrl(), lc, partner, product, version, SignQuery(query));
  const std::wstring answer = HttpGetString(url, true);
  if (!ApplyServerConfigAnswer(this, answer)) {
    NotifyFailure();
    return false;
  }
  return true;
}

bool ApplyServerConfigAnswer(CAppConfig* config, const std::wstring& answer) {
  Json::Value root;
  bool accepted = !answer.empty() && answer[0] == L'{';
  if (accepted) {
    accepted = ParseJsonText(text::WideToUtf8(answer), &root) && root.isObject() && root["result"].isInt64() &&
               root["result"].asInt64() == 1;
  }
  if (!accepted) return false;

  // A block of another type than an object is no block: its settings keep their values.
  if (root["qn_config"].isObject()) {
    const Json::Value& qn = root["qn_config"];
    CdnStoreSettings cdn;
    const std::wstring domain = qn["domin"].isString() ? JsonAsWString(qn["domin"]) : std::wstring();
    const std::wstring host = platform::Settings().cdn_download_host;
    if (IsDeploymentCdnBase(domain, host)) {
      cdn.CdnDomain = L"https://" + host;  // written as the default is
    } else {
      cdn.CdnDomain = config->GetCdnSettings().CdnDomain;
      WriteLog(L"[Server Config] CDN base refused, kept %s: %s", cdn.CdnDomain, CdnBaseForLog(domain));
    }
    cdn.CdnExpires = ExpiresMember(qn);
    cdn.CdnScope = TextMember(qn, "scope");
    cdn.CdnCallbackUrl = TextMember(qn, "callback");
    const auto key = ConfigKey();
    cdn.CdnAccessKey = Decrypt(qn, "ak", key);
    cdn.CdnSecretKey = Decrypt(qn, "sk", key);
    config->SetCdnSettings(cdn);
  }
  if (root["cf_config"].isObject()) {
    const Json::Value& cf = root["cf_config"];
    ObjectStoreSettings store;
    const auto key = ConfigKey();
    store.StoreAccountId = Decrypt(cf, "aid", key);
    store.StoreAccessKey = Decrypt(cf, "ak", key);
    store.StoreSecretKey = Decrypt(cf, "sk", key);
    store.StoreBucket = Decrypt(cf, "bucket", key);
    config->SetObjectStoreSettings(store);
  }
  config->ServerConfigLoaded = true;
  return true;
}