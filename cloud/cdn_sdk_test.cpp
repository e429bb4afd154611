// The CDN store SDK against the local CDN store, which checks the real token algorithms.
#include "cloud/cdn_sdk.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>

#include "services/cdn_peer.h"

namespace {

using testsupport::CdnPeer;

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

size_t Append(char* d, size_t s, size_t n, void* out) {
  static_cast<std::string*>(out)->append(d, s * n);
  return s * n;
}

class CdnSdkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.ok());
    cloud::cdn::GlobalInit();
    const std::string port = std::to_string(peer_.port());
    for (const char* host : {CdnPeer::kDownloadHost, CdnPeer::kQueryHost, CdnPeer::kUploadHost}) {
      resolve_ = curl_slist_append(resolve_, (std::string(host) + ":" + port + ":127.0.0.1").c_str());
    }
  }
  void TearDown() override {
    curl_slist_free_all(resolve_);
    cloud::cdn::GlobalCleanup();
  }

  std::function<void(CURL*, const std::string&)> Hook() const {
    curl_slist* resolve = resolve_;
    std::string ca = peer_.ca().string();
    return [resolve, ca](CURL* h, const std::string&) {
      curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
      curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    };
  }

  // Fetches a URL the way a downloader would; returns the status.
  long Fetch(const std::string& url, std::string* body) const {
    CURL* h = curl_easy_init();
    Hook()(h, url);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, body);
    long status = 0;
    if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    return status;
  }

  cloud::cdn::UploadClient Uploader() const {
    cloud::cdn::UploadClient c(1024);
    c.SetAutoRegion(true);
    c.SetRegionQueryHost(peer_.Query());
    c.SetConfigureHandle(Hook());
    return c;
  }

  CdnPeer peer_;
  curl_slist* resolve_ = nullptr;
  const cloud::cdn::Mac mac_{CdnPeer::kAccessKey, CdnPeer::kSecretKey};
};

TEST(CdnUrl, BaseUrlEscapesThePath) {
  struct Row {
    const char* key;
    const char* url;
  } rows[] = {
      {"foo.dll", "https://d/foo.dll"},
      {"dir/a b.dll", "https://d/dir/a%20b.dll"},
      {"q?x#y%z", "https://d/q%3Fx%23y%25z"},
      {"keep$&+,:;=@~-_.", "https://d/keep$&+,:;=@~-_."},
      {"\xc3\xa9", "https://d/%C3%A9"},
      {"x/../y.dll", "https://d/x/%2E%2E/y.dll"},
      {"./a/./b/.", "https://d/%2E/a/%2E/b/%2E"},
      {"..", "https://d/%2E%2E"},
      {"a..b/.../.c/d./..e", "https://d/a..b/.../.c/d./..e"},
  };
  for (const auto& r : rows) EXPECT_EQ(cloud::cdn::MakeBaseUrl("https://d", r.key), r.url) << r.key;
}

TEST(CdnUrl, DeadlineAndQuerySeparator) {
  const cloud::cdn::Mac mac{"AK", "SK"};
  std::string url = cloud::cdn::MakePrivateUrl("https://d/k", 0, 1000, mac);
  EXPECT_EQ(url.rfind("https://d/k?e=4600&token=AK:", 0), 0u) << url;
  url = cloud::cdn::MakePrivateUrl("https://d/k?v=1", 1200, 1000, mac);
  EXPECT_EQ(url.rfind("https://d/k?v=1&e=2200&token=AK:", 0), 0u) << url;
  // URL-safe base64 of a 20-byte HMAC: 28 characters with one "=" of padding.
  const std::string sign = url.substr(url.rfind(':') + 1);
  EXPECT_EQ(sign.size(), 28u);
  EXPECT_EQ(sign.back(), '=');
  EXPECT_EQ(sign.find_first_of("+/"), std::string::npos);
}

TEST_F(CdnSdkTest, StoreAcceptsSignedUrlAndRefusesExpiredOrAltered) {
  peer_.Put("dir/foo bar.dll", "library bytes");
  const std::string base = cloud::cdn::MakeBaseUrl("https://" + peer_.Download(), "dir/foo bar.dll");
  std::string body;
  EXPECT_EQ(Fetch(cloud::cdn::MakePrivateUrl(base, 0, Now(), mac_), &body), 200);
  EXPECT_EQ(body, "library bytes");

  EXPECT_EQ(Fetch(cloud::cdn::MakePrivateUrl(base, 10, Now() - 3600, mac_), &body), 403);
  std::string altered = cloud::cdn::MakePrivateUrl(base, 0, Now(), mac_);
  altered.replace(altered.find("e=") + 2, 1, "9");
  EXPECT_EQ(Fetch(altered, &body), 401);
  EXPECT_EQ(Fetch(cloud::cdn::MakePrivateUrl(base, 0, Now(), {CdnPeer::kAccessKey, "other"}), &body), 401);
}

// The token covers the URL as the store receives it, "." and ".." parts of the key included.
TEST_F(CdnSdkTest, KeysWithDotPartsAreFetchedAsSigned) {
  for (const std::string key : {"x/../y.dll", "./z.dll", "a/./b/../w.dll"}) {
    SCOPED_TRACE(key);
    peer_.Put(key, "bytes of " + key);
    const std::string base = cloud::cdn::MakeBaseUrl("https://" + peer_.Download(), key);
    std::string body;
    EXPECT_EQ(Fetch(cloud::cdn::MakePrivateUrl(base, 0, Now(), mac_), &body), 200);
    EXPECT_EQ(body, "bytes of " + key);
  }
}

