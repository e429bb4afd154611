// The request bodies of the statistics client and the tests of its answers.
#pragma once

#include <cstdint>
#include <string>

// The identity that every statistics request carries (narrow texts in the ANSI code page).
struct StatisticsIdentity {
  std::uint32_t app_id = 0;      // AppId (28)
  std::uint32_t os_bit = 0;      // 64 under WOW64, else 32
  std::string channel_code;      // oem.ini partner id
  std::string version;           // four-part program version
  std::string machine_code;      // uid
  std::string os;                // OS name, e.g. "Windows10"
  std::string ad_id;             // advertising id text
  std::uint32_t app_api_id = 0;  // product id (161)
};

// The action body: the JSON object of the identity and the action type in the styled writer's
// form (members in byte order of their names, three-space indentation, a line feed at the end).
// "AdId" is the leading decimal number of the ad id text.
std::string BuildActionBody(const StatisticsIdentity& identity, int type);

// The leading decimal number of a text as the C library's atoi reads it: leading blanks, an
// optional sign, digits; 0 when there are none. Clamped to the int range.
int LeadingDecimal(const std::string& text);

// The install-data form: product_id, type, os_bit, partner_id, version, uid, os, adid, t, sign in
// this order. Every value is form-encoded, so that a value which came from outside (the ad id,
// the server time) cannot add or change fields.
std::string BuildInstallDataForm(const StatisticsIdentity& identity, int product_id, int type,
                                 const std::string& server_time_utf8, const std::string& sign);

// application/x-www-form-urlencoded encoding of one value (unreserved characters stay, the
// rest become %XX).
std::string FormEncode(const std::string& value);

// Whether the error-file service accepted the upload: status 200, a Content-Type beginning with
// "text/" (any case), and a body whose first 1023 bytes at most read exactly "1".
bool IsErrorFileAnswerAccepted(int status, const std::string& content_type,
                               const std::string& body);
