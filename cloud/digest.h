// Digests, HMACs and encodings the cloud-store wire protocols are built from (OpenSSL).
//
// All functions are pure and thread-safe. Bytes travel in std::string.
#pragma once

#include <string>
#include <string_view>

namespace cloud::digest {

// Raw 32-byte SHA-256 of the bytes.
std::string Sha256(std::string_view data);
// SHA-256 as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view data);
// Raw HMAC-SHA256 (32 bytes) and HMAC-SHA1 (20 bytes) of `data` under `key`.
std::string HmacSha256(std::string_view key, std::string_view data);
std::string HmacSha1(std::string_view key, std::string_view data);
// Lower-case hex of arbitrary bytes.
std::string Hex(std::string_view bytes);
// Base64 with the URL-safe alphabet ("-" and "_" for "+" and "/"), "=" padding kept.
std::string UrlSafeBase64(std::string_view bytes);

}  // namespace cloud::digest
