// The CDN store access of CDllFileInfo against the CDN store fake (real token algorithms), whose
// upload callbacks reach the maker's service fake through the machine's hosts file.
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <sstream>

#include "core/app_config.h"
#include "core/app_identity.h"
#include "core/curl_downloader.h"
#include "core/endpoint_table.h"
#include "core/request_signing.h"
#include "engine/dll_file_info.h"
#include "platform/kernel/clock.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/text.h"
#include "services/cdn_peer.h"
#include "services/config_service_peer.h"
#include "services/peer_server.h"
#include "services/test_machine.h"

namespace {

using testsupport::CdnPeer;
using testsupport::ConfigServicePeer;

// Each test starts from a machine whose hosts file points the config service and all three CDN
// store hosts at loopback, with both fakes running and the program's CDN settings aimed at them.
class CdnStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.ok());
    // The CDN store fake is built from this hosts file so that its upload callbacks resolve the
    // service fake's host to loopback, and it trusts the service fake's CA for those calls.
    machine_.WriteFile(L"C:\\Windows\\System32\\drivers\\etc\\hosts",
                       std::string("127.0.0.1 ") + ConfigServicePeer::kHost + " " + CdnPeer::kDownloadHost + " " +
                           CdnPeer::kQueryHost + " " + CdnPeer::kUploadHost + "\r\n");
    cdn_ = std::make_unique<CdnPeer>(machine_.Host(L"C:\\Windows\\System32\\drivers\\etc\\hosts"), service_.ca());
    ASSERT_TRUE(cdn_->ok());
    // Both test CAs are trusted by the program.
    const auto bundle = machine_.root() / "ca-bundle.pem";
    // Both CA files are joined into one bundle because the program takes a single bundle path and
    // must accept both fakes' certificates.
    testsupport::RunCommand("cat " + cdn_->ca().string() + " " + service_.ca().string() + " > " + bundle.string());
    platform::DeploymentSettings s;
    s.ca_bundle = bundle.string();
    s.primary_service_host = text::Utf8ToWide(service_.HostSetting());
    platform::SetSettingsForTest(s);
    // UploadToCdn reads the region-query host from this machine INI value, so the upload client
    // asks the fake rather than a public host.
    machine_.SetIni("Cloud", "CdnRegionQueryHost", cdn_->Query());
    // Checked later as the callback's os_version.
    AppInfo().VersionNumber = 105;

    CdnStoreSettings cdn;
    cdn.CdnDomain = text::Utf8ToWide("https://" + cdn_->Download());
    // A zero lifetime makes MakeCdnUrl pass 0, so the SDK's default expiry applies.
    cdn.CdnExpires = 0;
    cdn.CdnAccessKey = CdnPeer::kAccessKey;
    cdn.CdnSecretKey = CdnPeer::kSecretKey;
    cdn.CdnScope = CdnPeer::kBucket;
    cdn.CdnCallbackUrl = "https://" + service_.HostSetting() + "/v1.0/analysis/dll/callback.php";
    AppConfig().SetCdnSettings(cdn);
  }

  // Returns the parsed last log line containing needle; with no match it parses an empty string
  // and gives a null value, which callers reject through isObject.
  static Json::Value LastJsonLine(const std::string& log, const std::string& needle) {
    std::istringstream in(log);
    std::string line, last;
    while (std::getline(in, line)) {
      if (line.find(needle) != std::string::npos) last = line;
    }
    Json::Value v;
    Json::Reader().parse(last, v);
    return v;
  }

  testsupport::TestMachine machine_;
  ConfigServicePeer service_;
  std::unique_ptr<CdnPeer> cdn_;
};

// The fake clock fixes now at 1700000000, so the default lifetime shows as e=1700003600, an hour
// later, and the space in the key is escaped as %20.
TEST_F(CdnStoreTest, SignedUrlDeadlineWithDefaultExpiry) {
  platform::FakeClock clock(1700000000);
  platform::SetClock(&clock);
  CDllFileInfo info;
  const std::string url = info.MakeCdnUrl(L"foo bar.dll");
  // The clock is reset before the checks so that a failing expectation cannot leave the fake clock
  // installed for later tests.
  platform::SetClock(nullptr);
  EXPECT_EQ(url.rfind("https://" + cdn_->Download() + "/foo%20bar.dll?e=1700003600&token=" + CdnPeer::kAccessKey + ":",
                      0),
            0u)
      << url;
}

