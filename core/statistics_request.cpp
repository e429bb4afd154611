/*
 * Builds the texts of the statistics requests and judges the error-file service's answer, all as
 * functions of their arguments alone. BuildActionBody and BuildInstallDataForm each turn a
 * StatisticsIdentity into a request body: the first relies on LeadingDecimal for the ad id, the
 * second on FormEncode for every value. IsErrorFileAnswerAccepted checks the status, then the
 * content type, then the body, and needs no network.
 */
#include "core/statistics_request.h"

#include <json/json.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <utility>

std::string BuildActionBody(const StatisticsIdentity& identity, int type) {
  // A jsoncpp object keeps its members sorted by name, which puts "AdId" first and "Version" last
  // in the written text.
  Json::Value body(Json::objectValue);
  body["AppId"] = Json::UInt(identity.app_id);
  body["TypeId"] = Json::Int(type);
  body["OsBit"] = Json::UInt(identity.os_bit);
  body["ChannelCode"] = identity.channel_code;
  body["Version"] = identity.version;
  body["MachineCode"] = identity.machine_code;
  body["Os"] = identity.os;
  // The ad id "12345xyz" gives 12345, and an empty one gives 0.
  body["AdId"] = Json::Int(LeadingDecimal(identity.ad_id));
  body["AppApiId"] = Json::UInt(identity.app_api_id);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // The services compare the styled form byte for byte, so it is this writer and no other.
  Json::StyledWriter writer;
#pragma GCC diagnostic pop
  return writer.write(body);
}

int LeadingDecimal(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // The value is capped at INT_MAX+1 on each digit, so a long run of digits cannot overflow long
    // long. With a minus sign the cap becomes INT_MIN; without one it is cut to INT_MAX, so
    // "99999999999" gives 2147483647.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

std::string FormEncode(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The high nibble is written first, then the low one: '&' becomes "%26" and a space becomes
      // "%20".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string BuildInstallDataForm(const StatisticsIdentity& identity, int product_id, int type,
                                 const std::string& server_time_utf8, const std::string& sign) {
  const std::pair<const char*, std::string> fields[] = {
      {"product_id", std::to_string(product_id)},
      {"type", std::to_string(type)},
      {"os_bit", std::to_string(identity.os_bit)},
      {"partner_id", identity.channel_code},
      {"version", identity.version},
      {"uid", identity.machine_code},
      {"os", identity.os},
      {"adid", identity.ad_id},
      {"t", server_time_utf8},
      {"sign", sign},
  };
  std::string form;
  for (const auto& [name, value] : fields) {
    // '&' is only placed between fields, so ten fields always give nine separators, whatever the
    // values hold.
    if (!form.empty()) form.push_back('&');
    form += name;
    form.push_back('=');
    form += FormEncode(value);
  }
  return form;
}

bool IsErrorFileAnswerAccepted(int status, const std::string& content_type,
                               const std::string& body) {
  if (status != 200 || content_type.size() < 5) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(content_type[i])));
    if (c != "text/"[i]) return false;
  }
  // The body is read as one text of at most 1023 bytes, up to its first zero byte.
  std::string text = body.substr(0, 1023);
  // The text is cut at the first zero byte, so "1\0junk" reads as "1".
  text.resize(std::strlen(text.c_str()));
  return text == "1";
}
