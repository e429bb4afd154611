/*
 * Tests the configuration object against files kept by machine_. The tests cover the defaults with
 * no INI file, values from the user and program files, and the stored-LCID table in both
 * directions. They also cover saving the language, integer writes and the standby switch, path
 * joining, and whole-block copies under a concurrent writer. Before each test, SetUp installs
 * deployment settings, the program folder and the AppData folder. No test installs an object, so
 * every test works on the same AppConfig() instance.
 */
#include "core/app_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/app_identity.h"
#include "core/endpoint_table.h"
#include "core/oem_settings.h"
#include "platform/files/win_file.h"
#include "platform/registry/deployment_settings.h"
#include "platform/registry/ini_file.h"
#include "services/test_machine.h"

namespace {

const wchar_t kProgramFolder[] = L"C:\\Program Files (x86)\\Ravendel";
const wchar_t kAppData[] = L"C:\\Users\\user\\AppData\\Roaming\\Quenlix";

class AppConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Deployment settings are installed first, so a configuration object built on first use takes
    // its CDN defaults from these hosts.
    platform::DeploymentSettings settings;
    settings.cdn_download_host = L"cdn.example.test";
    settings.primary_service_host = L"api.example.test";
    settings.standby_host = L"standby.example.test";
    platform::SetSettingsForTest(settings);
    AppInfo().ProgramFolder = kProgramFolder;
    // Sets AppInfo().AppDataFolder, from which GetAppDataFilePath builds the user Config.ini path.
    InitAppDataFolder();
  }
  // Writes at kAppData, the path GetAppDataFilePath must produce for the config to read it.
  void UserConfig(const std::string& text) { machine_.WriteFile(std::wstring(kAppData) + L"\\Config.ini", text); }
  std::string ReadUserConfig() { return machine_.ReadFile(std::wstring(kAppData) + L"\\Config.ini"); }
  testsupport::TestMachine machine_;
};

TEST_F(AppConfigTest, DefaultsWithoutAnyConfigIni) {
  AppInfo().LanguageId = 1141;
  CAppConfig& config = AppConfig();
  // No LCID key exists, so the default 0 leaves 1141 in place.
  config.LoadLanguage();
  config.Load();
  EXPECT_EQ(AppInfo().LanguageId, 1141);
  EXPECT_EQ(config.SendAction, 1);
  EXPECT_TRUE(config.AutoScan);
  EXPECT_EQ(config.EnableShadow, 1);
  EXPECT_TRUE(config.AutoUpdate);
  EXPECT_TRUE(IsAutoUpdateOn());
  EXPECT_EQ(config.StandbyServer, 0);
  EXPECT_FALSE(config.ServerConfigLoaded);
  EXPECT_EQ(config.UserConfigPath, std::wstring(kAppData) + L"\\Config.ini");
  EXPECT_EQ(config.ProgramConfigPath, std::wstring(kProgramFolder) + L"\\Config.ini");
  CdnStoreSettings cdn = config.GetCdnSettings();
  EXPECT_EQ(cdn.CdnDomain, L"https://cdn.example.test");
  EXPECT_EQ(cdn.CdnExpires, 1200);
  EXPECT_EQ(cdn.CdnScope, "kelbrin-en");
  EXPECT_EQ(cdn.CdnCallbackUrl, "https://api.example.test/v1.0/analysis/dll/callback.php");
  EXPECT_EQ(cdn.CdnAccessKey, "");
  EXPECT_EQ(config.GetObjectStoreSettings().StoreBucket, "");
}

TEST_F(AppConfigTest, ValuesFromBothConfigFiles) {
  struct Case {
    const char* auto_scan;
    bool on;
  } cases[] = {{"7", true}, {"1", true}, {"0", false}, {"off", false}, {" 2", true}};
  for (const auto& c : cases) {
    UserConfig(std::string("[Setting]\r\nAutoScan=") + c.auto_scan + "\r\nSendAction=0\r\nStandbyServer=1\r\n");
    machine_.WriteFile(std::wstring(kProgramFolder) + L"\\Config.ini", "[Setting]\nEnableShadow=0\n");
    // Cleared first so the check below shows that Load itself sets AutoUpdate from the missing
    // CanUpdate key (default 1).
    AppConfig().AutoUpdate = false;
    AppConfig().Load();
    EXPECT_EQ(AppConfig().AutoScan, c.on) << c.auto_scan;
    EXPECT_EQ(AppConfig().SendAction, 0);
    EXPECT_EQ(AppConfig().EnableShadow, 0);
    EXPECT_TRUE(AppConfig().AutoUpdate);      // on again at every start
    // The file holds StandbyServer=1, but Load does not read it; only LoadStandbyServer does.
    EXPECT_EQ(AppConfig().StandbyServer, 0);  // not read back
  }
}

