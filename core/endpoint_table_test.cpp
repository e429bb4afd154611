/*
 * Checks the endpoint table against fixed deployment settings. The fixture installs test host
 * names before each test and resets the language id and the standby flag to 0. The tests compare
 * every entry with its expected text, try each language row, switch the standby server on twice
 * and then off, and hammer the switch while another thread reads a template. Every test calls
 * SetupEndpoints itself, because the table is shared across tests and keeps what the last test
 * wrote.
 */
#include "core/endpoint_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/app_config.h"
#include "core/app_identity.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/format.h"

namespace {

class EndpointTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::DeploymentSettings s;
    s.update_host = L"update.example.test";
    s.statistics_host = L"stats.example.test";
    s.install_statistics_host = L"install.example.test";
    s.primary_service_host = L"api.example.test";
    // The standby host and the toolbox host carry ports, and the live chat host carries a path
    // with a query. The expectations show these strings are pasted into the URLs exactly as given.
    s.standby_host = L"standby.example.test:8080";
    s.company_host = L"www.example.test";
    s.live_chat_host = L"chat.example.test/support?site=1";
    s.feedback_host = L"feedback.example.test";
    s.tutorial_host = L"www.example.test";
    s.toolbox_host = L"toolbox.example.test:8443";
    platform::SetSettingsForTest(s);
    AppInfo().LanguageId = 0;
    AppConfig().StandbyServer = 0;
  }
};

// The primary templates as SetupEndpoints should build them from api.example.test. They are reused
// after switching back from the standby server.
const wchar_t kConfig[] = L"https://api.example.test/v1.0/pay/config.php?lc=%s&partner_id=%s&product_id=%d&version=%d&s=%s";
const wchar_t kReport[] =
    L"https://api.example.test/v1.0/analysis/dll/error.php?code=%d&filename=%s&os_bit=%d&product_id=%d&username=%s&version=%d&s=%s";

TEST_F(EndpointTableTest, EveryEntry) {
  SetupEndpoints();
  const EndpointTable& t = Endpoints();
  EXPECT_EQ(t.StatisticsHost, L"stats.example.test");
  EXPECT_EQ(t.UpdateVersionUrl, L"http://update.example.test/ravendel/update/newversion.htm");
  EXPECT_EQ(t.ChangeLogUrl, L"http://update.example.test/ravendel/update/version.htm");
  EXPECT_EQ(t.CdCabUrl, L"http://update.example.test/ravendel/cd.cab");
  EXPECT_EQ(t.PatchVersionUrl, L"http://update.example.test/ravendel/update/patchversion.htm");
  EXPECT_EQ(t.PatchCabUrl, L"http://update.example.test/ravendel/update/patch.dll.cab");
  EXPECT_EQ(t.StatisticsApiUrl, L"http://install.example.test/api");
  EXPECT_EQ(t.SupportChatUrl, L"https://chat.example.test/support?site=1");
  EXPECT_EQ(t.GetServerConfigUrl(), kConfig);
  EXPECT_EQ(t.GetDllErrorReportUrl(), kReport);
  EXPECT_EQ(t.UninstallFeedbackUrl, L"https://www.example.test/uninstallfeedback?lang=en&product_id=%d");
  EXPECT_EQ(t.LocaleCode, L"en_GB");
  EXPECT_EQ(t.FeedbackUrl, L"https://feedback.example.test/msg/?a=0&t=0&appid=%d");
  EXPECT_EQ(t.TutorialUrl, L"https://www.example.test/tutorials");
  EXPECT_EQ(t.ToolboxBaseUrl, L"https://toolbox.example.test:8443");
  // FormatW fills the single %d of the feedback template with 161.
  EXPECT_EQ(FormatW(t.FeedbackUrl, 161), L"https://feedback.example.test/msg/?a=0&t=0&appid=161");
  // The templates take their values in order.
  EXPECT_EQ(FormatW(t.GetServerConfigUrl(), L"en_GB", L"", 161, 105, L"0123"),
            L"https://api.example.test/v1.0/pay/config.php?lc=en_GB&partner_id=&product_id=161&version=105&s=0123");
  EXPECT_EQ(FormatW(t.UninstallFeedbackUrl, 161), L"https://www.example.test/uninstallfeedback?lang=en&product_id=161");
}

