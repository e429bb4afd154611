// The server configuration: answer variants, and the fetch against the maker's service fake,
// which checks the query order and signature and encrypts with python3-cryptography.
#include "core/server_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/app_config.h"
#include "core/app_identity.h"
#include "core/endpoint_table.h"
#include "core/oem_settings.h"
#include "core/run_log.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/text.h"
#include "services/config_service_peer.h"
#include "services/test_machine.h"

namespace {

using testsupport::ConfigServicePeer;

constexpr char kKeyB64[] = "MDEyMzQ1Njc4OWFiY2RlZg==";  // "0123456789abcdef"

class ServerConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::DeploymentSettings s;
    s.config_value_key_b64 = kKeyB64;
    s.sign_query_key = ConfigServicePeer::kSignKey;
    s.cdn_download_host = L"dl.cdn.example.test";
    s.primary_service_host = L"service.maker.example.test";
    platform::SetSettingsForTest(s);
  }
  static std::string Enc(const std::string& text) { return ConfigServicePeer::Encrypt(kKeyB64, text); }
  testsupport::TestMachine machine_;
};

TEST_F(ServerConfigTest, AnswersThatAreRefusedChangeNothing) {
  const std::string full = R"({"result":0,"qn_config":{"domin":"https://d","expires":5,"scope":"s","callback":"c"},)"
                           R"("cf_config":{"aid":"x"}})";
  for (const std::string& answer : {std::string(""), std::string(" {\"result\":1}"), std::string("<html>busy</html>"),
                                   std::string("{\"result\":1"), std::string("{\"result\":\"1\"}"),
                                   std::string("{\"other\":1}"), std::string("{\"result\":2}"), full,
                                   "{\"result\":1,\"qn_config\":" + std::string(5000, '[')}) {
    SCOPED_TRACE(answer);
    CAppConfig config;
    EXPECT_FALSE(ApplyServerConfigAnswer(&config, text::Utf8ToWide(answer)));
    EXPECT_FALSE(config.ServerConfigLoaded);
    EXPECT_EQ(config.GetCdnSettings().CdnDomain, L"https://dl.cdn.example.test");
    EXPECT_EQ(config.GetCdnSettings().CdnScope, "kelbrin-en");
    EXPECT_EQ(config.GetCdnSettings().CdnExpires, 1200);
  }
}

TEST_F(ServerConfigTest, ResultOnlyKeepsDefaults) {
  CAppConfig config;
  EXPECT_TRUE(ApplyServerConfigAnswer(&config, L"{\"result\":1 /* comments allowed */}"));
  EXPECT_TRUE(config.ServerConfigLoaded);
  EXPECT_EQ(config.GetCdnSettings().CdnScope, "kelbrin-en");
  EXPECT_EQ(config.GetCdnSettings().CdnCallbackUrl,
            "https://service.maker.example.test/v1.0/analysis/dll/callback.php");
}

TEST_F(ServerConfigTest, BlocksReplaceTheirFieldsMissingOnesBecomeEmpty) {
  CAppConfig config;
  // The deployment's host in other letters: the base is taken, written as the deployment has it.
  platform::DeploymentSettings s = platform::Settings();
  s.cdn_download_host = L"cdn.caf\u00e9.test";
  platform::SetSettingsForTest(s);
  const std::string answer = R"({"result":1,"qn_config":{"domin":"https://CDN.CAF\u00c9.test","ak":")" +
                             Enc("AK-cdn") + R"(","sk":")" + Enc("s") + R"("},"cf_config":{"aid":")" + Enc("acct") +
                             R"(","ak":")" + Enc("sak") + R"(","sk":")" + Enc("ssk\\0tail") + R"(","bucket":")" +
                             Enc("packages") + R"("}})";
  ASSERT_TRUE(ApplyServerConfigAnswer(&config, text::Utf8ToWide(answer)));
  const auto cdn = config.GetCdnSettings();
  EXPECT_EQ(cdn.CdnDomain, L"https://cdn.caf\u00e9.test");
  EXPECT_EQ(cdn.CdnExpires, 0);
  EXPECT_EQ(cdn.CdnScope, "");
  EXPECT_EQ(cdn.CdnCallbackUrl, "");
  EXPECT_EQ(cdn.CdnAccessKey, "AK-cdn");
  EXPECT_EQ(cdn.CdnSecretKey, "s");
  const auto store = config.GetObjectStoreSettings();
  EXPECT_EQ(store.StoreAccountId, "acct");
  EXPECT_EQ(store.StoreAccessKey, "sak");
  EXPECT_EQ(store.StoreSecretKey, "ssk");  // cut at the zero byte
  EXPECT_EQ(store.StoreBucket, "packages");
}