// A server configuration that names another download domain (the standby host's answer comes
// over plain HTTP) leaves the store's downloads on the deployment's CDN host.
TEST_F(CdnStoreTest, DownloadsStayOnTheDeploymentsHostWhateverTheConfigurationNames) {
  // A stray HTTP peer that answers every route; the test ends by requiring that it was never
  // contacted.
  testsupport::HttpPeer attacker(R"({"routes": {"*": {"body": "attacker bytes"}}})", {"attacker.example"});
  ASSERT_TRUE(attacker.ok());
  machine_.WriteFile(L"C:\\Windows\\System32\\drivers\\etc\\hosts",
                     machine_.ReadFile(L"C:\\Windows\\System32\\drivers\\etc\\hosts") +
                         "127.0.0.1 attacker.example\r\n");
  constexpr char kKeyB64[] = "MDEyMzQ1Njc4OWFiY2RlZg==";
  platform::DeploymentSettings s = platform::Settings();
  s.cdn_download_host = text::Utf8ToWide(cdn_->Download());
  s.config_value_key_b64 = kKeyB64;
  s.sign_query_key = ConfigServicePeer::kSignKey;
  platform::SetSettingsForTest(s);
  SetupEndpoints();
  cdn_->Put("dx/d3dx9_43.dll", "store bytes");
  const std::string port = std::to_string(attacker.http_port());
  // The four names cover plain HTTP and HTTPS to another host, a user-info form whose real host is
  // the other one, and plain HTTP to the right host.
  for (const std::string& domin :
       {"http://attacker.example:" + port, "https://attacker.example:" + std::to_string(attacker.https_port()),
        "http://" + cdn_->Download() + "@attacker.example:" + port, "http://" + cdn_->Download()}) {
    SCOPED_TRACE(domin);
    // Removing the file first stops an earlier iteration's download from satisfying this one's
    // content check.
    std::filesystem::remove(machine_.Host(L"C:\\got.dll"));
    service_.SetAnswer("config", R"({"result":1,"qn_config":{"domin":")" + domin + R"(","ak":")" +
                                     ConfigServicePeer::Encrypt(kKeyB64, CdnPeer::kAccessKey) + R"(","sk":")" +
                                     ConfigServicePeer::Encrypt(kKeyB64, CdnPeer::kSecretKey) + R"("}})");
    CAppConfig config;
    InstallAppConfig(&config);
    // The fetch takes the domain and the encrypted key pair from the service fake's configuration
    // answer.
    const bool fetched = config.FetchServerConfig();
    CDllFileInfo info;
    const std::string url = info.MakeCdnUrl(L"dx/d3dx9_43.dll");
    CCurlDownloader downloader;
    const bool downloaded = downloader.DownloadFile(url, L"C:\\got.dll", nullptr, nullptr);
    // The installed configuration is cleared before any ASSERT can leave the scope, so no global
    // keeps pointing at the local config.
    InstallAppConfig(nullptr);
    ASSERT_TRUE(fetched) << service_.Output();
    // Whatever domin said, the URL must start at the deployment's download host over HTTPS.
    EXPECT_EQ(url.rfind("https://" + cdn_->Download() + "/", 0), 0u) << url;
    EXPECT_TRUE(downloaded) << url;
    EXPECT_EQ(machine_.ReadFile(L"C:\\got.dll"), "store bytes");
  }
  EXPECT_EQ(attacker.Requests().size(), 0u);
}