TEST_F(EndpointTableTest, EveryLanguageRow) {
  struct Case {
    std::int32_t id;
    const wchar_t* lang;
    const wchar_t* locale;
  } cases[] = {
      {0, L"en", L"en_GB"},     {936, L"en", L"en_GB"},   {1033, L"en", L"en_GB"},  {860, L"pt", L"pt_PT"},
      {863, L"fr", L"fr_FR"},   {864, L"ar", L"ar_EG"},   {866, L"ru", L"ru_RU"},   {932, L"jp", L"ja_JP"},
      {950, L"tw", L"zh_HK"},   {1053, L"sv", L"sv_SE"},  {1057, L"id", L"id_ID"},  {1093, L"th", L"th_TH"},
      {1141, L"de", L"de_DE"},  {1145, L"es", L"es_ES"},  {1251, L"uk", L"uk_UK"},  {1253, L"el", L"el_GR"},
      {1254, L"tr", L"tr_TR"},  {1255, L"iw", L"he_IL"},  {1361, L"kr", L"ko_KR"},  {10521, L"it", L"it_IT"},
      {10522, L"nl", L"nl_NL"}, {12501, L"pl", L"pl_PL"}, {12502, L"cs", L"cs_CZ"}, {12503, L"ro", L"ro_RO"},
      {12504, L"hu", L"hu_HU"}, {12524, L"da", L"da_DK"},
  };
  for (const auto& c : cases) {
    AppInfo().LanguageId = c.id;
    // SetupEndpoints is run again for each id because it ends by calling SetupLanguageUrls, which
    // reads the current language id.
    SetupEndpoints();
    EXPECT_EQ(Endpoints().LocaleCode, c.locale) << c.id;
    EXPECT_EQ(Endpoints().UninstallFeedbackUrl,
              std::wstring(L"https://www.example.test/uninstallfeedback?lang=") + c.lang + L"&product_id=%d");
  }
}

TEST_F(EndpointTableTest, StandbySwitchOnTwiceAndOff) {
  SetupEndpoints();
  // These entries are taken before the switch, to show that the standby server leaves every entry
  // except the two templates alone.
  std::wstring update = Endpoints().UpdateVersionUrl, api = Endpoints().StatisticsApiUrl,
               feedback = Endpoints().UninstallFeedbackUrl;
  AppConfig().StandbyServer = 1;
  ApplyStandbyServer();
  // The second call must change nothing. After the first call the primary prefix is gone, so there
  // is nothing left to replace.
  ApplyStandbyServer();
  EXPECT_EQ(Endpoints().GetServerConfigUrl(),
            L"http://standby.example.test:8080/v1.0/pay/config.php?lc=%s&partner_id=%s&product_id=%d&version=%d&s=%s");
  // rfind with a start position of 0 only matches at the very start, so this checks the standby
  // prefix of the report template.
  EXPECT_EQ(Endpoints().GetDllErrorReportUrl().rfind(L"http://standby.example.test:8080/v1.0/analysis/dll/error.php?", 0), 0u);
  EXPECT_EQ(Endpoints().UpdateVersionUrl, update);
  EXPECT_EQ(Endpoints().StatisticsApiUrl, api);
  EXPECT_EQ(Endpoints().UninstallFeedbackUrl, feedback);
  AppConfig().StandbyServer = 0;
  ApplyStandbyServer();
  EXPECT_EQ(Endpoints().GetServerConfigUrl(), kConfig);
  EXPECT_EQ(Endpoints().GetDllErrorReportUrl(), kReport);
}

TEST_F(EndpointTableTest, ReadersNeverSeeAHalfRewrittenTemplate) {
  SetupEndpoints();
  const std::wstring primary = kConfig;
  const std::wstring standby =
      L"http://standby.example.test:8080/v1.0/pay/config.php?lc=%s&partner_id=%s&product_id=%d&version=%d&s=%s";
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  // Counts any copy that is neither the full primary template nor the full standby one. That would
  // be a string caught halfway through a rewrite.
  std::thread reader([&] {
    while (!stop) {
      std::wstring url = Endpoints().GetServerConfigUrl();
      if (url != primary && url != standby) ++torn;
    }
  });
  // i % 2 switches between primary (0) and standby (1) 20,000 times. The last pass, i = 19999,
  // leaves the standby template in place.
  for (int i = 0; i < 20000; ++i) {
    AppConfig().StandbyServer = i % 2;
    ApplyStandbyServer();
  }
  stop = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
