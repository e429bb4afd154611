/*
 * Tests shortcut parsing on .lnk files that a Python fixture script writes inside a TestMachine.
 * The cases cover Unicode and ANSI targets and truncated, altered or missing files.
 */
#include "platform/shell/shell_link.h"

#include <gtest/gtest.h>

#include "services/test_machine.h"

namespace {

using testsupport::TestMachine;

// MakeLnk writes the shortcut at the host path of a Windows path, creating its folders first, and
// passes any extra flags to the script. A failing ASSERT here ends only this helper, not the test.
void MakeLnk(const TestMachine& m, const std::wstring& where, const std::string& target, const std::string& flags = "") {
  std::filesystem::path out = m.Host(where);
  std::filesystem::create_directories(out.parent_path());
  std::string cmd = "/usr/bin/python3 '" + (testsupport::SourceDir() / "tests/fixtures/make_lnk.py").string() + "' '" +
                    out.string() + "' '" + target + "' " + flags;
  ASSERT_EQ(testsupport::RunCommand(cmd), 0);
}

TEST(ShellLink, ReadsUnicodeAndAnsiTargets) {
  TestMachine m;
  std::wstring target;
  MakeLnk(m, L"C:\\u.lnk", "C:\\Program Files\\App\\app.exe");
  ASSERT_TRUE(platform::ReadShortcutTarget(L"C:\\u.lnk", &target));
  EXPECT_EQ(target, L"C:\\Program Files\\App\\app.exe");
  // --ansi --no-idlist builds a link with no item-id list whose path is stored only as ANSI, so
  // the parser takes its other branch.
  MakeLnk(m, L"C:\\a.lnk", "C:\\Games\\caf\xc3\xa9.exe", "--ansi --no-idlist");
  ASSERT_TRUE(platform::ReadShortcutTarget(L"C:\\a.lnk", &target));
  EXPECT_EQ(target, L"C:\\Games\\caf\u00E9.exe");
}

TEST(ShellLink, RefusesDamagedFilesWithoutReadingPastThem) {
  TestMachine m;
  MakeLnk(m, L"C:\\u.lnk", "C:\\x\\app.exe");
  std::string good = m.ReadFile(L"C:\\u.lnk");
  std::wstring target;
  // Each prefix of a valid file must be refused: empty, cut inside the header, cut just past the
  // header, and missing its last 10 bytes.
  for (std::size_t cut : {std::size_t(0), std::size_t(10), std::size_t(0x4C), std::size_t(0x60), good.size() - 10}) {
    std::string bytes = good.substr(0, cut);
    EXPECT_FALSE(platform::ParseShortcutTarget(bytes.data(), bytes.size(), &target)) << cut;
  }
  std::string bad_clsid = good;
  // Byte 5 lies within the 16 bytes compared at offset 4, so flipping one bit must fail the header
  // check.
  bad_clsid[5] ^= 1;
  EXPECT_FALSE(platform::ParseShortcutTarget(bad_clsid.data(), bad_clsid.size(), &target));
  EXPECT_FALSE(platform::ReadShortcutTarget(L"C:\\missing.lnk", &target));
}

}  // namespace
