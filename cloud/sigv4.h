// AWS Signature Version 4 for S3 requests sent with an Authorization header.
//
// The signer is pure: the caller supplies the time, so a frozen clock gives reproducible
// signatures (tests compare them with an independent signer). Secrets only enter the HMAC
// chain; nothing here logs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cloud::auth {

struct Credentials {
  std::string accessKeyId;
  std::string secretKey;
  std::string sessionToken;  // empty: none (no x-amz-security-token header)
};

// SHA-256 of an empty payload: what GET and HEAD requests declare.
inline constexpr std::string_view kEmptyPayloadSha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Percent-encodes the bytes as S3 expects in a canonical URI: A-Z a-z 0-9 - . _ ~ stay, and
// "/" stays when `keep_slash`; every other byte becomes %XX (upper-case hex).
std::string UriEncode(std::string_view bytes, bool keep_slash);

// "YYYYMMDDTHHMMSSZ" of a Unix time (UTC).
std::string AmzDate(std::int64_t unix_seconds);

struct SigningInput {
  std::string method;        // "GET", "HEAD"
  std::string host;          // the Host header exactly as sent ("name" or "name:port")
  std::string canonicalUri;  // the path exactly as sent (already encoded with UriEncode)
  std::vector<std::pair<std::string, std::string>> query;  // raw names and values
  std::string payloadSha256 = std::string(kEmptyPayloadSha256);
};

// The headers a signed request carries (name, value), in the order to send them:
// x-amz-content-sha256, x-amz-date, x-amz-security-token (only with a session token),
// Authorization.
std::vector<std::pair<std::string, std::string>> SignRequest(const SigningInput& input,
                                                             const Credentials& credentials,
                                                             std::string_view region,
                                                             std::string_view service,
                                                             std::int64_t unix_now);

// The canonical request text of SigV4 (exposed for diagnosis in tests; it holds no secret).
std::string CanonicalRequest(const SigningInput& input,
                             const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace cloud::auth