TEST_F(CdnSdkTest, UploadWithCallback) {
  cloud::cdn::PutPolicy policy;
  policy.scope = CdnPeer::kBucket;
  policy.callbackUrl = "https://" + peer_.Upload() + "/_callback";
  policy.callbackBody = R"j({"fname":"$(fprefix)", "fkey":"$(key)","fsize":"$(fsize)","ext":"$(ext)", "n":1})j";
  policy.callbackBodyType = "application/json";
  policy.returnBody = R"j({"fname":"$(fprefix)", "fkey":"$(key)"})j";
  const std::string token = cloud::cdn::MakeUploadToken(policy, mac_, Now());

  auto result = Uploader().PutBytes(token, "up/abc", "foo.dll", "DLL BYTES");
  EXPECT_EQ(result.code, 200) << result.error << result.body << peer_.Output();
  EXPECT_EQ(peer_.Object("up/abc"), "DLL BYTES");
  const std::string log = peer_.RequestLog();
  EXPECT_NE(log.find(R"({\"fname\":\"foo\", \"fkey\":\"up/abc\",\"fsize\":\"9\",\"ext\":\".dll\", \"n\":1})"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("QBox " + std::string(CdnPeer::kAccessKey) + ":"), std::string::npos);
}

TEST_F(CdnSdkTest, UploadRefusals) {
  cloud::cdn::PutPolicy good;
  good.scope = CdnPeer::kBucket;
  cloud::cdn::PutPolicy failing_callback = good;
  failing_callback.callbackUrl = "https://" + peer_.Upload() + "/_callback_fail";
  failing_callback.callbackBody = R"j({"k":"$(key)"})j";
  failing_callback.callbackBodyType = "application/json";
  cloud::cdn::PutPolicy bad_json = failing_callback;
  bad_json.callbackUrl = "https://" + peer_.Upload() + "/_callback";
  bad_json.callbackBody = R"j({"k":"$(key)", "v":"1"" })j";
  cloud::cdn::PutPolicy other_bucket = good;
  other_bucket.scope = "other-bucket";
  struct Row {
    const char* name;
    std::string token;
    int code;
  } rows[] = {
      {"wrong secret", cloud::cdn::MakeUploadToken(good, {CdnPeer::kAccessKey, "nope"}, Now()), 401},
      {"expired", cloud::cdn::MakeUploadToken(good, mac_, Now() - 7200), 401},
      {"callback fails", cloud::cdn::MakeUploadToken(failing_callback, mac_, Now()), 579},
      {"callback body not JSON", cloud::cdn::MakeUploadToken(bad_json, mac_, Now()), 400},
      {"unknown bucket", cloud::cdn::MakeUploadToken(other_bucket, mac_, Now()), 400},  // region query refuses
  };
  for (const auto& r : rows) {
    auto result = Uploader().PutBytes(r.token, "up/x", "x.dll", "x");
    EXPECT_EQ(result.code, r.code) << r.name << " " << result.body;
  }
}

// A region-query host whose answer nests deeper than the JSON reader allows: the upload fails
// like any other unreadable answer, and nothing is sent to an upload host.
TEST(CdnRegionQuery, HostileAnswerIsRefused) {
  constexpr char kHost[] = "uc.hostile.example.test";
  testsupport::HttpPeer query("{\"routes\": {\"/v2/query*\": {\"body\": " +
                                  testsupport::JsonText("{\"up\":" + std::string(5000, '[')) + "}}}",
                              {kHost});
  ASSERT_TRUE(query.ok());
  curl_slist* resolve =
      curl_slist_append(nullptr, (std::string(kHost) + ":" + std::to_string(query.https_port()) + ":127.0.0.1").c_str());
  const std::string ca = query.ca_path();
  cloud::cdn::GlobalInit();
  cloud::cdn::UploadClient client(1024);
  client.SetAutoRegion(true);
  client.SetRegionQueryHost(std::string(kHost) + ":" + std::to_string(query.https_port()));
  client.SetConfigureHandle([resolve, ca](CURL* h, const std::string&) {
    curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  });
  cloud::cdn::PutPolicy policy;
  policy.scope = "bucket";
  const auto result = client.PutBytes(cloud::cdn::MakeUploadToken(policy, {"AK", "SK"}, Now()), "up/x", "x.dll", "x");
  cloud::cdn::GlobalCleanup();
  curl_slist_free_all(resolve);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.error, "region answer is not JSON");
  const auto requests = query.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v2/query");
}

TEST(CdnPolicy, JsonWriterKeepsFieldsApart) {
  cloud::cdn::PutPolicy p;
  p.scope = "b";
  p.callbackBody = R"({"dll_version":"1\", \"evil\":\"x"})";
  Json::Value v;
  ASSERT_TRUE(Json::Reader().parse(cloud::cdn::PutPolicyJson(p, 100), v));
  EXPECT_EQ(v["deadline"].asInt64(), 3700);
  EXPECT_EQ(v["callbackBody"].asString(), p.callbackBody);
  EXPECT_FALSE(v.isMember("callbackUrl"));
  EXPECT_EQ(v.getMemberNames().size(), 3u);
}

}  // namespace