TEST_F(AppConfigTest, StoredLcidTable) {
  struct Case {
    std::int32_t lcid, id;
  } cases[] = {
      {1033, 0},      {1030, 0},      {1038, 0},     {3082, 0},      {12524, 12524}, {12504, 12504},
      {2070, 860},    {1046, 860},    {1036, 863},   {1025, 864},    {2049, 864},    {9217, 864},
      {16385, 864},   {1049, 866},    {1041, 932},   {2052, 936},    {1028, 950},    {1053, 1053},
      {1057, 1057},   {1054, 1093},   {1031, 1141},  {1034, 1145},   {1058, 1251},   {1032, 1253},
      {1055, 1254},   {1037, 1255},   {1042, 1361},  {1040, 10521},  {1043, 10522},  {1045, 12501},
      {1029, 12502},  {1048, 12503},  {99999, 0},    {-5, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(LanguageIdFromStoredLcid(c.lcid), c.id) << c.lcid;
  // Each number in the table must survive the round trip through the LCID written for it.
  for (std::int32_t id : {0, 860, 863, 864, 866, 932, 936, 950, 1053, 1057, 1093, 1141, 1145, 1251, 1253, 1254,
                          1255, 1361, 10521, 10522, 12501, 12502, 12503, 12504, 12524}) {
    EXPECT_EQ(LanguageIdFromStoredLcid(StoredLcidOfLanguage(id)), id) << id;
  }
  // 864 and 860 accept several LCIDs when read but write only one.
  EXPECT_EQ(StoredLcidOfLanguage(864), 9217);
  EXPECT_EQ(StoredLcidOfLanguage(860), 1046);
  EXPECT_EQ(StoredLcidOfLanguage(4242), 1033);
}

TEST_F(AppConfigTest, LanguageFromTheUserConfig) {
  AppInfo().LanguageId = 863;
  UserConfig("[Setting]\nLCID=1041\n");
  AppConfig().LoadLanguage();
  EXPECT_EQ(AppInfo().LanguageId, 932);
  UserConfig("[Setting]\nLCID=1033\n");
  AppConfig().LoadLanguage();
  EXPECT_EQ(AppInfo().LanguageId, 0);
  AppInfo().LanguageId = 863;
  // LCID=0 counts as unset and keeps 863.
  UserConfig("[Setting]\nLCID=0\n");
  AppConfig().LoadLanguage();
  EXPECT_EQ(AppInfo().LanguageId, 863);
}

TEST_F(AppConfigTest, SetLanguageWritesBothFilesForTheNextStart) {
  // Load sets UserConfigPath, without which SetLanguage's write would fail.
  AppConfig().Load();
  AppInfo().LanguageId = 0;
  AppConfig().SetLanguage(936);
  EXPECT_EQ(AppInfo().LanguageId, 0);  // unchanged until the restart
  EXPECT_EQ(GetPrivateProfileIntW(L"Setting", L"LCID", 0, AppConfig().UserConfigPath), 2052u);
  EXPECT_EQ(GetPrivateProfileIntW(L"LANG", L"LCID", 0, std::wstring(kProgramFolder) + L"\\oem.ini"), 2052u);
  AppConfig().LoadLanguage();
  EXPECT_EQ(AppInfo().LanguageId, 936);
  // oem.ini read back gives the same language as the user file.
  OemSettings().LoadLanguage();
  EXPECT_EQ(AppInfo().LanguageId, 936);
  // Number 0 and an unknown number both store 1033.
  for (std::int32_t id : {0, 4242}) {
    AppConfig().SetLanguage(id);
    EXPECT_EQ(GetPrivateProfileIntW(L"Setting", L"LCID", 0, AppConfig().UserConfigPath), 1033u);
    EXPECT_EQ(GetPrivateProfileIntW(L"LANG", L"LCID", 0, std::wstring(kProgramFolder) + L"\\oem.ini"), 1033u);
  }
}

TEST_F(AppConfigTest, WriteIntAndStandbyServer) {
  AppConfig().Load();
  EXPECT_TRUE(AppConfig().WriteInt(L"General", L"CanUpdate", -3));
  // The value is read back unsigned and cast, so -3 survives the round trip.
  EXPECT_EQ(static_cast<int>(GetPrivateProfileIntW(L"General", L"CanUpdate", 0, AppConfig().UserConfigPath)), -3);
  // Endpoints are set up first so that SetStandbyServer has templates to switch.
  SetupEndpoints();
  AppConfig().SetStandbyServer(1);
  EXPECT_EQ(AppConfig().StandbyServer, 1);
  EXPECT_EQ(GetPrivateProfileIntW(L"Setting", L"StandbyServer", 0, AppConfig().UserConfigPath), 1u);
  // rfind with position 0 tests for a prefix: the standby host uses http, the primary https.
  EXPECT_EQ(Endpoints().GetServerConfigUrl().rfind(L"http://standby.example.test/v1.0/pay/config.php?", 0), 0u);
  AppConfig().SetStandbyServer(0);
  EXPECT_EQ(Endpoints().GetServerConfigUrl().rfind(L"https://api.example.test/v1.0/pay/config.php?", 0), 0u);
  // Without the AppData folder the write fails and says so.
  ASSERT_TRUE(DeleteFileW(std::wstring(kAppData) + L"\\Config.ini"));
  // With the folder gone, the write below has no place to create the file.
  ASSERT_TRUE(RemoveDirectoryW(kAppData));
  EXPECT_FALSE(AppConfig().WriteInt(L"Setting", L"AutoScan", 0));
}

TEST_F(AppConfigTest, MakeFilePathAddsExactlyOneBackslash) {
  EXPECT_EQ(MakeFilePath(L"C:\\a", L"b.ini"), L"C:\\a\\b.ini");
  EXPECT_EQ(MakeFilePath(L"C:\\a\\", L"b.ini"), L"C:\\a\\\\b.ini");
  EXPECT_EQ(MakeFilePath(L"", L"b.ini"), L"\\b.ini");
  EXPECT_EQ(MakeFilePath(L"oem.ini"), std::wstring(kProgramFolder) + L"\\oem.ini");
}

TEST_F(AppConfigTest, ReadersNeverSeeAHalfWrittenBlock) {
  CdnStoreSettings a, b;
  a.CdnDomain = L"https://a";
  a.CdnExpires = 1;
  a.CdnAccessKey = a.CdnSecretKey = a.CdnScope = a.CdnCallbackUrl = "a";
  b.CdnDomain = L"https://b";
  b.CdnExpires = 2;
  // b differs from a in every field and uses 300-character strings, so each Set and Get copies
  // more data.
  b.CdnAccessKey = b.CdnSecretKey = b.CdnScope = b.CdnCallbackUrl = std::string(300, 'b');
  // All four fields of each block are equal, so a mixed block shows as a field differing from
  // StoreAccountId.
  ObjectStoreSettings sa{"a", "a", "a", "a"}, sb{"b", "b", "b", "b"};
  AppConfig().SetCdnSettings(a);
  AppConfig().SetObjectStoreSettings(sa);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread writer([&] {
    // The two blocks are set separately, so a reader may see them from different iterations; each
    // block is checked on its own.
    for (int i = 0; i < 20000; ++i) {
      AppConfig().SetCdnSettings(i % 2 ? a : b);
      AppConfig().SetObjectStoreSettings(i % 2 ? sa : sb);
    }
    stop = true;
  });
  std::thread reader([&] {
    while (!stop) {
      CdnStoreSettings c = AppConfig().GetCdnSettings();
      // Classifies by domain, then requires every other field to come from the same source block.
      bool is_a = c.CdnDomain == L"https://a";
      const CdnStoreSettings& want = is_a ? a : b;
      if (c.CdnExpires != want.CdnExpires || c.CdnAccessKey != want.CdnAccessKey ||
          c.CdnSecretKey != want.CdnSecretKey || c.CdnScope != want.CdnScope ||
          c.CdnCallbackUrl != want.CdnCallbackUrl) {
        ++torn;
      }
      ObjectStoreSettings s = AppConfig().GetObjectStoreSettings();
      if (s.StoreAccessKey != s.StoreAccountId || s.StoreSecretKey != s.StoreAccountId ||
          s.StoreBucket != s.StoreAccountId) {
        ++torn;
      }
    }
  });
  writer.join();
  reader.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
