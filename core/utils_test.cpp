/*
 * Checks the helpers in core/utils on a TestMachine, whose ini text sets things such as Is64Bit=0
 * or a FailWow64Disable hook that makes switching off redirection fail. Version comparison runs
 * from a table checked in both orders. The file tests look at where bytes land on the host, and
 * the shortcut tests build .lnk files with a Python script.
 */
#include "core/utils.h"

#include <gtest/gtest.h>

#include "platform/files/win_file.h"
#include "platform/machine/machine.h"
#include "services/test_machine.h"

namespace {

using testsupport::TestMachine;

TEST(CompareVersions, Table) {
  // In these rows, "1.a" reads its second part as 0, "1. 2" and "1.+3" skip the blank and the
  // plus, and "" reads as a single 0.
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    int expect;
  } cases[] = {
      {L"1.10", L"1.9", 1},      {L"2.0", L"2.0.0.1", -1}, {L"2.0", L"2.0.0", 0},  {L"3", L"2.99", 1},
      {L"", L"0.0", 0},          {L"", L"0.1", -1},        {L"1.a", L"1.0", 0},    {L"1. 2", L"1.2", 0},
      {L"1.+3", L"1.3", 0},      {L"1.-1", L"1.0", -1},    {L"2.0.0.1", L"2.0", 1}, {L"10.0.22000", L"10.0.19045", 1},
      // A part is read from its first 15 characters only.
      {L"1.0000000000000009", L"1.0", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.expect) << testing::PrintToString(std::wstring(c.a)) << " vs "
                                                   << testing::PrintToString(std::wstring(c.b));
    // Swapping the arguments must negate the result, so each row checks both directions.
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.expect);
  }
}

TEST(Utf8Conversions, ByteOrderMarkAndBuffers) {
  const char bom_abc[] = "\xEF\xBB\xBF" "abc";
  // Length 6 covers the three mark bytes and "abc"; the mark is dropped here but kept by
  // Utf8TextToCString.
  EXPECT_EQ(Utf8BufferToCString(bom_abc, 6), L"abc");
  EXPECT_EQ(Utf8TextToCString(bom_abc), L"\uFEFFabc");
  // Only the first 3 bytes are read.
  EXPECT_EQ(Utf8BufferToCString("abcdef", 3), L"abc");
  MallocBuffer b = CStringToUtf8Malloc(L"\u00E9t\u00E9");
  ASSERT_TRUE(b);
  EXPECT_STREQ(b.get(), "\xC3\xA9t\xC3\xA9");
}

TEST(WideToMultiByte, UnmappableGivesDefaultCharacter) {
  TestMachine m;
  // U+0416 has no character in the test machine's ANSI code page, so it becomes "?".
  EXPECT_EQ(WideToMultiByte(L"x\u0416y", CP_ACP), "x?y");
  EXPECT_EQ(WideToMultiByte(L"x\u0416y", CP_UTF8), "x\xD0\x96y");
}

TEST(FileExistsNoRedirect, SeesTheReal64BitSystem32) {
  TestMachine m;
  m.WriteFile(L"C:\\Windows\\System32\\only64.dll", "x");
  // Without the switch, System32 is redirected to SysWOW64, so the file is not seen.
  EXPECT_FALSE(PathFileExistsW(L"C:\\Windows\\System32\\only64.dll"));  // the 32-bit view
  EXPECT_TRUE(FileExistsNoRedirect(L"C:\\Windows\\System32\\only64.dll"));
  EXPECT_TRUE(Wow64RedirectionOnForThisThread());  // restored afterwards
  m.SetIni("Hooks", "FailWow64Disable", "1");
  // When switching off is made to fail, the helper reports false instead of looking through the
  // redirected view.
  EXPECT_FALSE(FileExistsNoRedirect(L"C:\\Windows\\System32\\only64.dll"));
}

TEST(FileExistsNoRedirect, PlainTestOn32BitWindows) {
  // On 32-bit Windows the process is not WOW64, so the failing hook is never reached.
  TestMachine m("[Windows]\nIs64Bit=0\n[Hooks]\nFailWow64Disable=1\n");
  m.WriteFile(L"C:\\Windows\\System32\\k.dll", "x");
  EXPECT_TRUE(FileExistsNoRedirect(L"C:\\Windows\\System32\\k.dll"));
}

TEST(CopyFileNoRedirect, CreatesFolderOverwritesAndWritesTheRealSystem32) {
  TestMachine m;
  m.WriteFile(L"C:\\src\\a.dll", "v2");
  m.WriteFile(L"C:\\Windows\\System32\\a.dll", "v1");
  EXPECT_TRUE(CopyFileNoRedirect(L"C:\\src\\a.dll", L"C:\\Windows\\System32\\a.dll", false));
  EXPECT_EQ(m.ReadFile(L"C:\\Windows\\System32\\a.dll"), "v2");
  // Nothing landed in the redirected folder.
  EXPECT_FALSE(std::filesystem::exists(m.Host(L"C:\\Windows\\SysWOW64\\a.dll")));
  EXPECT_TRUE(CopyFileNoRedirect(L"C:\\src\\a.dll", L"C:\\new\\deep\\folder\\a.dll", false));
  EXPECT_EQ(m.ReadFile(L"C:\\new\\deep\\folder\\a.dll"), "v2");
  EXPECT_TRUE(std::filesystem::exists(m.Host(L"C:\\src\\a.dll")));
}

