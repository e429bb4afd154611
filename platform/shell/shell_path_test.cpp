/*
 * Table tests and spot tests of the shlwapi path helpers, checking each resulting text and return
 * value against the Windows result.
 */
#include "platform/shell/shell_path.h"

#include <gtest/gtest.h>

namespace {

TEST(ShellPathTest, RemoveFileSpec) {
  // Each case gives the input, the expected text and whether the call must report a change; "C:\"
  // and "" must report none.
  struct Case {
    std::wstring in, out;
    BOOL changed;
  } cases[] = {
      {L"C:\\Program Files (x86)\\Ravendel\\Ravendel.exe", L"C:\\Program Files (x86)\\Ravendel", TRUE},
      {L"C:\\Ravendel.exe", L"C:\\", TRUE},
      {L"C:\\", L"C:\\", FALSE},
      {L"Ravendel.exe", L"", TRUE},
      {L"", L"", FALSE},
      {L"\\file", L"\\", TRUE},
      {L"C:\\dir\\", L"C:\\dir", TRUE},
      {L"C:/a/b", L"C:/a", TRUE},
  };
  for (const auto& c : cases) {
    std::wstring p = c.in;
    // The message narrows the wide input to chars only so the failing case is named.
    EXPECT_EQ(PathRemoveFileSpecW(&p), c.changed) << std::string(c.in.begin(), c.in.end());
    EXPECT_EQ(p, c.out);
  }
}

TEST(ShellPathTest, FileNameExtensionAndBackslash) {
  EXPECT_EQ(PathFindFileNameW(L"C:\\a\\setup-12345.exe"), L"setup-12345.exe");
  EXPECT_EQ(PathFindFileNameW(L"setup.exe"), L"setup.exe");
  EXPECT_EQ(PathFindFileNameW(L"C:\\a\\dir\\"), L"dir\\");
  EXPECT_EQ(PathFindFileNameW(L"C:x.dll"), L"x.dll");
  EXPECT_EQ(PathFindFileNameW(L"C:\\skin\\skin_de.skin"), L"skin_de.skin");

  EXPECT_EQ(PathFindExtensionW(L"x.tar.gz"), L".gz");
  EXPECT_EQ(PathFindExtensionW(L"C:\\a.b\\file"), L"");
  EXPECT_EQ(PathFindExtensionW(L"name.with space"), L"");
  std::wstring p = L"C:\\dl\\setup-12.34.exe";
  PathRemoveExtensionW(&p);
  EXPECT_EQ(p, L"C:\\dl\\setup-12.34");
  p = L"noext";
  PathRemoveExtensionW(&p);
  EXPECT_EQ(p, L"noext");

  // "C:" gets its backslash; a second call finds it already there and still returns TRUE.
  p = L"C:";
  EXPECT_TRUE(PathAddBackslashW(&p));
  EXPECT_EQ(p, L"C:\\");
  EXPECT_TRUE(PathAddBackslashW(&p));
  EXPECT_EQ(p, L"C:\\");
  // 259 characters plus a backslash would leave no room for the zero within MAX_PATH, so the path
  // stays 259 long.
  p = std::wstring(259, L'a');
  EXPECT_FALSE(PathAddBackslashW(&p));
  EXPECT_EQ(p.size(), 259u);
}

}  // namespace
