// The CDN store access of CDllFileInfo against the CDN store fake (real token algorithms), whose
// upload callbacks reach the maker's service fake through the machine's hosts file.
#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>

#include "core/app_config.h"
#include "core/app_identity.h"
#include "core/request_signing.h"
#include "engine/dll_file_info.h"
#include "platform/kernel/clock.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/text.h"
#include "services/cdn_peer.h"
#include "services/config_service_peer.h"
#include "services/test_machine.h"

namespace {

using testsupport::CdnPeer;
using testsupport::ConfigServicePeer;

class CdnStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.ok());
    machine_.WriteFile(L"C:\\Windows\\System32\\drivers\\etc\\hosts",
                       std::string("127.0.0.1 ") + ConfigServicePeer::kHost + " " + CdnPeer::kDownloadHost + " " +
                           CdnPeer::kQueryHost + " " + CdnPeer::kUploadHost + "\r\n");
    cdn_ = std::make_unique<CdnPeer>(machine_.Host(L"C:\\Windows\\System32\\drivers\\etc\\hosts"), service_.ca());
    ASSERT_TRUE(cdn_->ok());
    // Both test CAs are trusted by the program.
    const auto bundle = machine_.root() / "ca-bundle.pem";
    testsupport::RunCommand("cat " + cdn_->ca().string() + " " + service_.ca().string() + " > " + bundle.string());
    platform::DeploymentSettings s;
    s.ca_bundle = bundle.string();
    s.primary_service_host = text::Utf8ToWide(service_.HostSetting());
    platform::SetSettingsForTest(s);
    machine_.SetIni("Cloud", "CdnRegionQueryHost", cdn_->Query());
    AppInfo().VersionNumber = 105;

    CdnStoreSettings cdn;
    cdn.CdnDomain = text::Utf8ToWide("https://" + cdn_->Download());
    cdn.CdnExpires = 0;
    cdn.CdnAccessKey = CdnPeer::kAccessKey;
    cdn.CdnSecretKey = CdnPeer::kSecretKey;
    cdn.CdnScope = CdnPeer::kBucket;
    cdn.CdnCallbackUrl = "https://" + service_.HostSetting() + "/v1.0/analysis/dll/callback.php";
    AppConfig().SetCdnSettings(cdn);
  }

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

TEST_F(CdnStoreTest, SignedUrlDeadlineWithDefaultExpiry) {
  platform::FakeClock clock(1700000000);
  platform::SetClock(&clock);
  CDllFileInfo info;
  const std::string url = info.MakeCdnUrl(L"foo bar.dll");
  platform::SetClock(nullptr);
  EXPECT_EQ(url.rfind("https://" + cdn_->Download() + "/foo%20bar.dll?e=1700003600&token=" + CdnPeer::kAccessKey + ":",
                      0),
            0u)
      << url;
}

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
  EXPECT_EQ(body["dll_path"].asString(), "C:%5cProgram%20Files%5cApp%5c");
}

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

TEST_F(CdnStoreTest, RefusedUploadsAreFalse) {
  machine_.WriteFile(L"C:\\App\\r.dll", "r");
  CDllFileInfo info;
  info.SetTargetFolder(L"C:\\App\\");
  service_.SetAnswer("callback", "{\"error\":1}", 500);
  EXPECT_FALSE(info.UploadToCdn(L"C:\\App\\r.dll", L"1.0", L"32"));  // the store answers 579
  service_.SetAnswer("callback", "{\"success\":true}");

  CdnStoreSettings cdn = AppConfig().GetCdnSettings();
  cdn.CdnSecretKey = "wrong";
  AppConfig().SetCdnSettings(cdn);
  EXPECT_FALSE(info.UploadToCdn(L"C:\\App\\r.dll", L"1.0", L"32"));
  EXPECT_FALSE(info.UploadToCdn(L"C:\\App\\missing.dll", L"1.0", L"32"));
}

}  // namespace