TEST(CopyFileNoRedirect, DeleteSourceOnlyAfterASuccessfulCopy) {
  TestMachine m;
  m.WriteFile(L"C:\\src\\a.dll", "data");
  m.WriteFile(L"C:\\ro\\a.dll", "old");
  // A read-only target makes CopyFileW fail.
  ASSERT_TRUE(SetFileAttributesW(L"C:\\ro\\a.dll", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(CopyFileNoRedirect(L"C:\\src\\a.dll", L"C:\\ro\\a.dll", true));
  EXPECT_EQ(m.ReadFile(L"C:\\src\\a.dll"), "data");  // the failed copy kept its source
  EXPECT_TRUE(CopyFileNoRedirect(L"C:\\src\\a.dll", L"C:\\ok\\a.dll", true));
  EXPECT_FALSE(std::filesystem::exists(m.Host(L"C:\\src\\a.dll")));
}

TEST(CopyFileNoRedirect, FailsWhenRedirectionCannotBeSwitchedOff) {
  TestMachine m("[Hooks]\nFailWow64Disable=1\n");
  m.WriteFile(L"C:\\src\\a.dll", "data");
  EXPECT_FALSE(CopyFileNoRedirect(L"C:\\src\\a.dll", L"C:\\dst\\a.dll", false));
  // Not even the folder is created when redirection cannot be switched off.
  EXPECT_FALSE(std::filesystem::exists(m.Host(L"C:\\dst")));
}

TEST(GetFileSize64, SizesAndFailures) {
  TestMachine m;
  m.WriteFile(L"C:\\f.bin", std::string(12345, 'x'));
  EXPECT_EQ(GetFileSize64(L"C:\\f.bin", true), 12345u);
  // The name's case does not matter on the test machine.
  EXPECT_EQ(GetFileSize64(L"C:\\F.BIN", false), 12345u);
  EXPECT_EQ(GetFileSize64(L"C:\\missing.bin", true), 0u);
  HANDLE held = CreateFileW(L"C:\\f.bin", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, 0);
  EXPECT_EQ(GetFileSize64(L"C:\\f.bin", false), 0u);  // needs exclusive access
  CloseHandle(held);
}

TEST(FormatTimeText, LocalTimeAndTimesBefore1970) {
  // With UTC as the zone, local time is the UTC reading of the timestamp.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(FormatTimeText(1714571107, L"%Y-%m-%d %H:%M:%S"), L"2024-05-01 13:45:07");
  EXPECT_EQ(FormatTimeText(0, L"%Y"), L"1970");
  EXPECT_EQ(FormatTimeText(-1, L"%Y-%m-%d %H:%M:%S"), L"");
  EXPECT_EQ(FormatTimeText(1714571107, std::wstring(300, L'x')), L"");  // longer than 259
}

}  // namespace

namespace {

void MakeLnk(const testsupport::TestMachine& m, const std::wstring& where, const std::string& target) {
  // Builds the .lnk on the host through a Python script; the test fails at once when the script
  // exits with a non-zero code.
  std::string cmd = "/usr/bin/python3 '" + (testsupport::SourceDir() / "tests/fixtures/make_lnk.py").string() + "' '" +
                    m.Host(where).string() + "' '" + target + "'";
  ASSERT_EQ(testsupport::RunCommand(cmd), 0);
}

TEST(ResolveShortcutTarget, SwapsProgramFoldersOn64BitWindows) {
  testsupport::TestMachine m;
  m.WriteFile(L"C:\\Program Files (x86)\\Tool\\tool.exe", "MZ");
  m.WriteFile(L"C:\\Program Files\\Other\\other.exe", "MZ");
  MakeLnk(m, L"C:\\users\\user\\Desktop\\tool.lnk", "C:\\Program Files\\Tool\\tool.exe");
  MakeLnk(m, L"C:\\users\\user\\Desktop\\other.lnk", "C:\\Program Files (x86)\\Other\\other.exe");
  MakeLnk(m, L"C:\\users\\user\\Desktop\\gone.lnk", "C:\\Program Files\\Gone\\gone.exe");
  EXPECT_EQ(ResolveShortcutTarget(L"C:\\users\\user\\Desktop\\tool.lnk"), L"C:\\Program Files (x86)\\Tool\\tool.exe");
  EXPECT_EQ(ResolveShortcutTarget(L"C:\\users\\user\\Desktop\\other.lnk"), L"C:\\Program Files\\Other\\other.exe");
  // Neither exists: the shortcut's own target comes back.
  EXPECT_EQ(ResolveShortcutTarget(L"C:\\users\\user\\Desktop\\gone.lnk"), L"C:\\Program Files\\Gone\\gone.exe");
  // none.lnk was never made, so there is no shortcut to read.
  EXPECT_EQ(ResolveShortcutTarget(L"C:\\users\\user\\Desktop\\none.lnk"), L"");
}

TEST(ResolveShortcutTarget, NoSwapOn32BitWindows) {
  testsupport::TestMachine m("[Windows]\nIs64Bit=0\n");
  m.WriteFile(L"C:\\Program Files (x86)\\Tool\\tool.exe", "MZ");
  MakeLnk(m, L"C:\\tool.lnk", "C:\\Program Files\\Tool\\tool.exe");
  // On 32-bit Windows no folder swap is tried, even though only the (x86) file exists.
  EXPECT_EQ(ResolveShortcutTarget(L"C:\\tool.lnk"), L"C:\\Program Files\\Tool\\tool.exe");
}

}  // namespace
