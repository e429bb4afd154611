#include "cloud/cdn_sdk.h"

#include <json/json.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "cloud/digest.h"
#include "cloud/sigv4.h"

namespace cloud::cdn {

namespace {

constexpr std::uint32_t kDefaultLifetime = 3600;
constexpr std::size_t kMaxAnswer = 1 << 20;
constexpr long kConnectTimeoutMs = 10000;
constexpr long kStallSeconds = 30;

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

size_t Collect(char* data, size_t size, size_t count, void* out_ptr) {
  auto* out = static_cast<std::string*>(out_ptr);
  const size_t n = size * count;
  if (out->size() + n > kMaxAnswer) return 0;
  out->append(data, n);
  return n;
}

// One request; the answer's status and body go to *result.
void Perform(CURL* h, const std::string& url, const std::function<void(CURL*, const std::string&)>& hook,
             PutResult* result) {
  if (hook) hook(h, url);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &result->body);
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  result->code = rc == CURLE_OK ? static_cast<int>(status) : 0;
  if (rc != CURLE_OK) result->error = curl_easy_strerror(rc);
}

bool IsPathSafe(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~' || c == '$' || c == '&' || c == '+' || c == ',' || c == '/' || c == ':' ||
         c == ';' || c == '=' || c == '@';
}

// Whether the byte at `at` belongs to a path part that is "." or "..". Clients drop such parts
// from a URL's path before sending it (libcurl does), so the store would check the token against
// another URL than the one signed; written as %2E they stay.
bool InDotSegment(std::string_view key, std::size_t at) {
  const std::size_t slash = key.rfind('/', at);
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t end = std::min(key.find('/', at), key.size());
  const std::string_view part = key.substr(start, end - start);
  return part == "." || part == "..";
}

// jsoncpp reports nesting beyond its depth limit by throwing; here that is a text that does not
// parse, like any other.
bool ParseJson(const std::string& text, Json::Value* v) {
  try {
    Json::CharReaderBuilder rb;
    std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), v, &errors);
  } catch (...) {
    return false;
  }
}

std::string JsonText(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  b["emitUTF8"] = true;
  return Json::writeString(b, v);
}

// The token's access key and the policy's bucket, as the region query needs them.
bool TokenBucket(const std::string& token, std::string* ak, std::string* bucket) {
  auto first = token.find(':');
  auto second = first == std::string::npos ? first : token.find(':', first + 1);
  if (second == std::string::npos) return false;
  *ak = token.substr(0, first);
  std::string encoded = token.substr(second + 1);
  // URL-safe base64 back to bytes.
  std::string json;
  int bits = 0, acc = 0;
  for (char c : encoded) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    else break;
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      json.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  Json::Value policy;
  if (!ParseJson(json, &policy) || !policy.isObject() || !policy["scope"].isString()) {
    return false;
  }
  std::string scope = policy["scope"].asString();
  *bucket = scope.substr(0, scope.find(':'));
  return !bucket->empty();
}

}  // namespace

void GlobalInit() { curl_global_init(CURL_GLOBAL_ALL); }
void GlobalCleanup() { curl_global_cleanup(); }

std::string MakeBaseUrl(std::string_view domain, std::string_view key) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url(domain);
  url.push_back('/');
  for (std::size_t i = 0; i < key.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(key[i]);
    if (IsPathSafe(c) && !(c == '.' && InDotSegment(key, i))) {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 15]);
    }
  }
  return url;
}

std::string MakePrivateUrl(std::string_view base_url, std::uint32_t expires, std::int64_t now, const Mac& mac) {
  const std::int64_t deadline = now + (expires == 0 ? kDefaultLifetime : expires);
  std::string url(base_url);
  url += (url.find('?') == std::string::npos ? "?e=" : "&e=") + std::to_string(deadline);
  const std::string token = mac.accessKey + ":" + digest::UrlSafeBase64(digest::HmacSha1(mac.secretKey, url));
  return url + "&token=" + token;
}

std::string PutPolicyJson(const PutPolicy& policy, std::int64_t now) {
  Json::Value v(Json::objectValue);
  v["scope"] = policy.scope;
  v["deadline"] = static_cast<Json::UInt64>(now + (policy.expires == 0 ? kDefaultLifetime : policy.expires));
  if (!policy.callbackUrl.empty()) v["callbackUrl"] = policy.callbackUrl;
  if (!policy.callbackBody.empty()) v["callbackBody"] = policy.callbackBody;
  if (!policy.callbackBodyType.empty()) v["callbackBodyType"] = policy.callbackBodyType;
  if (!policy.returnBody.empty()) v["returnBody"] = policy.returnBody;
  return JsonText(v);
}

std::string MakeUploadToken(const PutPolicy& policy, const Mac& mac, std::int64_t now) {
  const std::string encoded = digest::UrlSafeBase64(PutPolicyJson(policy, now));
  return mac.accessKey + ":" + digest::UrlSafeBase64(digest::HmacSha1(mac.secretKey, encoded)) + ":" + encoded;
}

UploadClient::UploadClient(std::size_t buffer_size) : bufferSize_(buffer_size) {}

std::string UploadClient::UploadHostFor(const std::string& token, PutResult* failure) const {
  if (!autoRegion_) return uploadHost_;
  std::string ak, bucket;
  if (!TokenBucket(token, &ak, &bucket)) {
    failure->error = "upload token has no readable policy";
    return std::string();
  }
  std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
  if (!h) return std::string();
  PutResult answer;
  answer.body.reserve(bufferSize_);
  Perform(h.get(), "https://" + regionQueryHost_ + "/v2/query?ak=" + auth::UriEncode(ak, false) + "&bucket=" + auth::UriEncode(bucket, false),
          configureHandle_, &answer);
  if (answer.code != 200) {
    failure->code = answer.code;
    failure->body = answer.body;
    failure->error = answer.error.empty() ? "region query refused" : answer.error;
    return std::string();
  }
  Json::Value v;
  if (!ParseJson(answer.body, &v) || !v.isObject()) {
    failure->error = "region answer is not JSON";
    return std::string();
  }
  for (const char* group : {"acc", "src"}) {
    const Json::Value& up = v["up"];
    if (!up.isObject()) break;
    const Json::Value& g = up[group];
    if (g.isObject() && g["main"].isArray() && !g["main"].empty() && g["main"][0].isString()) {
      return g["main"][0].asString();
    }
  }
  failure->error = "region answer names no upload host";
  return std::string();
}

PutResult UploadClient::PutBytes(const std::string& token, const std::string& key, const std::string& file_name,
                                 const std::string& file_bytes) const {
  PutResult result;
  const std::string host = UploadHostFor(token, &result);
  if (host.empty()) return result;

  std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
  if (!h) return result;
  std::unique_ptr<curl_mime, MimeDeleter> form(curl_mime_init(h.get()));
  auto field = [&](const char* name, const std::string& value) {
    curl_mimepart* part = curl_mime_addpart(form.get());
    curl_mime_name(part, name);
    curl_mime_data(part, value.data(), value.size());
    return part;
  };
  field("token", token);
  field("key", key);
  curl_mimepart* file = field("file", file_bytes);
  curl_mime_filename(file, file_name.c_str());
  curl_mime_type(file, "application/octet-stream");
  curl_easy_setopt(h.get(), CURLOPT_MIMEPOST, form.get());
  result.body.reserve(bufferSize_);
  Perform(h.get(), "https://" + host + "/", configureHandle_, &result);
  return result;
}

}  // namespace cloud::cdn
