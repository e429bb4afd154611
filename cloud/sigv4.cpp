/*
 * Builds the AWS Signature Version 4 headers for one request from inputs alone: the caller passes
 * the time, and nothing is kept between calls. SignRequest forms the date and the headers it will
 * send, then adds host to make the signed set. It passes that set to CanonicalRequest, whose
 * SHA-256 enters the string to sign. Both go through CanonicalHeaderList, so the hashed header
 * lines and the SignedHeaders names in Authorization come from the same sorted, lower-cased list.
 * The signing key is an HMAC chain seeded with the secret and run over date, region, service and
 * the fixed terminator.
 */
#include "cloud/sigv4.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "cloud/digest.h"

namespace cloud::auth {

std::string UriEncode(std::string_view bytes, bool keep_slash) {
  // Upper-case digits; c >> 4 picks the high nibble and c & 15 the low one, so a space (0x20)
  // becomes "%20" and '+' (0x2B) becomes "%2B".
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Reserves the worst case of three output bytes per input byte, so the appends below never
  // reallocate.
  out.reserve(bytes.size() * 3);
  // Iterating as unsigned char keeps bytes of 0x80 and above non-negative, so c >> 4 indexes kHex
  // at 8..15.
  for (unsigned char c : bytes) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || (keep_slash && c == '/');
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string AmzDate(std::int64_t unix_seconds) {
  using namespace std::chrono;
  const sys_seconds t{seconds{unix_seconds}};
  // floor<days> rounds to the earlier midnight, negative times included, so t - day is always
  // 0..86399 seconds.
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  // The seconds since midnight split into fields, e.g. 3725 gives hours 1, minutes 2, seconds 5,
  // printed as "010205".
  const hh_mm_ss<seconds> hms{t - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

// Trimall of SigV4: outer white space removed, inner runs of spaces collapsed to one.
static std::string TrimAll(std::string_view v) {
  std::string out;
  bool pending_space = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      // Only marks a space when text was already written, so leading blanks vanish; trailing
      // blanks leave the mark set but nothing follows to emit it. Example: "  a \t b  " gives "a
      // b".
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.push_back(c);
    }
  }
  return out;
}

static std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // ASCII-only folding; every other byte passes unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Sorted lower-case names with their joined values.
static std::vector<std::pair<std::string, std::string>> CanonicalHeaderList(
    const std::vector<std::pair<std::string, std::string>>& headers) {
  std::vector<std::pair<std::string, std::string>> list;
  for (const auto& [name, value] : headers) {
    std::string lname = Lower(name);
    // Linear search on the lower-cased name, so names differing only in case merge: ("X-A","1")
    // then ("x-a"," 2 ") become ("x-a","1,2"), values joined in input order.
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == lname; });
    if (it == list.end()) {
      list.emplace_back(lname, TrimAll(value));
    } else {
      it->second += "," + TrimAll(value);
    }
  }
  // Names are unique after the merge, so the pair sort orders by name bytes alone.
  std::sort(list.begin(), list.end());
  return list;
}

static std::string SignedHeaderNames(const std::vector<std::pair<std::string, std::string>>& list) {
  std::string out;
  for (const auto& e : list) {
    // The separator goes only between names, never before the first.
    if (!out.empty()) out.push_back(';');
    out += e.first;
  }
  return out;
}

std::string CanonicalRequest(const SigningInput& input,
                             const std::vector<std::pair<std::string, std::string>>& headers) {
  std::vector<std::pair<std::string, std::string>> query;
  // Names and values are encoded with '/' escaped too, and sorted after encoding, so order follows
  // the encoded bytes; equal names sort by value.
  for (const auto& [k, v] : input.query) query.emplace_back(UriEncode(k, false), UriEncode(v, false));
  std::sort(query.begin(), query.end());
  std::string canonical_query;
  for (const auto& [k, v] : query) {
    if (!canonical_query.empty()) canonical_query.push_back('&');
    // An empty query still yields its own empty line in the result below.
    canonical_query += k + "=" + v;
  }
  auto list = CanonicalHeaderList(headers);
  std::string canonical_headers;
  for (const auto& [k, v] : list) canonical_headers += k + ":" + v + "\n";
  // Each header line already ends in "\n", so the extra "\n" leaves the blank line before the
  // signed names; the payload hash ends the text with no newline.
  return input.method + "\n" + input.canonicalUri + "\n" + canonical_query + "\n" + canonical_headers +
         "\n" + SignedHeaderNames(list) + "\n" + input.payloadSha256;
}

std::vector<std::pair<std::string, std::string>> SignRequest(const SigningInput& input,
                                                             const Credentials& credentials,
                                                             std::string_view region,
                                                             std::string_view service,
                                                             std::int64_t unix_now) {
  const std::string amz_date = AmzDate(unix_now);
  // The first eight characters of "YYYYMMDDTHHMMSSZ" are the date used by the scope and the key
  // chain.
  const std::string date = amz_date.substr(0, 8);

  std::vector<std::pair<std::string, std::string>> sent;
  sent.emplace_back("x-amz-content-sha256", input.payloadSha256);
  sent.emplace_back("x-amz-date", amz_date);
  if (!credentials.sessionToken.empty()) sent.emplace_back("x-amz-security-token", credentials.sessionToken);

  // Host is signed but not returned: the caller sends Host itself, and it must equal input.host
  // byte for byte or the signature fails.
  std::vector<std::pair<std::string, std::string>> signed_set = sent;
  signed_set.emplace_back("host", input.host);
  // Built from the same signed_set that CanonicalRequest receives, so SignedHeaders names exactly
  // the headers hashed there.
  auto list = CanonicalHeaderList(signed_set);

  const std::string scope = date + "/" + std::string(region) + "/" + std::string(service) + "/aws4_request";
  const std::string string_to_sign = "AWS4-HMAC-SHA256\n" + amz_date + "\n" + scope + "\n" +
                                     digest::Sha256Hex(CanonicalRequest(input, signed_set));

  // Each raw HMAC result keys the next step; the order date, region, service, "aws4_request" is
  // fixed, and changing it alters every signature.
  std::string key = digest::HmacSha256("AWS4" + credentials.secretKey, date);
  key = digest::HmacSha256(key, region);
  key = digest::HmacSha256(key, service);
  key = digest::HmacSha256(key, "aws4_request");
  // Only the final MAC is hex-encoded; the intermediate keys stay raw bytes.
  const std::string signature = digest::Hex(digest::HmacSha256(key, string_to_sign));

  // Authorization is appended after signing and is not part of the signed set.
  sent.emplace_back("Authorization", "AWS4-HMAC-SHA256 Credential=" + credentials.accessKeyId + "/" + scope +
                                         ", SignedHeaders=" + SignedHeaderNames(list) +
                                         ", Signature=" + signature);
  return sent;
}

}  // namespace cloud::auth
