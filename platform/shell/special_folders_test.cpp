/*
 * Tests special folders, the temp path, the module path and the locale under three TestMachine
 * setups. These are the default WOW64 machine, a native machine with [Folders] overrides and
 * failure hooks, and the default program path.
 */
#include "platform/shell/special_folders.h"

#include <gtest/gtest.h>

#include "platform/files/win_file.h"
#include "platform/machine/machine.h"
#include "services/test_machine.h"

namespace {

// Folder turns the two-step look-up into a single string, with a marker showing which step failed.
std::wstring Folder(int csidl) {
  ItemIdList list;
  if (SHGetSpecialFolderLocation(nullptr, csidl, &list) != S_OK) return L"<fail>";
  std::wstring path;
  if (!SHGetPathFromIDListW(list.get(), &path)) return L"<no path>";
  return path;
}

TEST(SpecialFoldersTest, FoldersOfAWowProcess) {
  testsupport::TestMachine machine("[User]\nName=anna\nDefaultLCID=2052\n");
  EXPECT_EQ(Folder(CSIDL_APPDATA), L"C:\\Users\\anna\\AppData\\Roaming");
  EXPECT_EQ(Folder(CSIDL_WINDOWS), L"C:\\Windows");
  EXPECT_EQ(Folder(CSIDL_SYSTEM), L"C:\\Windows\\System32");
  EXPECT_EQ(Folder(CSIDL_PROGRAM_FILES), L"C:\\Program Files (x86)");
  EXPECT_EQ(Folder(0x7777), L"<fail>");
  // The AppData folder of the machine's user is really there.
  EXPECT_TRUE(PathFileExistsW(Folder(CSIDL_APPDATA)));
  std::wstring temp;
  // "C:\Users\anna\AppData\Local\Temp\" is 33 characters; with a 10-character buffer the call asks
  // for 34, the extra one for the zero.
  ASSERT_EQ(GetTempPathW(MAX_PATH, &temp), 33u);
  EXPECT_EQ(temp, L"C:\\Users\\anna\\AppData\\Local\\Temp\\");
  EXPECT_TRUE(PathFileExistsW(temp));
  EXPECT_EQ(GetTempPathW(10, &temp), 34u);  // too small: the size needed, nothing copied
  EXPECT_EQ(temp, L"");
  EXPECT_EQ(GetUserDefaultLCID(), 2052u);
}

TEST(SpecialFoldersTest, NativeProcessOverridesAndHooks) {
  testsupport::TestMachine machine(
      "[Process]\nWow64=0\n[Folders]\nWindows=D:\\WINDOWS\nTemp=D:\\TMP\n");
  EXPECT_EQ(Folder(CSIDL_PROGRAM_FILES), L"C:\\Program Files");
  EXPECT_EQ(Folder(CSIDL_WINDOWS), L"D:\\WINDOWS");
  std::wstring temp;
  // The Temp override "D:\TMP" comes back with a backslash added, 7 characters long.
  EXPECT_EQ(GetTempPathW(MAX_PATH, &temp), 7u);
  EXPECT_EQ(temp, L"D:\\TMP\\");
  // Once FailSpecialFolder is set, even a known folder fails.
  platform::SetHook(L"FailSpecialFolder", true);
  EXPECT_EQ(Folder(CSIDL_APPDATA), L"<fail>");
  platform::SetHook(L"FailTempPath", true);
  EXPECT_EQ(GetTempPathW(MAX_PATH, &temp), 0u);
}

TEST(SpecialFoldersTest, ModuleFileName) {
  testsupport::TestMachine machine;
  std::wstring path;
  EXPECT_EQ(GetModuleFileNameW(nullptr, &path), 44u);
  EXPECT_EQ(path, L"C:\\Program Files (x86)\\Ravendel\\Ravendel.exe");
  // A 10-character buffer gets the first 9 characters and ERROR_INSUFFICIENT_BUFFER, and the call
  // returns the buffer size.
  EXPECT_EQ(GetModuleFileNameW(nullptr, &path, 10), 10u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(path, L"C:\\Progra");
  int other = 0;
  // Any non-null module handle is refused with 0.
  EXPECT_EQ(GetModuleFileNameW(&other, &path), 0u);
}

}  // namespace
