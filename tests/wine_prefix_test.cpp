// A prefix made by Wine's own wineboot is a machine none of us wrote: completing it with
// make-machine must keep it whole, and the stand-ins must read it as Windows would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/utils.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/win_file.h"
#include "tests/support/test_machine.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kWine = "/usr/lib/wine/wine64";

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(WinePrefix, CompletedPrefixIsAMachine) {
  if (!fs::exists(kWine)) GTEST_SKIP() << "Wine is not installed";
  testsupport::TempDir dir;
  fs::path prefix = dir.path() / "prefix";
  std::string env = "WINEPREFIX='" + prefix.string() + "' WINEDEBUG=-all HOME='" + dir.path().string() + "' ";
  std::string out;
  testsupport::RunCommand(env + kWine + " wineboot -i 2>&1; " + env + "/usr/lib/wine/wineserver -w", &out);
  ASSERT_TRUE(fs::exists(prefix / "system.reg")) << out;
  ASSERT_TRUE(fs::exists(prefix / "drive_c" / "windows" / "system32"));
  const std::string system_reg_before = Slurp(prefix / "system.reg");

  ASSERT_EQ(testsupport::RunCommand("/usr/bin/python3 '" + (testsupport::SourceDir() / "tools/make-machine").string() +
                                    "' '" + prefix.string() + "' 2>&1", &out),
            0)
      << out;
  // Completing keeps what Wine wrote and adds ours.
  EXPECT_EQ(Slurp(prefix / "system.reg"), system_reg_before);
  EXPECT_TRUE(fs::exists(prefix / "machine.ini"));
  EXPECT_TRUE(fs::exists(prefix / "eventlog"));
  platform::SetMachineRoot(prefix);

  // Wine's lower-case folders answer to the names Windows programs write.
  EXPECT_TRUE(PathFileExistsW(L"C:\\WINDOWS\\notepad.exe"));
  EXPECT_TRUE(FileExistsNoRedirect(L"C:\\Windows\\System32\\kernel32.dll"));
  EXPECT_TRUE(GetFileAttributesW(L"C:\\Windows\\WinSxS") & FILE_ATTRIBUTE_DIRECTORY);

  // Wine's own registry reads through the stand-in, in the 64-bit view of HKLM.
  CRegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion", KEY_READ | KEY_WOW64_64KEY),
            ERROR_SUCCESS);
  std::wstring root;
  EXPECT_EQ(key.QueryStringValue(L"SystemRoot", &root), ERROR_SUCCESS);
  EXPECT_EQ(text::ToLower(root), L"c:\\windows");

  // A write keeps every key Wine wrote.
  ASSERT_EQ(SHSetValueString(HKEY_CURRENT_USER, L"Software\\Quenlix", L"adid", L"ad-1"), ERROR_SUCCESS);
  platform::ReloadMachine();
  std::wstring adid;
  EXPECT_EQ(SHGetValueString(HKEY_CURRENT_USER, L"Software\\Quenlix", L"adid", &adid), ERROR_SUCCESS);
  EXPECT_EQ(adid, L"ad-1");
  EXPECT_EQ(Slurp(prefix / "system.reg"), system_reg_before);
  platform::SetMachineRoot({});
}

}  // namespace
