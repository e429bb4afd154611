/*
 * Tests path mapping against a TestMachine, which supplies the machine root for each test. The
 * tests cover both separators, "." and "..", refusal of paths that are not absolute drive paths,
 * and matching that ignores case. They also check that cached listings pick up new files, that
 * UnmapPath works, and the WOW64 redirection table. Redirection can be disabled per thread, and
 * INI hooks can make Disable and Revert fail.
 */
#include "platform/path_map.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/machine.h"
#include "platform/win_file.h"
#include "tests/support/test_machine.h"

namespace {

using testsupport::TestMachine;

TEST(PathMap, MapsDriveAndBothSeparators) {
  TestMachine m;
  EXPECT_EQ(platform::MapPathRedirect(L"C:\\Program Files/foo\\bar.txt", false),
            m.root() / "drive_c" / "Program Files" / "foo" / "bar.txt");
  // "." is dropped and ".." removes "b", leaving a/c.
  EXPECT_EQ(platform::MapPathRedirect(L"c:\\a\\.\\b\\..\\c", false), m.root() / "drive_c" / "a" / "c");
  // ".." never climbs above the drive root.
  EXPECT_EQ(platform::MapPathRedirect(L"C:\\..\\..\\etc\\passwd", false), m.root() / "drive_c" / "etc" / "passwd");
}

TEST(PathMap, RefusesPathsThatAreNotAbsoluteDrivePaths) {
  TestMachine m;
  // Each path fails in turn: no colon, a UNC prefix, drive-relative, too short, and a non-letter
  // drive.
  for (const wchar_t* p : {L"relative\\x", L"\\\\server\\share\\x", L"C:x.dll", L"", L"1:\\x"})
    EXPECT_TRUE(platform::MapPathRedirect(p, false).empty()) << p;
}

TEST(PathMap, MatchesExistingComponentsWithoutRegardToCase) {
  TestMachine m;
  m.WriteFile(L"C:\\Windows\\System32\\Kernel32.DLL", "x");
  // The result takes the spelling on disk, not the program's spelling.
  EXPECT_EQ(platform::MapPathRedirect(L"C:\\WINDOWS\\system32\\kernel32.dll", false),
            m.root() / "drive_c" / "Windows" / "System32" / "Kernel32.DLL");
  // A name that does not exist keeps the program's spelling.
  EXPECT_EQ(platform::MapPathRedirect(L"C:\\windows\\NewDir\\File.Txt", false),
            m.root() / "drive_c" / "Windows" / "NewDir" / "File.Txt");
}

TEST(PathMap, ListingCacheSeesFilesCreatedLater) {
  TestMachine m;
  // This check caches a listing of Windows without the file; the later check must not answer from
  // that stale listing.
  EXPECT_FALSE(PathFileExistsW(L"C:\\Windows\\LATE.TXT"));
  m.WriteFile(L"C:\\Windows\\late.txt", "x");
  EXPECT_TRUE(PathFileExistsW(L"C:\\Windows\\LATE.TXT"));
}

TEST(PathMap, UnmapGivesTheWindowsPath) {
  TestMachine m;
  EXPECT_EQ(platform::UnmapPath(m.root() / "drive_c" / "Windows" / "x.dll"), L"C:\\Windows\\x.dll");
  // The drive folder alone maps to the drive root with its trailing backslash.
  EXPECT_EQ(platform::UnmapPath(m.root() / "drive_c"), L"C:\\");
  EXPECT_EQ(platform::UnmapPath("/etc/passwd"), L"");
}

struct RedirectCase {
  const wchar_t* path;
  bool wow64;
  bool redirect;
  const char* expect;  // relative to drive_c
};

TEST(PathMap, Wow64RedirectionTable) {
  // The rows cover the exempt folders, drivers\etc against other drivers files, Sysnative, and a
  // System32 outside Windows.
  const RedirectCase cases[] = {
      {L"C:\\Windows\\System32\\a.dll", true, true, "Windows/SysWOW64/a.dll"},
      {L"C:\\Windows\\System32\\a.dll", true, false, "Windows/System32/a.dll"},
      {L"C:\\Windows\\System32\\a.dll", false, true, "Windows/System32/a.dll"},
      {L"C:\\Windows\\system32", true, true, "Windows/SysWOW64"},
      {L"C:\\Windows\\Sysnative\\a.dll", true, true, "Windows/System32/a.dll"},
      {L"C:\\Windows\\System32\\drivers\\etc\\hosts", true, true, "Windows/System32/drivers/etc/hosts"},
      {L"C:\\Windows\\System32\\catroot\\x", true, true, "Windows/System32/catroot/x"},
      {L"C:\\Windows\\System32\\drivers\\x.sys", true, true, "Windows/SysWOW64/drivers/x.sys"},
      {L"C:\\Other\\System32\\a.dll", true, true, "Other/System32/a.dll"},
  };
  for (const auto& c : cases) {
    // An empty INI gives a WOW64 process; Wow64=0 turns that off.
    TestMachine m(c.wow64 ? "" : "[Process]\nWow64=0\n");
    EXPECT_EQ(platform::MapPathRedirect(c.path, c.redirect), m.root() / "drive_c" / c.expect)
        << "path " << testing::PrintToString(std::wstring(c.path)) << " wow64 " << c.wow64;
  }
}

TEST(PathMap, RedirectionIsPerThread) {
  TestMachine m;
  m.WriteFile(L"C:\\Windows\\System32\\only64.dll", "64");
  // Redirection is on by default, so the look-up goes to SysWOW64, where the file is absent.
  EXPECT_FALSE(PathFileExistsW(L"C:\\Windows\\System32\\only64.dll"));
  void* old = nullptr;
  ASSERT_TRUE(Wow64DisableWow64FsRedirection(&old));
  EXPECT_TRUE(PathFileExistsW(L"C:\\Windows\\System32\\only64.dll"));
  bool other_thread_sees = true;
  // The other thread still has redirection on and does not see the file.
  std::thread([&] { other_thread_sees = PathFileExistsW(L"C:\\Windows\\System32\\only64.dll"); }).join();
  EXPECT_FALSE(other_thread_sees);
  ASSERT_TRUE(Wow64RevertWow64FsRedirection(old));
  EXPECT_FALSE(PathFileExistsW(L"C:\\Windows\\System32\\only64.dll"));
}

TEST(PathMap, DisableAndRevertCanBeMadeToFail) {
  TestMachine m("[Hooks]\nFailWow64Disable=1\n");
  void* old = nullptr;
  EXPECT_FALSE(Wow64DisableWow64FsRedirection(&old));
  // A failed Disable leaves redirection on.
  EXPECT_TRUE(Wow64RedirectionOnForThisThread());
  m.SetIni("Hooks", "FailWow64Disable", "0");
  m.SetIni("Hooks", "FailWow64Revert", "1");
  ASSERT_TRUE(Wow64DisableWow64FsRedirection(&old));
  EXPECT_FALSE(Wow64RevertWow64FsRedirection(old));
  // A failed Revert leaves this thread unredirected.
  EXPECT_FALSE(Wow64RedirectionOnForThisThread());
}

TEST(PathMap, NotAWow64ProcessCannotDisable) {
  TestMachine m("[Process]\nWow64=0\n");
  void* old = nullptr;
  // A process that is not WOW64 has nothing to disable, so Disable fails.
  EXPECT_FALSE(Wow64DisableWow64FsRedirection(&old));
}

}  // namespace
