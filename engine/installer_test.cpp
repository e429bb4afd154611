// Installer runs: the Authenticode check against the machine's trust/ roots, the private copy
// that is checked and started, and the runner the machine names for Windows programs (Wine on
// hosts that have it).
#include "engine/installer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/app_identity.h"
#include "platform/process/process.h"
#include "platform/text/text.h"
#include "services/code_signing.h"
#include "services/repair_services.h"
#include "services/test_machine.h"
#include "tests/support/required_tool.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TestMachine;

// The file name contains blanks and parentheses, so the command line built from it only works
// quoted.
constexpr wchar_t kDownloaded[] = L"C:\\users\\user\\AppData\\Roaming\\Quenlix\\VC Runtime (x64).exe";

class InstallerTest : public ::testing::Test {
 protected:
  // Every test starts from the same folders and an empty launch record, because the tests count
  // launched processes.
  InstallerTest() {
    AppInfo().ProgramFolder = L"C:\\Program Files (x86)\\Ravendel";
    AppInfo().AppDataFolder = L"C:\\users\\user\\AppData\\Roaming\\Quenlix";
    platform::ClearLaunchedProcesses();
  }

  // The signer is built once per test program in a static temporary folder, so all tests share one
  // signing key. Each test still trusts that key's root on its own machine.
  static const testsupport::CodeSigner& Signer() {
    static testsupport::TempDir dir;
    static const testsupport::CodeSigner signer = testsupport::MakeCodeSigner(dir.path() / "trusted", "Runtime");
    return signer;
  }

  TestMachine machine_;
};

TEST_F(InstallerTest, SignedInstallerRunsFromItsPrivateCopyWithItsArguments) {
  testsupport::WindowsRunner runner(machine_);
  // The runner for Windows programs is needed to execute the installer. Without one, REQUIRE_TOOL
  // stops this test.
  REQUIRE_TOOL(!runner.runner().empty(), testsupport::kNoWindowsRunner);
  testsupport::TrustRoot(machine_, Signer());
  machine_.WriteFile(kDownloaded, testsupport::SignedInstallerBytes(Signer()));

  // The file checked below at the /place: path shows that the arguments reached the running
  // program.
  ASSERT_EQ(RunVerifiedInstaller(kDownloaded, L"/q /norestart /place:C:\\Windows\\System32\\msvcp140.dll"),
            InstallerRun::kRan);

  const auto launches = platform::LaunchedProcesses();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_TRUE(launches[0].started);
  // The recorded command line quotes the downloaded path, not the private copy's.
  EXPECT_EQ(launches[0].command_line,
            std::wstring(L"\"") + kDownloaded + L"\" /q /norestart /place:C:\\Windows\\System32\\msvcp140.dll");
  const auto runs = testsupport::InstallerRuns(machine_);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_NE(runs[0].find("/q /norestart /place:C:\\Windows\\System32\\msvcp140.dll"), std::string::npos) << runs[0];
  EXPECT_EQ(machine_.ReadFile(L"C:\\Windows\\System32\\msvcp140.dll"), "placed by the installer\n");
  // kRan deletes the download after the process ends.
  EXPECT_FALSE(fs::exists(machine_.Host(kDownloaded)));
}

TEST_F(InstallerTest, WithoutRunnerAWindowsInstallerDoesNotStartAndStays) {
  testsupport::TrustRoot(machine_, Signer());
  const std::string bytes = testsupport::SignedInstallerBytes(Signer());
  machine_.WriteFile(kDownloaded, bytes);
  // Without a runner, the start is attempted and recorded as not started. kNotStarted leaves the
  // download byte for byte.
  EXPECT_EQ(RunVerifiedInstaller(kDownloaded, L"/q"), InstallerRun::kNotStarted);
  ASSERT_EQ(platform::LaunchedProcesses().size(), 1u);
  EXPECT_FALSE(platform::LaunchedProcesses()[0].started);
  EXPECT_EQ(machine_.ReadFile(kDownloaded), bytes);
}

TEST_F(InstallerTest, WhatDoesNotVerifyIsDeletedAndNeverStarted) {
  testsupport::TempDir other;
  const auto stranger = testsupport::MakeCodeSigner(other.path(), "Stranger");
  testsupport::TrustRoot(machine_, Signer());
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"unsigned program", testsupport::UnsignedDllBytes()},
      {"signed by an unknown root", testsupport::SignedInstallerBytes(stranger)},
      {"native script", "#!/bin/sh\necho ran > \"$RAVENDEL_MACHINE/script-ran\"\n"},
  };
  for (const auto& c : cases) {
    machine_.WriteFile(kDownloaded, c.bytes);
    // Adding the execute right means the native script could run if it were ever started. The
    // script-ran check below shows it never was.
    fs::permissions(machine_.Host(kDownloaded), fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(RunVerifiedInstaller(kDownloaded, L"/q"), InstallerRun::kUntrusted) << c.what;
    EXPECT_FALSE(fs::exists(machine_.Host(kDownloaded))) << c.what;
  }
  // None of the three cases reached a start attempt, unlike the runner-less case above.
  EXPECT_TRUE(platform::LaunchedProcesses().empty());
  EXPECT_FALSE(fs::exists(machine_.root() / "script-ran"));
}

TEST_F(InstallerTest, NoDownloadMeansNoStart) {
  // The private copy of a missing file fails first, so nothing is launched.
  EXPECT_EQ(RunVerifiedInstaller(L"C:\\users\\user\\AppData\\Roaming\\Quenlix\\missing.exe", L""),
            InstallerRun::kNotStarted);
  EXPECT_TRUE(platform::LaunchedProcesses().empty());
}

}  // namespace