TEST_F(ServerConfigTest, ValuesThatDoNotDecryptOrHaveOtherTypes) {
  CAppConfig config;
  // 15 bytes of cipher text; a text that is not base64; a number where text belongs.
  const std::string answer = R"({"result":1,"qn_config":{"domin":7,"expires":"600","scope":"sc","ak":")"
                             "MDEyMzQ1Njc4OWFiY2Rl" R"(","sk":"!!!!"},"cf_config":{"aid":5,"bucket":")" +
                             Enc("b") + R"("}})";
  ASSERT_TRUE(ApplyServerConfigAnswer(&config, text::Utf8ToWide(answer)));
  const auto cdn = config.GetCdnSettings();
  EXPECT_EQ(cdn.CdnAccessKey, "");
  EXPECT_EQ(cdn.CdnSecretKey, "");
  EXPECT_EQ(cdn.CdnScope, "sc");
  EXPECT_EQ(cdn.CdnExpires, 0);
  EXPECT_EQ(cdn.CdnDomain, L"https://dl.cdn.example.test");  // no base: the deployment's stays
  EXPECT_EQ(config.GetObjectStoreSettings().StoreAccountId, "");
  EXPECT_EQ(config.GetObjectStoreSettings().StoreBucket, "b");

  CAppConfig other;
  ASSERT_TRUE(ApplyServerConfigAnswer(&other, L"{\"result\":1,\"qn_config\":3,\"cf_config\":[1]}"));
  EXPECT_EQ(other.GetCdnSettings().CdnScope, "kelbrin-en");
  EXPECT_EQ(DecryptConfigValue(Enc("x"), reinterpret_cast<const std::uint8_t*>("0123456789abcdef")), "x");
  EXPECT_EQ(DecryptConfigValue(Enc("x"), reinterpret_cast<const std::uint8_t*>("0123456789abcdeF")), "");
}

class ServerConfigFetchTest : public ServerConfigTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.ok());
    machine_.WriteFile(L"C:\\Windows\\System32\\drivers\\etc\\hosts",
                       std::string("127.0.0.1 ") + ConfigServicePeer::kHost + "\r\n");
    platform::DeploymentSettings s;
    s.config_value_key_b64 = kKeyB64;
    s.sign_query_key = ConfigServicePeer::kSignKey;
    s.primary_service_host = text::Utf8ToWide(peer_.HostSetting());
    s.ca_bundle = peer_.ca().string();
    platform::SetSettingsForTest(s);
    SetupEndpoints();
    AppInfo().ProductId = 161;
    AppInfo().VersionNumber = 105;
    OemSettings().PartnerId = L"p42";
    SetServerConfigFailureNotifier([this] { ++failures_; });
  }
  void TearDown() override { SetServerConfigFailureNotifier(nullptr); }

  ConfigServicePeer peer_;
  std::atomic<int> failures_{0};
};

TEST_F(ServerConfigFetchTest, SignedRequestAndEncryptedAnswer) {
  peer_.SetAnswer("config", R"({"result":1,"cf_config":{"aid":")" + Enc("acct9") + R"(","ak":")" + Enc("k") +
                                R"(","sk":")" + Enc("secret") + R"(","bucket":")" + Enc("pk") + R"("}})");
  CAppConfig config;
  ASSERT_TRUE(config.FetchServerConfig()) << peer_.Output();
  EXPECT_EQ(config.GetObjectStoreSettings().StoreAccountId, "acct9");
  EXPECT_EQ(config.GetObjectStoreSettings().StoreSecretKey, "secret");
  const std::string log = peer_.RequestLog();
  EXPECT_NE(log.find("\"query\": \"lc=en_GB&partner_id=p42&product_id=161&version=105&s="), std::string::npos) << log;
  EXPECT_NE(log.find("\"order_ok\": true, \"signature_ok\": true"), std::string::npos) << log;
  EXPECT_EQ(failures_, 0);
}

TEST_F(ServerConfigFetchTest, FailureIsAnnouncedOnceAndKeepsDefaults) {
  peer_.SetAnswer("config", "<html>maintenance</html>", 503);
  CAppConfig config;
  EXPECT_FALSE(config.FetchServerConfig());
  EXPECT_EQ(failures_, 1);
  EXPECT_FALSE(config.ServerConfigLoaded);

  SetServerConfigFailureNotifier(nullptr);  // no main window: silent
  EXPECT_FALSE(config.FetchServerConfig());
  EXPECT_EQ(failures_, 1);
}

