// The signer against botocore, the independent implementation S3 clients are checked with.
#include "cloud/sigv4.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <map>

#include "services/s3_peer.h"

namespace {

// One request to sign: raw bucket and key, credentials, region, session token (empty: none) and a
// Unix time frozen for both signers.
struct Case {
  std::string method, bucket, key, accessKey, secretKey, region, token;
  std::int64_t time;
};

// The bucket is encoded with '/' escaped, while the key keeps '/', so folders in a key stay path
// separators; the result must equal the path the peer reports.
std::string PathOf(const Case& c) {
  return "/" + cloud::auth::UriEncode(c.bucket, false) + "/" + cloud::auth::UriEncode(c.key, true);
}

TEST(SigV4, MatchesBotocoreWithFrozenClock) {
  // Covers GET and HEAD, spaces, '+', non-ASCII bytes, reserved punctuation, a session token, a
  // trailing slash and time 0.
  const std::vector<Case> cases = {
      {"GET", "packages", "foo.dll.zip", "AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "auto", "", 1700000000},
      {"HEAD", "packages", "foo.dll.zip", "AKIDEXAMPLE", "secret", "auto", "", 1700000000},
      {"GET", "packages", "dir with space/a+b.dll.zip", "AK", "secret", "auto", "", 1704067199},
      {"GET", "packages", "unicode/\xc3\xa9t\xc3\xa9 \xe6\xbc\xa2.dll.zip", "AK", "s\xc3\xa9 cret+", "auto", "", 951782400},
      {"GET", "b", "a~b_c-d.e/!$&'()*,;=:@%.zip", "AK", "k", "us-east-1", "", 1700003600},
      {"HEAD", "b", "x", "AK", "k", "auto", "session-token-value", 1700000000},
      {"GET", "b", "trailing/", "AK", "k", "auto", "", 0},
  };
  Json::Value input(Json::arrayValue);
  for (const auto& c : cases) {
    Json::Value v;
    v["time"] = static_cast<Json::Int64>(c.time);
    v["endpoint"] = "https://acct.store.test:8443";
    v["bucket"] = c.bucket;
    v["key"] = c.key;
    v["access_key"] = c.accessKey;
    v["secret_key"] = c.secretKey;
    v["region"] = c.region;
    v["method"] = c.method;
    v["token"] = c.token;
    input.append(v);
  }
  std::string out;
  // All cases go to the peer script as one JSON array; a nonzero exit stops the test before any
  // comparison.
  ASSERT_EQ(testsupport::RunPeerScript("s3_server.py", {"sign"}, Json::FastWriter().write(input), &out), 0);
  Json::Value expected;
  ASSERT_TRUE(Json::Reader().parse(out, expected)) << out;
  // The answers are indexed like the cases, one per case, so a count mismatch would misalign every
  // check below.
  ASSERT_EQ(expected.size(), cases.size());

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.key);
    cloud::auth::SigningInput in;
    in.method = c.method;
    in.host = "acct.store.test:8443";
    in.canonicalUri = PathOf(c);
    EXPECT_EQ(in.canonicalUri, expected[int(i)]["path"].asString());
    std::map<std::string, std::string> ours;
    // Header names are lower-cased before storing, so the comparison does not depend on the case
    // either side uses.
    for (const auto& [name, value] :
         cloud::auth::SignRequest(in, {c.accessKey, c.secretKey, c.token}, c.region, "s3", c.time)) {
      std::string lower = name;
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      ours[lower] = value;
    }
    const Json::Value& theirs = expected[int(i)]["headers"];
    for (const char* name : {"authorization", "x-amz-date", "x-amz-content-sha256"}) {
      EXPECT_EQ(ours[name], theirs[name].asString()) << name;
    }
    // The token header must appear exactly when a token was given, and never otherwise.
    EXPECT_EQ(ours.count("x-amz-security-token") == 1, !c.token.empty());
    if (!c.token.empty()) {
      EXPECT_EQ(ours["x-amz-security-token"], theirs["x-amz-security-token"].asString());
    }
  }
}

TEST(SigV4, UriEncodeKeepsOnlyUnreservedAndOptionallySlash) {
  EXPECT_EQ(cloud::auth::UriEncode("a b+c/d~e", true), "a%20b%2Bc/d~e");
  EXPECT_EQ(cloud::auth::UriEncode("a b+c/d~e", false), "a%20b%2Bc%2Fd~e");
  EXPECT_EQ(cloud::auth::UriEncode("\xc3\xbc", true), "%C3%BC");
  EXPECT_EQ(cloud::auth::AmzDate(0), "19700101T000000Z");
  EXPECT_EQ(cloud::auth::AmzDate(1709210096), "20240229T123456Z");
}

}  // namespace