// "MZ library bytes" is 16 bytes, hence fsize "16", and the key is up/ plus the MD5 of
// bitness_version_name.
TEST_F(CdnStoreTest, UploadLandsUnderMd5KeyAndCallbackCarriesTheFields) {
  machine_.WriteFile(L"C:\\Program Files\\App\\foo.dll", "MZ library bytes");
  CDllFileInfo info;
  info.dllName = L"foo.dll";
  info.SetTargetFolder(L"C:\\Program Files\\App\\");
  ASSERT_TRUE(info.UploadToCdn(L"C:\\Program Files\\App\\foo.dll", L"1.0.0.1", L"64"))
      << cdn_->RequestLog() << cdn_->Output();
  const std::string key = "up/" + text::WideToUtf8(Md5HexOfWide(L"64_1.0.0.1_foo.dll"));
  EXPECT_EQ(cdn_->Object(key), "MZ library bytes");

  Json::Value callback = LastJsonLine(service_.RequestLog(), "\"route\": \"callback\"");
  ASSERT_TRUE(callback.isObject()) << service_.RequestLog();
  EXPECT_EQ(callback["content_type"].asString(), "application/json");
  Json::Value body;
  ASSERT_TRUE(Json::Reader().parse(callback["body"].asString(), body)) << callback["body"].asString();
  EXPECT_EQ(body["fname"].asString(), "foo");
  EXPECT_EQ(body["fkey"].asString(), key);
  EXPECT_EQ(body["fsize"].asString(), "16");
  EXPECT_EQ(body["ext"].asString(), ".dll");
  EXPECT_EQ(body["os_version"].asInt(), 105);
  EXPECT_EQ(body["dll_name"].asString(), "foo.dll");
  EXPECT_EQ(body["dll_bit"].asString(), "64");
  EXPECT_EQ(body["dll_version"].asString(), "1.0.0.1");
  // The target folder is URL-encoded with lowercase escapes: backslash as %5c and space as %20.
  EXPECT_EQ(body["dll_path"].asString(), "C:%5cProgram%20Files%5cApp%5c");
}

// The version smuggles a quote and a second dll_bit field; because each value is written by the
// JSON writer, it parses back whole and dll_bit keeps its real value.
TEST_F(CdnStoreTest, QuoteInAVersionStaysInsideItsField) {
  machine_.WriteFile(L"C:\\App\\q.dll", "q");
  CDllFileInfo info;
  info.SetTargetFolder(L"C:\\App\\");
  ASSERT_TRUE(info.UploadToCdn(L"C:\\App\\q.dll", L"1\", \"dll_bit\":\"evil", L"32"));
  Json::Value body;
  ASSERT_TRUE(Json::Reader().parse(LastJsonLine(service_.RequestLog(), "\"route\": \"callback\"")["body"].asString(),
                                   body));
  EXPECT_EQ(body["dll_version"].asString(), "1\", \"dll_bit\":\"evil");
  EXPECT_EQ(body["dll_bit"].asString(), "32");
}

// Three ways to fail: the service rejects the callback, the token is signed with a wrong secret,
// and the local file does not exist, which stops before any upload.
TEST_F(CdnStoreTest, RefusedUploadsAreFalse) {
  machine_.WriteFile(L"C:\\App\\r.dll", "r");
  CDllFileInfo info;
  info.SetTargetFolder(L"C:\\App\\");
  service_.SetAnswer("callback", "{\"error\":1}", 500);
  // The store reports 579 for a failed callback, and UploadToCdn only returns true on 200.
  EXPECT_FALSE(info.UploadToCdn(L"C:\\App\\r.dll", L"1.0", L"32"));  // the store answers 579
  // A good callback answer is restored so that the next failure can only come from the wrong
  // secret key.
  service_.SetAnswer("callback", "{\"success\":true}");

  CdnStoreSettings cdn = AppConfig().GetCdnSettings();
  cdn.CdnSecretKey = "wrong";
  AppConfig().SetCdnSettings(cdn);
  EXPECT_FALSE(info.UploadToCdn(L"C:\\App\\r.dll", L"1.0", L"32"));
  EXPECT_FALSE(info.UploadToCdn(L"C:\\App\\missing.dll", L"1.0", L"32"));
}

}  // namespace
