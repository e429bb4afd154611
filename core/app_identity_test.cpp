/*
 * Checks the start-up identity functions against testsupport::TestMachine, a simulated machine
 * whose setup text, files and registry values each test supplies. A fresh machine is built per
 * test or per loop case, so values from one case are not read by the next. AppInfo() is
 * process-wide and a new machine does not reset it, so a test that must prove a field is written
 * first stores a sentinel or clears it. The last test runs the start-up calls in the header's
 * order and searches the run log they produce.
 */
#include "core/app_identity.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/language.h"
#include "core/machine_code.h"
#include "core/oem_settings.h"
#include "core/run_log.h"
#include "platform/files/compound_file.h"
#include "platform/files/win_file.h"
#include "platform/machine/machine.h"
#include "platform/registry/deployment_settings.h"
#include "platform/registry/registry.h"
#include "services/test_machine.h"

namespace {

const wchar_t kKey[] = L"Software\\Quenlix";
// The program path the simulated machine reports; ProgramFolder and DataFolder are derived from
// it, and the tests below put the language file and oem.ini under that folder.
const wchar_t kProgram[] = L"C:\\Program Files (x86)\\Ravendel\\Ravendel.exe";

// LCIDs that share a number (1028 and 2052, 1034 and 3082) and ones that give 0, among them 0
// itself and the unlisted 9217, pin down both the table and its fallback.
TEST(AppIdentityTest, UserLocaleTable) {
  struct Case {
    DWORD lcid;
    std::int32_t id;
  } cases[] = {
      {1028, 950},   {2052, 950},   {1029, 12502}, {1030, 12524}, {1031, 1141},  {1032, 1253},
      {1034, 1145},  {3082, 1145},  {1036, 863},   {1038, 12504}, {1040, 10521}, {1041, 932},
      {1042, 1361},  {1043, 10522}, {1045, 12501}, {1048, 12503}, {1049, 866},   {1053, 1053},
      {1055, 1254},  {1057, 1057},  {2070, 860},   {1033, 0},     {1025, 0},     {1037, 0},
      {1046, 0},     {1054, 0},     {1058, 0},     {0, 0},        {9217, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(LanguageIdFromUserLcid(c.lcid), c.id) << c.lcid;
}

TEST(AppIdentityTest, InitAppInfoFromTheMachine) {
  testsupport::TestMachine machine("[User]\nDefaultLCID=1031\n[Process]\nFileVersion=1.0.5.7\n");
  machine.WriteFile(kProgram, "program");
  InitAppInfo();
  const AppInfoValues& info = AppInfo();
  EXPECT_EQ(info.LanguageId, 1141);
  EXPECT_EQ(info.ProgramFolder, L"C:\\Program Files (x86)\\Ravendel");
  EXPECT_EQ(info.DataFolder, L"C:\\Program Files (x86)\\Ravendel\\data\\");
  EXPECT_EQ(info.OsName, L"Windows10");
  EXPECT_TRUE(info.IsWow64);
  EXPECT_EQ(info.VersionNumber, 105);
  EXPECT_EQ(info.VersionText, L"1.05");
  EXPECT_EQ(info.AdId, L"");
  // The returned text keeps all four parts, while VersionText and VersionNumber leave the revision
  // out.
  EXPECT_EQ(GetSoftwareVersion(), L"1.0.5.7");
}

// VersionNumber reads the digits of major, minor and build as one decimal number (2.10.3 gives
// 2103) and VersionText puts the only dot after the major part (2.103); in the 65535 case the
// number stops at 2147483647, the int32 maximum, while the text keeps every digit.
TEST(AppIdentityTest, VersionCases) {
  struct Case {
    const char* version;
    std::int32_t number;
    const wchar_t* text;
    const wchar_t* result;
  } cases[] = {
      {"1.0.5.7", 105, L"1.05", L"1.0.5.7"},
      {"1.12.0.0", 1120, L"1.120", L"1.12.0.0"},
      {"2.10.3.1", 2103, L"2.103", L"2.10.3.1"},
      {"65535.65535.65535.1", 2147483647, L"65535.6553565535", L"65535.65535.65535.1"},
  };
  for (const auto& c : cases) {
    testsupport::TestMachine machine(std::string("[Process]\nFileVersion=") + c.version + "\n");
    machine.WriteFile(kProgram, "program");
    // Sentinels prove that each call overwrites both fields.
    AppInfo().VersionNumber = -1;
    AppInfo().VersionText = L"old";
    EXPECT_EQ(GetSoftwareVersion(), c.result);
    EXPECT_EQ(AppInfo().VersionNumber, c.number) << c.version;
    EXPECT_EQ(AppInfo().VersionText, c.text);
  }
}

TEST(AppIdentityTest, NoVersionBlockFallsBackToTheRegistry) {
  testsupport::TestMachine machine;
  machine.WriteFile(kProgram, "not a PE file");
  EXPECT_EQ(GetSoftwareVersion(), L"");
  ASSERT_EQ(SHSetValueString(HKEY_CURRENT_USER, kKey, L"SoftwareVersion", L"3.1.0.0"), ERROR_SUCCESS);
  AppInfo().VersionNumber = 0;
  AppInfo().VersionText.clear();
  EXPECT_EQ(GetSoftwareVersion(), L"3.1.0.0");
  // The registry text is returned as is; the numeric and short forms are not derived from it and
  // stay as reset.
  EXPECT_EQ(AppInfo().VersionNumber, 0);
  EXPECT_EQ(AppInfo().VersionText, L"");
}

// The id is the part after the first dash of the file name without extension: "setup-12-34" keeps
// "12-34", a dash in a folder name is ignored, and an empty part gives no id.
TEST(AppIdentityTest, AdIdCases) {
  struct Case {
    const wchar_t* installer;
    const wchar_t* id;
  } cases[] = {
      {L"setup-12345.exe", L"12345"},
      {L"C:\\Users\\user\\Downloads\\setup-12345.exe", L"12345"},
      {L"setup-12-34.exe", L"12-34"},
      {L"setup.exe", L""},
      {L"setup-.exe", L""},
      {L"C:\\my-downloads\\setup.exe", L""},  // only the file name counts
  };
  for (const auto& c : cases) {
    testsupport::TestMachine machine;
    ASSERT_EQ(SHSetValueString(HKEY_LOCAL_MACHINE, kKey, L"InstallerName", c.installer, true), ERROR_SUCCESS);
    EXPECT_EQ(GetAdId(), c.id) << c.installer;
    DWORD type = 0, size = 0;
    LSTATUS stored = SHGetValueW(HKEY_CURRENT_USER, kKey, L"adid", &type, nullptr, &size);
    if (*c.id) {
      ASSERT_EQ(stored, ERROR_SUCCESS);
      EXPECT_EQ(type, REG_SZ);
      EXPECT_EQ(size, 2 * std::wcslen(c.id));  // no terminating zero
      // The next start reads it back from "adid".
      ASSERT_EQ(SHDeleteValueW(HKEY_LOCAL_MACHINE, kKey, L"InstallerName"), ERROR_SUCCESS);
      EXPECT_EQ(GetAdId(), c.id);
    } else {
      // An empty id is not stored, so the next start looks at the installer name again.
      EXPECT_EQ(stored, ERROR_FILE_NOT_FOUND);
    }
  }
  // An existing but empty "adid" is the id; the installer name is not looked at.
  testsupport::TestMachine machine;
  ASSERT_EQ(SHSetValueString(HKEY_CURRENT_USER, kKey, L"adid", L""), ERROR_SUCCESS);
  ASSERT_EQ(SHSetValueString(HKEY_LOCAL_MACHINE, kKey, L"InstallerName", L"setup-777.exe"), ERROR_SUCCESS);
  EXPECT_EQ(GetAdId(), L"");
  // Starting from "x" shows that the read really stored an empty text.
  std::wstring adid = L"x";
  EXPECT_EQ(SHGetValueString(HKEY_CURRENT_USER, kKey, L"adid", &adid), ERROR_SUCCESS);
  EXPECT_EQ(adid, L"");
  // The 32-bit program finds the installer's value in the 32-bit view of the machine hive.
  testsupport::TestMachine fresh;
  SHSetValueString(HKEY_LOCAL_MACHINE, kKey, L"InstallerName", L"x-1.exe");
  HKEY native = nullptr;
  // Opening the 64-bit view fails, so the value exists only in the 32-bit view, where GetAdId
  // still finds "x-1.exe" and gives "1".
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ | KEY_WOW64_64KEY, &native), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetAdId(), L"1");
}

TEST(AppIdentityTest, AppDataFolderAndIdentity) {
  testsupport::TestMachine machine;
  InitAppDataFolder();
  EXPECT_EQ(AppInfo().AppDataFolder, L"C:\\Users\\user\\AppData\\Roaming\\Quenlix");
  EXPECT_TRUE(PathFileExistsW(AppInfo().AppDataFolder));
  InitAppDataFolder();  // an existing folder is fine
  EXPECT_EQ(GetAppDataFilePath(L"Config.ini"), L"C:\\Users\\user\\AppData\\Roaming\\Quenlix\\Config.ini");

  // Filled from GetMachineCode while Uid is empty; once nonempty, as with "KEPT" below, a later
  // call leaves it untouched.
  InitAppIdentity();
  EXPECT_EQ(AppInfo().AppId, 28);
  EXPECT_EQ(AppInfo().ProductId, 161);
  EXPECT_EQ(AppInfo().Uid, GetMachineCode());
  EXPECT_EQ(AppInfo().Uid, L"74BE16979710D4C4");  // a machine whose disks and firmware answer nothing
  AppInfo().Uid = L"KEPT";
  InitAppIdentity();
  EXPECT_EQ(AppInfo().Uid, L"KEPT");
}

TEST(AppIdentityTest, AppDataFolderStaysEmptyWithoutTheSpecialFolder) {
  testsupport::TestMachine machine;
  platform::SetHook(L"FailSpecialFolder", true);
  // Cleared first because an earlier test may already have filled the process-wide value, which
  // would hide a failure to leave it empty.
  AppInfo().AppDataFolder.clear();
  InitAppDataFolder();
  EXPECT_EQ(AppInfo().AppDataFolder, L"");
}

TEST(AppIdentityTest, ProductNameFromLanguageFileOrOemIni) {
  testsupport::TestMachine machine;
  platform::DeploymentSettings settings;
  // The same constant is passed to BuildLanguageSection below, so the section is built to match
  // what the deployment settings declare.
  settings.scramble_constant = 0x12345678;
  platform::SetSettingsForTest(settings);
  machine.WriteFile(kProgram, "program");
  InitAppInfo();
  machine.WriteFile(L"C:\\Program Files (x86)\\Ravendel\\language\\en.dat",
                    platform::BuildCompoundFile(
                        {{L"UI", BuildLanguageSection({{L"ProductName", L"From the language"}}, 0x12345678)}}));
  LoadProductName();
  EXPECT_EQ(AppInfo().ProductName, L"From the language");
  machine.WriteFile(L"C:\\Program Files (x86)\\Ravendel\\oem.ini", "[UI]\r\nProductName=Partner Fixer\r\n");
  // The oem.ini name counts only once OemSettings has loaded the file; LoadProductName then
  // prefers it to the language file's name.
  OemSettings().Load();
  LoadProductName();
  EXPECT_EQ(AppInfo().ProductName, L"Partner Fixer");
}

TEST(AppIdentityTest, StartUpWritesNoSecretToTheRunLog) {
  testsupport::TestMachine machine("[Process]\nFileVersion=1.2.3.4\n");
  std::string error;
  ASSERT_TRUE(platform::LoadSettingsFile((testsupport::SourceDir() / "res" / "settings.example.ini").string(), &error));
  machine.WriteFile(kProgram, "program");
  SHSetValueString(HKEY_LOCAL_MACHINE, kKey, L"InstallerName", L"setup-99.exe");
  InitAppInfo();
  InitAppDataFolder();
  // The log lives in the AppData folder, so InitAppDataFolder must run before the path is taken.
  SetLogFilePath(GetAppDataFilePath(L"run.dat"));
  InitAppIdentity();
  LoadProductName();
  WriteLog(L"[Software Ver] %s", AppInfo().VersionText);
  std::string log = machine.ReadFile(L"C:\\Users\\user\\AppData\\Roaming\\Quenlix\\run.dat");
  EXPECT_NE(log.find("[Software Ver] 1.23"), std::string::npos) << log;
  const auto& s = platform::Settings();
  for (const std::string& secret : {s.skin_archive_password, s.config_value_key_b64, s.sign_query_key,
                                    s.statistics_body_key, s.http_basic_credential}) {
    // An empty secret would be found at position 0 of any log, so each must be nonempty for the
    // search to mean anything.
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(log.find(secret), std::string::npos);
  }
}

}  // namespace
