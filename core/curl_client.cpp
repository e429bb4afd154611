#include "core/curl_client.h"

#include <curl/curl.h>

#include <memory>
#include <new>

#include "core/curl_downloader.h"
#include "platform/net/net.h"
#include "platform/net/wininet.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/text.h"

namespace {

constexpr long kConnectTimeoutSeconds = 5;
constexpr long kPostTimeoutSeconds = 10;

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

void SetCommonOptions(CURL* h, const std::string& url, CCurlClient* client) {
  platform::ApplyMachineNetwork(h, url);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, CurlWriteToResponse);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, client);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
}

// The progress check of a bounded GET: a nonzero answer ends the transfer.
int EndWhenOver(void* run, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const FetchRun*>(run)->Over() ? 1 : 0;
}

// The URL in the thread's ANSI code page. False when it does not convert: a character the code
// page lacks would go out as '?', which starts a query and names another resource, so such a URL
// is no URL and its transfer fails.
bool ToAnsiUrl(const std::wstring& url, std::string* narrow) {
  *narrow = text::FromWide(url, CP_ACP);
  return text::ToWide(*narrow, CP_ACP) == url;
}

}  // namespace

bool MayCarryBasicCredential(const std::wstring& url) {
  URL_COMPONENTSW parts;
  parts.dwHostNameLength = 1024;
  if (!InternetCrackUrlW(url, 0, &parts) || parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
  const platform::DeploymentSettings& s = platform::Settings();
  // The live-chat page belongs to an outside service: it is not one of these.
  for (const std::wstring* host : {&s.update_host, &s.statistics_host, &s.install_statistics_host,
                                   &s.primary_service_host, &s.standby_host, &s.company_host,
                                   &s.toolbox_host, &s.feedback_host, &s.tutorial_host}) {
    if (!host->empty() && text::EqualsNoCase(*host, parts.host_name)) return true;
  }
  return false;
}

CCurlClient::CCurlClient(bool utf8, const FetchLimits& limits) : utf8_(utf8), limits_(limits) {
  // libcurl 7.84 and later make the global initialisation safe to call from several threads.
  CurlGlobalInit();
}

CCurlClient::~CCurlClient() { CurlGlobalCleanup(); }

std::size_t CurlWriteToResponse(char* data, std::size_t size, std::size_t count, void* client) {
  auto* self = static_cast<CCurlClient*>(client);
  if (!self) return 0;
  std::size_t n = size * count;
  if (self->answer_bytes_ > self->limits_.max_answer_bytes || n > self->limits_.max_answer_bytes - self->answer_bytes_)
    return 0;
  // No exception may cross libcurl: memory that cannot be had ends the transfer as the cap does.
  try {
    self->answer_ += text::ToWide(std::string_view(data, n), self->utf8_ ? CP_UTF8 : CP_ACP);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  self->answer_bytes_ += n;
  return n;
}

std::wstring CCurlClient::Get(const std::wstring& url) {
  answer_.clear();
  answer_bytes_ = 0;
  const FetchRun run(limits_);
  if (run.Over()) return answer_;
  std::string narrow_url;
  if (!ToAnsiUrl(url, &narrow_url)) return answer_;
  EasyHandle h(curl_easy_init());
  if (!h) return answer_;
  SetCommonOptions(h.get(), narrow_url, this);
  if (limits_.stop || limits_.time_limit_ms != kNoTimeLimit) {
    curl_easy_setopt(h.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h.get(), CURLOPT_XFERINFOFUNCTION, EndWhenOver);
    curl_easy_setopt(h.get(), CURLOPT_XFERINFODATA, &run);
  }
  std::string credential;
  if (MayCarryBasicCredential(url)) {
    credential = platform::Settings().http_basic_credential;
    if (!credential.empty()) curl_easy_setopt(h.get(), CURLOPT_USERPWD, credential.c_str());
  }
  curl_easy_perform(h.get());
  return answer_;
}

bool CCurlClient::PostFields(const std::wstring& url, const std::wstring& user, const std::wstring& password,
                             const std::wstring& fields, std::wstring* answer) {
  answer_.clear();
  answer_bytes_ = 0;
  EasyHandle h(curl_easy_init());
  if (!h) return false;
  std::string narrow_url;
  const bool url_converts = ToAnsiUrl(url, &narrow_url);
  std::string credentials = text::FromWide(user + L":" + password, CP_ACP);
  std::string body = text::FromWide(fields, CP_ACP);
  SetCommonOptions(h.get(), narrow_url, this);
  curl_easy_setopt(h.get(), CURLOPT_USERPWD, credentials.c_str());
  curl_easy_setopt(h.get(), CURLOPT_POST, 1L);
  // The fields are a zero-terminated text: their length is the text's.
  curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, kPostTimeoutSeconds);
  bool ok = url_converts && curl_easy_perform(h.get()) == CURLE_OK;
  if (answer) *answer = answer_;
  return ok;
}
