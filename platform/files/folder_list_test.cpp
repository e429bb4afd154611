/*
 * Checks ListFolder against the FindFirstFileW and FindNextFileW pair on one prepared folder.
 * ByFind and ByList turn each route's result into the same Listed record, so the first test can
 * compare the ok flag, the last error, the names and their order case by case. ListFolder's file
 * entries are expected with attributes 0. The fixture builds files, marked folders and links
 * before each test. The second test spells out the expected listing and the error for a missing
 * folder.
 */
#include "platform/files/folder_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "platform/files/win_file.h"
#include "services/test_machine.h"

namespace {

using testsupport::TestMachine;

// One listing in a form both routes fill: ok, the last error when ok is false, else name and
// attribute pairs in the order returned.
struct Listed {
  bool ok = false;
  DWORD error = 0;
  std::vector<std::pair<std::wstring, DWORD>> items;  // name, attributes
};

// Collects names with their full attributes until FindNextFileW returns FALSE; the handle is
// closed only when FindFirstFileW gave one.
Listed ByFind(const std::wstring& folder, const std::wstring& mask) {
  Listed out;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(folder + L"\\" + mask, &fd);
  out.ok = h != INVALID_HANDLE_VALUE;
  if (!out.ok) {
    out.error = GetLastError();
    return out;
  }
  do {
    out.items.emplace_back(fd.cFileName, fd.dwFileAttributes);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return out;
}

Listed ByList(const std::wstring& folder, const std::wstring& mask) {
  Listed out;
  // Starting from a "stale" entry means output that is not cleared would appear as an extra item
  // and fail the size comparison.
  std::vector<platform::FolderEntry> entries{{L"stale", 0}};
  out.ok = platform::ListFolder(folder, mask, &entries);
  if (!out.ok) out.error = GetLastError();
  for (const auto& e : entries) out.items.emplace_back(e.name, e.attributes);
  return out;
}

// A folder of files, plain, read-only and marked folders, and links, some names differing from
// their upper-cased order only in case.
class FolderListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const wchar_t* f : {L"b.DLL", L"A.dll", L"c.txt", L"noext", L"Über.dll", L"a_low.dll"})
      machine_.WriteFile(std::wstring(L"C:\\Ünïcode Dir\\") + f, "x");
    machine_.WriteFile(L"C:\\Ünïcode Dir\\sub\\inner.dll", "x");
    // Made 0555 at the end of SetUp, so it lists with FILE_ATTRIBUTE_READONLY.
    SHCreateDirectoryExW(L"C:\\Ünïcode Dir\\Zlocked");
    SHCreateDirectoryExW(L"C:\\Ünïcode Dir\\marked");
    ASSERT_TRUE(SetFileAttributesW(L"C:\\Ünïcode Dir\\marked",
                                   FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
    machine_.WriteFile(L"C:\\Ünïcode Dir\\ro.dll", "x");
    ASSERT_TRUE(SetFileAttributesW(L"C:\\Ünïcode Dir\\ro.dll", FILE_ATTRIBUTE_READONLY));
    const auto dir = machine_.Host(L"C:\\Ünïcode Dir");
    // Links are stat'd through to their targets: linkdir lists as a folder, linkfile.txt as a
    // file, and dangling, whose stat fails, is left out of every listing.
    std::filesystem::create_directory_symlink(dir / "sub", dir / "linkdir");
    std::filesystem::create_symlink(dir / "c.txt", dir / "linkfile.txt");
    std::filesystem::create_symlink(dir / "gone", dir / "dangling");
    ::chmod((dir / "Zlocked").c_str(), 0555);
  }
  // Gives Zlocked its write permission back.
  void TearDown() override { ::chmod(machine_.Host(L"C:\\Ünïcode Dir\\Zlocked").c_str(), 0755); }

  TestMachine machine_;
};

// Besides masks, the cases cover failures StartFolderQuery decides: an empty mask, a file used as
// the folder, a wildcard in the folder, a missing folder, and "C:", which becomes "C:\" and lists
// no "." or "..".
TEST_F(FolderListTest, ListsWhatFindFirstFileListsInTheSameOrder) {
  const std::wstring dir = L"C:\\ÜNÏCODE DIR";
  struct Case {
    std::wstring folder, mask;
  } cases[] = {
      {dir, L"*"},         {dir, L"*.*"},      {dir, L"*.dll"},         {dir, L"?.DLL"},
      {dir, L"*."},        {dir, L"ü*"},       {dir, L"SUB"},           {dir, L"a.dll"},
      {dir, L"missing"},   {dir, L"*.exe"},    {dir, L""},              {dir + L"\\sub", L"*"},
      {L"C:", L"*"},       {L"C:\\nowhere", L"*"}, {dir + L"\\c.txt", L"*"}, {dir + L"\\*", L"*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "folder " << testing::PrintToString(c.folder) << " mask "
                                    << testing::PrintToString(c.mask));
    const Listed find = ByFind(c.folder, c.mask), list = ByList(c.folder, c.mask);
    ASSERT_EQ(list.ok, find.ok);
    EXPECT_EQ(list.error, find.error);
    ASSERT_EQ(list.items.size(), find.items.size());
    for (std::size_t i = 0; i < find.items.size(); ++i) {
      EXPECT_EQ(list.items[i].first, find.items[i].first);
      // A folder's attributes are the same; a file's are not read.
      const DWORD a = find.items[i].second;
      // ListFolder reads bits only for folders, so a file's FindFirstFileW attributes are expected
      // as 0.
      EXPECT_EQ(list.items[i].second, (a & FILE_ATTRIBUTE_DIRECTORY) ? a : 0u) << i;
    }
  }
}

TEST_F(FolderListTest, NamesFolderKindsAndOrderOfAFolder) {
  std::vector<platform::FolderEntry> entries;
  ASSERT_TRUE(platform::ListFolder(L"C:\\ÜNÏCODE DIR", L"*.*", &entries));
  std::vector<std::pair<std::wstring, DWORD>> got;
  for (const auto& e : entries) got.emplace_back(e.name, e.attributes);
  const DWORD dir = FILE_ATTRIBUTE_DIRECTORY;
  // The order is by upper-cased name: "A.DLL" comes before "A_LOW.DLL" because '.' sorts below
  // '_', and "ÜBER.DLL" comes after "ZLOCKED" because 'Ü' sorts above 'Z'.
  const std::vector<std::pair<std::wstring, DWORD>> want{
      {L".", dir}, {L"..", dir}, {L"A.dll", 0}, {L"a_low.dll", 0}, {L"b.DLL", 0}, {L"c.txt", 0},
      {L"linkdir", dir}, {L"linkfile.txt", 0}, {L"marked", dir | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED},
      {L"noext", 0}, {L"ro.dll", 0}, {L"sub", dir}, {L"Zlocked", dir | FILE_ATTRIBUTE_READONLY},
      {L"Über.dll", 0}};
  EXPECT_EQ(got, want);

  // The vector still holds the first listing, so the empty check shows that a failed call clears
  // it.
  ASSERT_FALSE(platform::ListFolder(L"C:\\ÜNÏCODE DIR\\nowhere", L"*", &entries));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(entries.empty());
}

}  // namespace
