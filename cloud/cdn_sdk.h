// The CDN store SDK subset: signed private download URLs, upload tokens and the form upload.
//
// The store's own wire format: a private download URL is the base URL with the deadline "e"
// and "token" = access key ":" URL-safe base64 of HMAC-SHA1(secret key, URL with deadline);
// an upload token is access key ":" URL-safe base64 of HMAC-SHA1(secret key, encoded policy)
// ":" encoded policy, the encoded policy being the URL-safe base64 of the put policy's JSON.
// An upload is a multipart form POST (token, key, file) to the upload host of the bucket's
// region, which the client looks up from the region-query host when automatic lookup is on.
//
// Nothing here logs; secrets enter only the HMACs. Nothing throws.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace cloud::cdn {

struct Mac {
  std::string accessKey;
  std::string secretKey;
};

// SDK-wide initialisation and clean-up (libcurl's global pair; libcurl counts them).
void GlobalInit();
void GlobalCleanup();

// domain + "/" + the key escaped as a URL path (RFC 3986 unreserved characters and
// "$&+,/:;=@" stay, every other byte becomes %XX; the dots of a "." or ".." part become %2E, so
// that the URL is sent as it is signed).
std::string MakeBaseUrl(std::string_view domain, std::string_view key);

// The base URL with "?e=" (or "&e=" when it already has a query) and the deadline now +
// expires (3600 when expires is 0), then "&token=" and the download token.
std::string MakePrivateUrl(std::string_view base_url, std::uint32_t expires, std::int64_t now,
                           const Mac& mac);

struct PutPolicy {
  std::string scope;             // "<bucket>" or "<bucket>:<key>"
  std::uint32_t expires = 0;     // token lifetime in seconds; 0: 3600
  std::string callbackUrl;
  std::string callbackBody;
  std::string callbackBodyType;
  std::string returnBody;
};

// The policy's JSON: "scope", "deadline" (now + lifetime) and every non-empty text field.
std::string PutPolicyJson(const PutPolicy& policy, std::int64_t now);
std::string MakeUploadToken(const PutPolicy& policy, const Mac& mac, std::int64_t now);

struct PutResult {
  int code = 0;        // the store's HTTP status (200 success, 579 callback failed, 401 ...);
                       // 0 when no answer arrived or the file could not be read
  std::string body;    // the store's answer
  std::string error;   // why no answer arrived, for diagnosis (free of secrets)
};

class UploadClient {
 public:
  explicit UploadClient(std::size_t buffer_size);

  // Host (and port) that answers the region query; the SDK's built-in default on the real
  // store, a setting here.
  void SetRegionQueryHost(std::string host) { regionQueryHost_ = std::move(host); }
  // Upload host used when automatic region lookup is off.
  void SetUploadHost(std::string host) { uploadHost_ = std::move(host); }
  void SetAutoRegion(bool on) { autoRegion_ = on; }
  // Applied to every transfer handle with its URL before the client's own options.
  void SetConfigureHandle(std::function<void(CURL*, const std::string& url)> hook) {
    configureHandle_ = std::move(hook);
  }

  // Uploads the bytes of `file_bytes` as object `key` under the token, naming the file
  // `file_name` in the form.
  PutResult PutBytes(const std::string& token, const std::string& key, const std::string& file_name,
                     const std::string& file_bytes) const;

 private:
  std::string UploadHostFor(const std::string& token, PutResult* failure) const;

  std::size_t bufferSize_;
  std::string regionQueryHost_;
  std::string uploadHost_;
  bool autoRegion_ = false;
  std::function<void(CURL*, const std::string&)> configureHandle_;
};

}  // namespace cloud::cdn
