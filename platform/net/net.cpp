#include "platform/net/net.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/files/path_map.h"
#include "platform/machine/machine.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/text.h"

namespace platform {
namespace {

constexpr wchar_t kHostsPath[] = L"C:\\Windows\\System32\\drivers\\etc\\hosts";
constexpr std::uint32_t kDefaultStallSeconds = 60;
constexpr std::uint32_t kDefaultOutsideSiteSeconds = 60;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A libcurl list that must outlive every transfer that uses it. Lists are interned by their
// text, so a process builds one per distinct hosts file (a handful), and keeps them until the process ends.
class SlistPool {
 public:
  curl_slist* Get(const std::vector<std::string>& lines) {
    std::string key;
    for (const auto& l : lines) key += l + '\n';
    std::lock_guard<std::mutex> lock(mu_);
    auto it = lists_.find(key);
    if (it != lists_.end()) return it->second.get();
    curl_slist* list = nullptr;
    for (const auto& l : lines) {
      curl_slist* grown = curl_slist_append(list, l.c_str());
      if (!grown) {
        curl_slist_free_all(list);
        return nullptr;
      }
      list = grown;
    }
    lists_.emplace(key, std::unique_ptr<curl_slist, void (*)(curl_slist*)>(list, curl_slist_free_all));
    return list;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<curl_slist, void (*)(curl_slist*)>> lists_;
};

SlistPool& Pool() {
  // Process lifetime: a transfer still running while the program exits keeps using its lists.
  static SlistPool* pool = new SlistPool;
  return *pool;
}

std::uint32_t IniNumber(const wchar_t* key, std::uint32_t fallback) {
  std::wstring v = MachineIniValue(L"Network", key);
  if (v.empty()) return fallback;
  std::uint64_t n = 0;
  for (wchar_t c : v) {
    if (c < L'0' || c > L'9') return fallback;
    n = n * 10 + static_cast<std::uint64_t>(c - L'0');
    if (n > 0xFFFFFFFFu) return fallback;
  }
  return static_cast<std::uint32_t>(n);
}

std::string BracketIfV6(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> HostsFileEntries() {
  std::vector<std::pair<std::string, std::string>> entries;
  std::ifstream in(MapPathRedirect(kHostsPath, false), std::ios::binary);
  if (!in) return entries;
  std::string line;
  while (std::getline(in, line)) {
    auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string address, name;
    if (!(words >> address)) continue;
    // An address is digits, dots, colons and hex letters; anything else is a broken line.
    bool plausible = std::all_of(address.begin(), address.end(), [](char c) {
      return std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == ':';
    });
    if (!plausible) continue;
    while (words >> name) entries.emplace_back(address, name);
  }
  return entries;
}

std::string HostsFileAddress(std::string_view host) {
  std::string wanted = Lower(host);
  for (const auto& [address, name] : HostsFileEntries()) {
    if (Lower(name) == wanted) return address;
  }
  return {};
}

std::uint32_t HttpPortOverride() {
  std::uint32_t port = Machine().http_port_override;
  return port <= 65535 ? port : 0;
}

std::uint32_t NetworkStallSeconds() {
  std::uint32_t s = IniNumber(L"StallSeconds", kDefaultStallSeconds);
  return s == 0 ? kDefaultStallSeconds : s;
}

std::string SystemProxy() {
  std::string proxy = text::WideToUtf8(Machine().proxy);
  if (proxy.empty()) return proxy;
  auto colon = proxy.rfind(':');
  std::string host = colon == std::string::npos ? proxy : proxy.substr(0, colon);
  std::string address = HostsFileAddress(host);
  if (address.empty()) return proxy;
  return BracketIfV6(address) + (colon == std::string::npos ? "" : proxy.substr(colon));
}

// The host of a URL, without user info and port ("" when the URL has no authority).
std::string UrlHost(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') return Lower(rest.substr(0, rest.find(']') + 1));
  return Lower(rest.substr(0, rest.find(':')));
}

// Pages of the outside DLL site are read while the scan thread waits for them: a site that
// keeps a transfer alive with a byte now and then must not hold it without end.
std::uint32_t OutsideSiteSeconds() {
  std::uint32_t s = IniNumber(L"OutsideSiteSeconds", kDefaultOutsideSiteSeconds);
  return s == 0 ? kDefaultOutsideSiteSeconds : s;
}

bool IsOutsideSiteUrl(std::string_view url) {
  std::string site = text::WideToUtf8(Settings().outside_dll_host);
  if (site.empty()) return false;
  std::string host = UrlHost(url);
  return !host.empty() && host == UrlHost("https://" + site);
}

bool IsHttpsUrl(std::string_view url) {
  return url.size() >= 6 && Lower(url.substr(0, 6)) == "https:";
}

void ApplyMachineNetwork(void* curl, std::string_view url) {
  CURL* h = static_cast<CURL*>(curl);
  if (!h) return;
  std::vector<std::string> connect_to;
  if (std::uint32_t port = HttpPortOverride()) {
    connect_to.push_back(":80:127.0.0.1:" + std::to_string(port));
  }
  for (const auto& [address, name] : HostsFileEntries()) {
    connect_to.push_back(name + "::" + BracketIfV6(address) + ":");
  }
  curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.empty() ? static_cast<curl_slist*>(nullptr) : Pool().Get(connect_to));

  const std::string& ca_bundle = Settings().ca_bundle;
  if (!ca_bundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_bundle.c_str());
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The emulated machine's proxy is WinINet's business; the host's environment is not ours.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(NetworkStallSeconds()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT, IsOutsideSiteUrl(url) ? static_cast<long>(OutsideSiteSeconds()) : 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, IsHttpsUrl(url) ? "https" : "http,https");
}

void UseProxy(void* curl, const std::string& proxy) {
  CURL* h = static_cast<CURL*>(curl);
  if (!h || proxy.empty()) return;
  curl_easy_setopt(h, CURLOPT_CONNECT_TO, static_cast<curl_slist*>(nullptr));
  std::string url = "http://" + proxy;
  curl_easy_setopt(h, CURLOPT_PROXY, url.c_str());
}

}  // namespace platform
