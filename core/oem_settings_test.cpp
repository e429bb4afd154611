/*
 * Exercises COemSettings against oem.ini files written into a test machine's program folder.
 * OemSettings() is one object for the whole process, so SetUp moves a fresh default object into it
 * before each test. Oem() replaces the whole file, so each call leaves only the text it is given.
 */
#include "core/oem_settings.h"

#include <gtest/gtest.h>

#include "core/app_config.h"
#include "core/app_identity.h"
#include "platform/registry/ini_file.h"
#include "services/test_machine.h"

namespace {

const wchar_t kProgramFolder[] = L"C:\\Program Files (x86)\\Ravendel";

class OemSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppInfo().ProgramFolder = kProgramFolder;
    OemSettings() = COemSettings();  // another test may have loaded an oem.ini
  }
  void Oem(const std::string& text) { machine_.WriteFile(std::wstring(kProgramFolder) + L"\\oem.ini", text); }
  testsupport::TestMachine machine_;
};

TEST_F(OemSettingsTest, NoOemIni) {
  COemSettings& oem = OemSettings();
  AppInfo().LanguageId = 1141;
  // With no oem.ini the LCID reads as 0, and the language id set just before is kept.
  EXPECT_EQ(oem.LoadLanguage(), 0u);
  EXPECT_EQ(AppInfo().LanguageId, 1141);
  oem.Load();
  EXPECT_EQ(oem.PartnerId, L"");
  EXPECT_TRUE(oem.ShowOfficial);
  EXPECT_TRUE(oem.ShowVersion);
  EXPECT_TRUE(oem.Toolbox);
  EXPECT_TRUE(oem.OpenTutorial);
  for (const auto* text : {&oem.TitleText, &oem.AboutLogo, &oem.ProductName, &oem.CompanyName,
                           &oem.OfficialSite, &oem.DlgBgImage}) {
    EXPECT_EQ(*text, L"");
  }
}

TEST_F(OemSettingsTest, ValuesAndTheirLimits) {
  Oem("[Partner]\nId=ABCDEFGHIJKLMNOPQRST\n"
      "[UI]\nTitleText=My Title\nAboutLogo=logo.png\nProductName=\nCompanyName=Partner Ltd\n"
      "OfficialSite=https://partner.example\nDlgBgImage=bg.png\nShowOfficial=0\nShowVersion=yes\nToolbox=0\n"
      "[Other]\nOpenTutorial=0\n");
  COemSettings& oem = OemSettings();
  oem.ProductName = L"earlier";
  oem.Load();
  EXPECT_EQ(oem.PartnerId, L"ABCDEFGHIJKLMNO");  // 15 characters kept
  EXPECT_EQ(oem.TitleText, L"My Title");
  EXPECT_EQ(oem.AboutLogo, L"logo.png");
  EXPECT_EQ(oem.ProductName, L"earlier");          // an empty value leaves the field alone
  EXPECT_EQ(oem.CompanyName, L"Partner Ltd");
  EXPECT_EQ(oem.OfficialSite, L"https://partner.example");
  EXPECT_EQ(oem.DlgBgImage, L"bg.png");
  EXPECT_FALSE(oem.ShowOfficial);
  EXPECT_FALSE(oem.ShowVersion);                   // a word that does not begin with a digit
  EXPECT_FALSE(oem.Toolbox);
  EXPECT_FALSE(oem.OpenTutorial);
  // Rewriting the file with only a 300-character title shows the 259-character limit; the other UI
  // texts keep their values from the first Load, because empty values are skipped.
  Oem("[UI]\nTitleText=" + std::string(300, 't') + "\n");
  oem.Load();
  EXPECT_EQ(oem.TitleText, std::wstring(259, L't'));
}

TEST_F(OemSettingsTest, LanguageFromOemIni) {
  struct Case {
    const char* lcid;
    unsigned read;
    std::int32_t id;
  } cases[] = {{"1031", 1031, 1141}, {"1033", 1033, 0}, {"1025", 1025, 864}, {"1037", 1037, 1255},
               {"0", 0, 777}, {"2052", 2052, 936}};
  for (const auto& c : cases) {
    Oem(std::string("[LANG]\nLCID=") + c.lcid + "\n");
    AppInfo().LanguageId = 777;
    EXPECT_EQ(OemSettings().LoadLanguage(), c.read);
    EXPECT_EQ(AppInfo().LanguageId, c.id) << c.lcid;
  }
}

TEST_F(OemSettingsTest, StartUpOrderOfTheLanguage) {
  // User locale German, oem.ini French, no Config.ini language: French.
  AppInfo().LanguageId = LanguageIdFromUserLcid(1031);
  Oem("[LANG]\nLCID=1036\n");
  OemSettings().LoadLanguage();
  // Config.ini is read only after the oem.ini language is set, so a Config.ini value, when
  // present, is the last one applied.
  InitAppDataFolder();
  AppConfig().LoadLanguage();
  EXPECT_EQ(AppInfo().LanguageId, 863);
  // A Config.ini language wins over both.
  machine_.WriteFile(L"C:\\Users\\user\\AppData\\Roaming\\Quenlix\\Config.ini", "[Setting]\nLCID=1041\n");
  AppConfig().LoadLanguage();
  EXPECT_EQ(AppInfo().LanguageId, 932);
}

TEST_F(OemSettingsTest, DisableTutorialPersists) {
  COemSettings& oem = OemSettings();
  oem.Load();
  EXPECT_TRUE(oem.OpenTutorial);
  oem.DisableTutorial();
  EXPECT_FALSE(oem.OpenTutorial);
  oem.OpenTutorial = true;
  // Load reads the 0 that DisableTutorial wrote and overrides the true set in memory.
  oem.Load();  // the next start
  EXPECT_FALSE(oem.OpenTutorial);
  // A negative LCID is written with its sign, as "%d" formats it.
  oem.WriteLanguage(-12);
  EXPECT_EQ(GetPrivateProfileStringW(L"LANG", L"LCID", L"", 260, std::wstring(kProgramFolder) + L"\\oem.ini"), L"-12");
}

TEST_F(OemSettingsTest, SkinArchiveOfTheLanguage) {
  COemSettings& oem = OemSettings();
  AppInfo().LanguageId = 936;
  EXPECT_FALSE(oem.SelectSkinFile());
  // Language 936 finds no archive at first; once skin_en.skin exists, the same id selects it.
  machine_.WriteFile(std::wstring(kProgramFolder) + L"\\skin\\skin_en.skin", "zip");
  EXPECT_TRUE(oem.SelectSkinFile());
  EXPECT_EQ(oem.SkinFile, L"skin_en.skin");
  // German without its own archive: no fall-back to English.
  AppInfo().LanguageId = 1141;
  EXPECT_FALSE(oem.SelectSkinFile());
  EXPECT_EQ(oem.SkinFile, L"skin_en.skin");
  machine_.WriteFile(std::wstring(kProgramFolder) + L"\\skin\\skin_de.skin", "zip");
  EXPECT_TRUE(oem.SelectSkinFile());
  EXPECT_EQ(oem.SkinFile, L"skin_de.skin");
  // Id 4242 gives the en skin code, so the en archive is found under its own name; SelectSkinFile
  // itself has no fall-back.
  AppInfo().LanguageId = 4242;
  EXPECT_TRUE(oem.SelectSkinFile());
  EXPECT_EQ(oem.SkinFile, L"skin_en.skin");
}

}  // namespace
