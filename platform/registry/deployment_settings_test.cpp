/*
 * Tests the settings loader. A host containing '%' is refused with an error that names the key but
 * neither that value nor a secret from the same file, and nothing from the refused file stays in
 * force. ScrambleConstant takes 0x hex and refuses values beyond 32 bits, and with no environment
 * variable the file beside the program in a test machine is found.
 */
#include "platform/registry/deployment_settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "services/test_machine.h"

namespace {

TEST(DeploymentSettings, RefusesHostWithPercentAndNamesOnlyTheKey) {
  testsupport::TempDir dir;
  std::string path = (dir.path() / "s.ini").string();
  std::ofstream(path) << "[Settings]\nSignQueryKey=topsecret\nUpdateHost=up%sdate.example.test\n";
  std::string error;
  EXPECT_FALSE(platform::LoadSettingsFile(path, &error));
  EXPECT_NE(error.find("UpdateHost"), std::string::npos);
  EXPECT_EQ(error.find("up%sdate"), std::string::npos);
  EXPECT_EQ(error.find("topsecret"), std::string::npos);
  // The failed load replaced the settings with empty ones, so even the key read before the refused
  // host is absent.
  EXPECT_TRUE(platform::Settings().sign_query_key.empty());  // nothing half-loaded
}

TEST(DeploymentSettings, ScrambleConstantAcceptsHexAndRefusesJunk) {
  testsupport::TempDir dir;
  std::string path = (dir.path() / "s.ini").string();
  // Section and key are written in lower case, and the loader still finds them.
  std::ofstream(path) << "[settings]\nscrambleconstant=0x9E3779B9\n";
  ASSERT_TRUE(platform::LoadSettingsFile(path, nullptr));
  EXPECT_EQ(platform::Settings().scramble_constant, 0x9E3779B9u);
  // A new std::ofstream truncates the file, so only this line remains.
  std::ofstream(path) << "[Settings]\nScrambleConstant=0x1FFFFFFFF\n";
  EXPECT_FALSE(platform::LoadSettingsFile(path, nullptr));
}

TEST(DeploymentSettings, DefaultFileBesideTheProgram) {
  // As the first use in a process: another test may have loaded or set settings before.
  platform::ForgetSettingsForTest();
  // Without the variable, the lookup falls back to the file beside the program.
  unsetenv("RAVENDEL_SETTINGS");
  testsupport::TestMachine m;
  m.WriteFile(L"C:\\Program Files (x86)\\Ravendel\\settings.ini", "[Settings]\nCompanyHost=www.example.test\n");
  EXPECT_EQ(platform::Settings().company_host, L"www.example.test");
  EXPECT_EQ(platform::LastSettingsError(), "");
}

}  // namespace
