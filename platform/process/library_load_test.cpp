/*
 * Tests library loading. Missing, non-PE and non-32-bit files fail with their errors and are not
 * recorded. Two spellings of one file share a handle and are recorded twice, and references count
 * down to unloading. The NtdllMissing hook makes ntdll fail to load.
 */
#include "platform/machine/machine.h"
#include "platform/process/library_load.h"

#include <gtest/gtest.h>

#include "services/code_signing.h"
#include "services/test_machine.h"

namespace {

using testsupport::TestMachine;

TEST(LibraryLoadTest, LibraryFilesAreCheckedAndRecordedNotRun) {
  TestMachine m;
  testsupport::TempDir dir;
  testsupport::BuildDll(dir.path() / "x64.dll", true);
  const std::string x64 = testsupport::ReadHostFile(dir.path() / "x64.dll");
  m.WriteFile(L"C:\\App\\patch.dll", testsupport::UnsignedDllBytes());
  m.WriteFile(L"C:\\App\\x64.dll", x64);
  m.WriteFile(L"C:\\App\\text.dll", "MZ but not much else");

  struct Case {
    const wchar_t* path;
    DWORD error;
  } cases[] = {
      {L"C:\\App\\missing.dll", ERROR_MOD_NOT_FOUND},
      {L"C:\\App\\text.dll", ERROR_BAD_EXE_FORMAT},
      {L"C:\\App\\x64.dll", ERROR_BAD_EXE_FORMAT},  // the program is a 32-bit process
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadLibraryW(c.path), nullptr) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  // Failed loads leave the record empty.
  EXPECT_TRUE(platform::LoadedLibraryPaths().empty());

  HMODULE patch = LoadLibraryW(L"C:\\app\\PATCH.dll");
  ASSERT_NE(patch, nullptr);
  // Another spelling of the same file returns the same handle.
  EXPECT_EQ(LoadLibraryW(L"C:\\App\\patch.dll"), patch);
  EXPECT_EQ(GetProcAddress(patch, "DllMain"), nullptr);  // nothing of the file is reachable
  EXPECT_EQ(platform::LoadedLibraryPaths(),
            (std::vector<std::wstring>{L"C:\\app\\PATCH.dll", L"C:\\App\\patch.dll"}));
  EXPECT_TRUE(FreeLibrary(patch));
  // Two loads made two references, so one free leaves the module loaded.
  EXPECT_TRUE(platform::IsModuleLoaded(patch));
  EXPECT_TRUE(FreeLibrary(patch));
  EXPECT_FALSE(platform::IsModuleLoaded(patch));
  // After the last free the handle is unknown.
  EXPECT_FALSE(FreeLibrary(patch));
}

TEST(LibraryLoadTest, NtdllCanBeMadeToFail) {
  TestMachine m;
  platform::SetHook(L"NtdllMissing", true);
  EXPECT_EQ(LoadLibraryW(L"ntdll.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  platform::SetHook(L"NtdllMissing", false);
  // The bare name without ".dll" also names ntdll.
  HMODULE ntdll = LoadLibraryW(L"ntdll");
  ASSERT_NE(ntdll, nullptr);
  FreeLibrary(ntdll);
}

}  // namespace
