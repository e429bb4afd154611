/*
 * Checks the statistics request texts without any network. It covers the styled action body byte
 * for byte, LeadingDecimal on atoi-like inputs, and the install form's field count when values
 * carry '&' and '='. It also checks each rule of the error-file answer.
 */
#include "core/statistics_request.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The ad id "12345xyz" makes the body show the converted number 12345, while the form keeps the
// text unchanged.
StatisticsIdentity SampleIdentity() {
  StatisticsIdentity id;
  id.app_id = 28;
  id.os_bit = 64;
  id.channel_code = "p01";
  id.version = "1.0.5.7";
  id.machine_code = "74BE16979710D4C4";
  id.os = "Windows10";
  id.ad_id = "12345xyz";
  id.app_api_id = 161;
  return id;
}

TEST(StatisticsRequestTest, ActionBodyIsTheStyledJsonInNameOrder) {
  EXPECT_EQ(BuildActionBody(SampleIdentity(), 3),
            "{\n"
            "   \"AdId\" : 12345,\n"
            "   \"AppApiId\" : 161,\n"
            "   \"AppId\" : 28,\n"
            "   \"ChannelCode\" : \"p01\",\n"
            "   \"MachineCode\" : \"74BE16979710D4C4\",\n"
            "   \"Os\" : \"Windows10\",\n"
            "   \"OsBit\" : 64,\n"
            "   \"TypeId\" : 3,\n"
            "   \"Version\" : \"1.0.5.7\"\n"
            "}\n");
  StatisticsIdentity empty_ad = SampleIdentity();
  empty_ad.ad_id = "";
  // An empty ad id still yields the AdId member, with the value 0.
  EXPECT_NE(BuildActionBody(empty_ad, 1).find("\"AdId\" : 0,"), std::string::npos);
}

TEST(StatisticsRequestTest, LeadingDecimalReadsLikeAtoi) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"12345xyz", 12345}, {"", 0},          {"abc", 0},
               {"-5", -5},          {"  42", 42},     {"+7x", 7},
               {"0012", 12},        {"99999999999", 2147483647},
               {"-99999999999", -2147483647 - 1}, {"- 5", 0}};
  // "99999999999" and "-99999999999" show the clamp to INT_MAX and INT_MIN; "- 5" gives 0 because
  // a blank after the sign stops the digits.
  for (const Case& c : cases) EXPECT_EQ(LeadingDecimal(c.text), c.value) << c.text;
}

TEST(StatisticsRequestTest, InstallFormKeepsItsFieldsWhateverTheValues) {
  StatisticsIdentity id = SampleIdentity();
  EXPECT_EQ(BuildInstallDataForm(id, 161, 3, "20240101120000", "abc"),
            "product_id=161&type=3&os_bit=64&partner_id=p01&version=1.0.5.7&"
            "uid=74BE16979710D4C4&os=Windows10&adid=12345xyz&t=20240101120000&sign=abc");
  // An ad id or a server time from outside cannot add a field.
  id.ad_id = "1&type=9";
  const std::string form = BuildInstallDataForm(id, 161, 3, "2024 01+01&x=1", "s");
  EXPECT_NE(form.find("&adid=1%26type%3D9&t=2024%2001%2B01%26x%3D1&sign=s"), std::string::npos)
      << form;
  // Ten fields give exactly nine '&', so every '&' inside the values must have been encoded.
  EXPECT_EQ(std::count(form.begin(), form.end(), '&'), 9);
}

TEST(StatisticsRequestTest, ErrorFileAnswerNeedsStatusTextTypeAndExactlyOne) {
  struct Case {
    int status;
    const char* type;
    std::string body;
    bool accepted;
  } cases[] = {
      {200, "text/html", "1", true},
      {200, "TEXT/plain; charset=utf-8", "1", true},
      {200, "text/html", "1 ", false},
      {200, "text/html", "01", false},
      {200, "application/json", "1", false},
      {200, "text", "1", false},
      {500, "text/html", "1", false},
      {200, "text/html", std::string("1\0junk", 6), true},  // read as one zero-ended text
      {200, "text/html", std::string(1023, ' ') + "1", false},
      {200, "text/html", "", false},
  };
  for (const Case& c : cases) {
    // The case of 1023 blanks followed by "1" fails because only the first 1023 bytes are read, so
    // the "1" is never seen.
    EXPECT_EQ(IsErrorFileAnswerAccepted(c.status, c.type, c.body), c.accepted)
        << c.status << " " << c.type << " [" << c.body << "]";
  }
}

}  // namespace