TEST_F(ServerConfigFetchTest, SecondStartWhileRunningDoesNothing) {
  peer_.SetAnswer("config", "{\"result\":1}", 200, 1.0);
  CAppConfig& config = AppConfig();
  config.StartServerConfigThread();
  EXPECT_TRUE(config.ServerConfigThread.Running());
  config.StartServerConfigThread();
  ASSERT_EQ(config.ServerConfigThread.Wait(INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(config.ServerConfigLoaded);
  const std::string log = peer_.RequestLog();
  EXPECT_EQ(log.find("\"route\": \"config\""), log.rfind("\"route\": \"config\""));
}

// The configuration may travel over plain HTTP (the standby host), so its CDN base decides
// nothing: only the deployment's own CDN download host over https is taken, written in any case.
TEST_F(ServerConfigFetchTest, CdnBaseOnlyOnTheDeploymentsDownloadHost) {
  platform::DeploymentSettings s = platform::Settings();
  s.cdn_download_host = L"dl.cdn.example.test:8443";
  platform::SetSettingsForTest(s);
  const std::wstring kDefault = L"https://dl.cdn.example.test:8443";
  SetLogFilePath(L"C:\\run.dat");
  struct Row {
    std::string domin;  // the JSON value
    bool accepted;
  } rows[] = {
      {R"("https://dl.cdn.example.test:8443")", true},
      {R"("HTTPS://DL.CDN.Example.TEST:8443")", true},
      {R"("http://dl.cdn.example.test:8443")", false},
      {R"("http://attacker.example")", false},
      {R"("https://attacker.example")", false},
      {R"("https://dl.cdn.example.test:8443.attacker.tld")", false},
      {R"("https://dl.cdn.example.test.attacker.tld:8443")", false},
      {R"("https://attacker.tld.dl.cdn.example.test:8443")", false},
      {R"("https://xdl.cdn.example.test:8443")", false},
      {R"("https://dl.cdn.example.test:8443@attacker.tld")", false},
      {R"("https://user:pw-secret@dl.cdn.example.test:8443")", false},
      {R"("https://dl.cdn.example.test")", false},
      {R"("https://dl.cdn.example.test:9443")", false},
      {R"("https://dl.cdn.example.test:8443/")", false},
      {R"("https://dl.cdn.example.test:8443/other/path")", false},
      {R"("https://dl.cdn.example.test:8443?to=attacker")", false},
      {R"("https://dl.cdn.example.test:8443#x")", false},
      {R"("https://dl.cdn.example.test:8443\\@attacker.tld")", false},
      {R"("https://dl.cdn.example.test:8443\r\nforged line")", false},
      {R"("//dl.cdn.example.test:8443")", false},
      {R"("dl.cdn.example.test:8443")", false},
      {R"(" https://dl.cdn.example.test:8443")", false},
      {R"("")", false},
      {"7", false},
  };
  int refusals = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.domin);
    peer_.SetAnswer("config", R"({"result":1,"qn_config":{"domin":)" + r.domin + R"(,"scope":"sc","ak":")" +
                                  Enc("AK-cdn") + R"("}})");
    CAppConfig config;
    ASSERT_TRUE(config.FetchServerConfig()) << peer_.Output();
    EXPECT_EQ(config.GetCdnSettings().CdnDomain, kDefault);
    EXPECT_EQ(config.GetCdnSettings().CdnScope, "sc");  // the rest of the block is taken
    refusals += r.accepted ? 0 : 1;
    // One line per refusal, with no credential of the answer in it.
    const std::string log = machine_.ReadFile(L"C:\\run.dat");
    std::size_t lines = 0;
    for (std::size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2)) ++lines;
    EXPECT_EQ(lines, static_cast<std::size_t>(refusals)) << log;
    EXPECT_EQ(log.find("pw-secret"), std::string::npos) << log;
    EXPECT_EQ(log.find("AK-cdn"), std::string::npos) << log;
    EXPECT_EQ(log.find("\nforged"), std::string::npos) << log;
  }
  ResetLogFilePath();
}

// The service of the exit test; ended by the exit handler (the exit itself destroys nothing of it).
testsupport::LoopbackSite* g_exit_site = nullptr;

// The program may end while the fetch still waits for the service: the static objects are then
// destroyed under the running thread, which must still be able to finish its stages.
TEST(ServerConfigAtExit, FetchStillRunningWhenTheProcessEndsDoesNotCrashIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Registered before anything of the fetch exists, so it runs after their destruction;
        // then the process ends without further clean-up, as it does when the program ends.
        std::atexit([] {
          AppConfig().ServerConfigThread.Wait(INFINITE);
          delete g_exit_site;
          std::_Exit(0);
        });
        // libcurl gets an empty body, so the WinINet stage asks next and waits for its answer.
        g_exit_site = new testsupport::LoopbackSite(R"({"routes": {"/v1.0/pay/config.php*": {"sequence": [)"
                                                    R"({"body": ""}, {"delay_ms": 1500, "body": ""}]}}})",
                                                    {ConfigServicePeer::kHost});
        testsupport::LoopbackSite& site = *g_exit_site;
        if (!site.ok()) std::_Exit(3);
        // Plain http (the standby host), so that what the thread does after the exit handlers
        // is ours alone: TLS would reach into OpenSSL after its own exit-time clean-up.
        platform::DeploymentSettings s = platform::Settings();
        s.standby_host =
            text::Utf8ToWide(std::string(ConfigServicePeer::kHost) + ":" + std::to_string(site.peer.http_port()));
        platform::SetSettingsForTest(s);
        SetupEndpoints();
        AppConfig().StandbyServer = 1;
        ApplyStandbyServer();
        AppConfig().StartServerConfigThread();
        // Exit once the WinINet request is with the service (which answers it a little later).
        for (int i = 0; site.peer.Requests().size() < 2; ++i) {
          if (i == 3000) std::_Exit(4);
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
