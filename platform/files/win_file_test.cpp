#include "platform/files/win_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "platform/machine/machine.h"
#include "platform/registry/ini_file.h"
#include "services/test_machine.h"
#include "tests/support/normal_user.h"
#include "tests/support/required_tool.h"

namespace {

using testsupport::TestMachine;

std::string ReadAll(const std::wstring& path) {
  HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  if (f == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out(1 << 16, '\0');
  DWORD read = 0;
  ReadFile(f, out.data(), static_cast<DWORD>(out.size()), &read);
  CloseHandle(f);
  out.resize(read);
  return out;
}

TEST(WinFile, CopyOverwritesOrRefusesAndReportsMissingPieces) {
  TestMachine m;
  m.WriteFile(L"C:\\src.txt", "new");
  m.WriteFile(L"C:\\dst.txt", "old");
  EXPECT_FALSE(CopyFileW(L"C:\\src.txt", L"C:\\dst.txt", TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(ReadAll(L"C:\\dst.txt"), "old");
  EXPECT_TRUE(CopyFileW(L"C:\\SRC.TXT", L"C:\\DST.TXT", FALSE));
  EXPECT_EQ(ReadAll(L"C:\\dst.txt"), "new");
  EXPECT_FALSE(CopyFileW(L"C:\\nope.txt", L"C:\\x.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(CopyFileW(L"C:\\src.txt", L"C:\\no\\such\\folder\\x.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(WinFile, MoveAndDelete) {
  TestMachine m;
  m.WriteFile(L"C:\\a.txt", "a");
  m.WriteFile(L"C:\\b.txt", "b");
  EXPECT_FALSE(MoveFileW(L"C:\\a.txt", L"C:\\b.txt"));
  EXPECT_TRUE(MoveFileExW(L"C:\\a.txt", L"C:\\b.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadAll(L"C:\\b.txt"), "a");
  EXPECT_FALSE(PathFileExistsW(L"C:\\a.txt"));
  EXPECT_TRUE(DeleteFileW(L"C:\\B.TXT"));
  EXPECT_FALSE(DeleteFileW(L"C:\\b.txt"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(WinFile, FolderCreationRecursiveAndSingle) {
  TestMachine m;
  EXPECT_EQ(SHCreateDirectoryExW(L"C:\\one\\two\\three"), static_cast<int>(ERROR_SUCCESS));
  EXPECT_TRUE(GetFileAttributesW(L"C:\\ONE\\TWO\\THREE") & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(SHCreateDirectoryExW(L"C:\\one\\two"), static_cast<int>(ERROR_ALREADY_EXISTS));
  // An existing part of the path in another case is reused, not duplicated.
  EXPECT_EQ(SHCreateDirectoryExW(L"C:\\ONE\\Two\\four"), static_cast<int>(ERROR_SUCCESS));
  EXPECT_TRUE(std::filesystem::is_directory(m.root() / "drive_c" / "one" / "two" / "four"));
  EXPECT_FALSE(CreateDirectoryW(L"C:\\x\\y"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(CreateDirectoryW(L"C:\\x"));
  EXPECT_FALSE(CreateDirectoryW(L"C:\\X"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(RemoveDirectoryW(L"C:\\x"));
}

TEST(WinFile, EnumerationListsDotEntriesFirstAndMatchesMasks) {
  TestMachine m;
  m.WriteFile(L"C:\\d\\A.dll", "1");
  m.WriteFile(L"C:\\d\\b.DLL", "22");
  m.WriteFile(L"C:\\d\\c.txt", "333");
  SHCreateDirectoryExW(L"C:\\d\\sub");
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(L"C:\\D\\*", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<std::wstring> names{fd.cFileName};
  while (FindNextFileW(h, &fd)) names.push_back(fd.cFileName);
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names[0], L".");
  EXPECT_EQ(names[1], L"..");
  EXPECT_EQ(std::set<std::wstring>(names.begin() + 2, names.end()),
            (std::set<std::wstring>{L"A.dll", L"b.DLL", L"c.txt", L"sub"}));

  h = FindFirstFileW(L"C:\\d\\*.dll", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::set<std::wstring> dlls{fd.cFileName};
  std::uint64_t sizes = fd.nFileSizeLow;
  while (FindNextFileW(h, &fd)) {
    dlls.insert(fd.cFileName);
    sizes += fd.nFileSizeLow;
  }
  FindClose(h);
  EXPECT_EQ(dlls, (std::set<std::wstring>{L"A.dll", L"b.DLL"}));
  EXPECT_EQ(sizes, 3u);

  EXPECT_EQ(FindFirstFileW(L"C:\\d\\*.exe", &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileW(L"C:\\nowhere\\*", &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // A stale handle is refused, not followed.
  EXPECT_FALSE(FindNextFileW(h, &fd));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(WinFile, MasksMatchEveryLetterWithoutRegardToCase) {
  TestMachine m;
  m.WriteFile(L"C:\\d\\Über.dll", "1");
  m.WriteFile(L"C:\\d\\straße.dll", "1");
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(L"C:\\d\\ü*.DLL", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fd.cFileName, L"Über.dll");
  EXPECT_FALSE(FindNextFileW(h, &fd));
  FindClose(h);
  EXPECT_EQ(FindFirstFileW(L"C:\\d\\STRASS?.dll", &fd), INVALID_HANDLE_VALUE);  // "ß" is no "SS"
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(WinFile, AttributeOverlayKeepsWindowsOnlyBits) {
  TestMachine m;
  SHCreateDirectoryExW(L"C:\\Windows\\WinSxS\\x86_foo");
  EXPECT_EQ(GetFileAttributesW(L"C:\\Windows\\WinSxS\\x86_foo"), FILE_ATTRIBUTE_DIRECTORY);
  ASSERT_TRUE(SetFileAttributesW(L"C:\\Windows\\WinSxS\\X86_FOO",
                                 FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_HIDDEN));
  platform::ReloadMachine();  // the overlay is stored in the machine, not only in memory
  EXPECT_EQ(GetFileAttributesW(L"C:\\Windows\\WinSxS\\x86_foo"),
            FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_HIDDEN);
  m.WriteFile(L"C:\\f.txt", "x");
  ASSERT_TRUE(SetFileAttributesW(L"C:\\f.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(L"C:\\f.txt"), FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(DeleteFileW(L"C:\\f.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(SetFileAttributesW(L"C:\\f.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(L"C:\\f.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesW(L"C:\\missing"), INVALID_FILE_ATTRIBUTES);
}

TEST(WinFile, ProcessesOfOneMachineKeepEachOthersMarks) {
  // Two copies of the program on one machine (a restart, "/uninstall") mark files each; a change
  // of one writes the marks the other has changed meanwhile as the other left them.
  TestMachine m;
  for (const wchar_t* file : {L"C:\\a.txt", L"C:\\c.txt", L"C:\\d.txt"}) m.WriteFile(file, "x");
  ASSERT_TRUE(CreateDirectoryW(L"C:\\b"));
  ASSERT_TRUE(SetFileAttributesW(L"C:\\a.txt", FILE_ATTRIBUTE_HIDDEN));  // this process has read the marks
  ASSERT_TRUE(SetFileAttributesW(L"C:\\d.txt", FILE_ATTRIBUTE_HIDDEN));
  const pid_t other = ::fork();
  if (other == 0) {
    _exit(SetFileAttributesW(L"C:\\b", FILE_ATTRIBUTE_READONLY) && DeleteFileW(L"C:\\d.txt") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(SetFileAttributesW(L"C:\\c.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  platform::ReloadMachine();
  EXPECT_EQ(GetFileAttributesW(L"C:\\a.txt"), FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(GetFileAttributesW(L"C:\\b"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(RemoveDirectoryW(L"C:\\b"));
  EXPECT_EQ(GetFileAttributesW(L"C:\\c.txt"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  // The file the other deleted comes back without the mark it had.
  m.WriteFile(L"C:\\d.txt", "x");
  EXPECT_EQ(GetFileAttributesW(L"C:\\d.txt"), FILE_ATTRIBUTE_ARCHIVE);
}

TEST(WinFile, AFolderMarkedReadOnlyGuardsOnlyItself) {
  // Windows marks customised folders read-only; the mark keeps no file in them from being saved.
  TestMachine m;
  const std::wstring folder = L"C:\\users\\user\\AppData\\Roaming\\Quenlix";
  m.WriteFile(folder + L"\\Config.ini", "[Setting]\r\nAutoScan=1\r\n");
  m.WriteFile(folder + L"\\x.dll", "old");
  m.WriteFile(L"C:\\cache\\x.dll", "new");
  ASSERT_TRUE(CreateDirectoryW(folder + L"\\marked"));
  ASSERT_TRUE(testsupport::GiveToNormalUser(m.root()));
  ASSERT_TRUE(SetFileAttributesW(folder, FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributesW(folder + L"\\marked", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  platform::ReloadMachine();  // the marks are kept in the machine
  EXPECT_EQ(GetFileAttributesW(folder), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);

  std::string impossible;
  const std::string done = testsupport::AsNormalUser(
      [&] {
        std::string out;
        auto note = [&out](const char* what, BOOL ok) {
          out += std::string(what) + (ok ? " ok" : " error " + std::to_string(GetLastError())) + "\n";
        };
        note("settings", WritePrivateProfileStringW(L"Setting", L"AutoScan", L"0", folder + L"\\Config.ini"));
        note("new settings file", WritePrivateProfileStringW(L"S", L"k", L"v", folder + L"\\New.ini"));
        note("repair copy", CopyFileW(L"C:\\cache\\x.dll", folder + L"\\x.dll", FALSE));
        note("new copy", CopyFileW(L"C:\\cache\\x.dll", folder + L"\\y.dll", FALSE));
        note("rename", MoveFileW(folder + L"\\y.dll", folder + L"\\z.dll"));
        note("delete", DeleteFileW(folder + L"\\z.dll"));
        note("new folder", CreateDirectoryW(folder + L"\\sub"));
        note("marked folder removed", RemoveDirectoryW(folder + L"\\marked"));
        return out;
      },
      &impossible);
  REQUIRE_TOOL(impossible.empty(), impossible);
  EXPECT_EQ(done,
            "settings ok\nnew settings file ok\nrepair copy ok\nnew copy ok\nrename ok\ndelete ok\nnew folder ok\n"
            "marked folder removed error 5\n");
  EXPECT_EQ(GetPrivateProfileIntW(L"Setting", L"AutoScan", 1, folder + L"\\Config.ini"), 0u);
  EXPECT_EQ(m.ReadFile(folder + L"\\x.dll"), "new");
  EXPECT_EQ(GetFileAttributesW(folder), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);

  // Without its mark the folder goes.
  ASSERT_TRUE(SetFileAttributesW(folder + L"\\marked", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(folder + L"\\marked"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(RemoveDirectoryW(folder + L"\\marked"));
}

TEST(WinFile, ShareModesAreEnforcedBetweenHandles) {
  TestMachine m;
  HANDLE held = CreateFileW(L"C:\\log.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, 0);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileW(L"C:\\LOG.TXT", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(DeleteFileW(L"C:\\log.txt"));
  CloseHandle(held);

  HANDLE r1 = CreateFileW(L"C:\\log.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  HANDLE r2 = CreateFileW(L"C:\\log.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  EXPECT_NE(r1, INVALID_HANDLE_VALUE);
  EXPECT_NE(r2, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileW(L"C:\\log.txt", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
  CloseHandle(r1);
  CloseHandle(r2);
  EXPECT_FALSE(CloseHandle(r2));
}

TEST(WinFile, HandlesReadWriteSeekAndSize) {
  TestMachine m;
  HANDLE f = CreateFileW(L"C:\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, 0);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(f, "hello world", 11, &n));
  EXPECT_EQ(n, 11u);
  EXPECT_EQ(SetFilePointer(f, 6, nullptr, FILE_BEGIN), 6u);
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(f, buf, sizeof buf, &n));
  EXPECT_EQ(std::string(buf, n), "world");
  ASSERT_TRUE(ReadFile(f, buf, sizeof buf, &n));  // end of file: success with 0 bytes
  EXPECT_EQ(n, 0u);
  LONGLONG size = 0;
  ASSERT_TRUE(GetFileSizeEx(f, &size));
  EXPECT_EQ(size, 11);
  CloseHandle(f);
  EXPECT_EQ(CreateFileW(L"C:\\data.bin", GENERIC_WRITE, 0, CREATE_NEW, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  f = CreateFileW(L"C:\\data.bin", GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(f);
  EXPECT_EQ(std::filesystem::file_size(m.Host(L"C:\\data.bin")), 0u);
  for (DWORD creation : {CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS}) {
    EXPECT_EQ(CreateFileW(L"C:\\no\\dir\\x", GENERIC_WRITE, 0, creation, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND) << creation;
  }
  EXPECT_EQ(CreateFileW(L"C:\\missing.bin", GENERIC_READ, 0, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(WinFile, MapsAWholeFileReadOnly) {
  TestMachine m;
  m.WriteFile(L"C:\\m.bin", "MZ-mapped");
  HANDLE f = CreateFileW(L"C:\\m.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  HANDLE map = CreateFileMappingReadOnly(f);
  ASSERT_NE(map, nullptr);
  CloseHandle(f);
  std::uint64_t size = 0;
  const void* view = MapViewOfFileReadOnly(map, &size);
  CloseHandle(map);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(view), size), "MZ-mapped");
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_FALSE(UnmapViewOfFile(view));

  m.WriteFile(L"C:\\empty.bin", "");
  f = CreateFileW(L"C:\\empty.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  EXPECT_EQ(CreateFileMappingReadOnly(f), nullptr);
  CloseHandle(f);
}

TEST(WinFile, FileTimeConversion) {
  EXPECT_EQ(FileTimeToUnixSeconds(UnixSecondsToFileTime(1700000000)), 1700000000);
  FILETIME epoch = UnixSecondsToFileTime(0);
  EXPECT_EQ((static_cast<std::uint64_t>(epoch.dwHighDateTime) << 32) | epoch.dwLowDateTime, 116444736000000000ull);
}

}  // namespace
