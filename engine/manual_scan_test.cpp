/*
 * Checks which placements of a DLL make IsImportMissing treat an import as present for a program
 * in kProgramFolder under kWindows. Each case uses a fresh TestMachine and writes at most one
 * file, then asks for one name. The cases cover the program's own folder, System32 against
 * SysWOW64 for 64-bit and 32-bit programs, WinSxS and its component folders, a machine set up as
 * 32-bit Windows, and names that carry path parts.
 */
#include "engine/manual_scan.h"

#include <gtest/gtest.h>

#include <string>

#include "services/test_machine.h"

namespace {

const std::wstring kProgramFolder = L"C:\\Apps\\Tool\\";
const std::wstring kWindows = L"C:\\Windows";

TEST(ManualScanPlacement, WhereAnImportCountsAsPresent) {
  const struct {
    const char* what;
    const wchar_t* file;  // where the DLL lies (none when null)
    bool exe_64bit;
    bool missing;
  } cases[] = {
      {"beside the program", L"C:\\Apps\\Tool\\x.dll", false, false},
      {"64-bit program, real System32", L"C:\\Windows\\System32\\x.dll", true, false},
      {"64-bit program, only SysWOW64", L"C:\\Windows\\SysWOW64\\x.dll", true, true},
      {"32-bit program, only System32", L"C:\\Windows\\System32\\x.dll", false, true},
      {"32-bit program, SysWOW64", L"C:\\Windows\\SysWOW64\\x.dll", false, false},
      {"directly in WinSxS", L"C:\\Windows\\WinSxS\\x.dll", false, false},
      {"only in a component folder of WinSxS", L"C:\\Windows\\WinSxS\\x86_comp_1.0\\x.dll", true, true},
      {"nowhere", nullptr, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TestMachine machine;  // 64-bit Windows, WOW64 process
    if (c.file) machine.WriteFile(c.file, "MZ");
    // The name is passed in capitals while the file is written in lower case, so every case also
    // expects the look-up to ignore case.
    EXPECT_EQ(c.missing, IsImportMissing(L"X.DLL", kProgramFolder, kWindows, c.exe_64bit, true));
  }
}

TEST(ManualScanPlacement, ThirtyTwoBitWindowsUsesSystem32) {
  testsupport::TestMachine machine("[Windows]\nIs64Bit=0\n[Process]\nWow64=0\n");
  machine.WriteFile(L"C:\\Windows\\System32\\x.dll", "MZ");
  EXPECT_FALSE(IsImportMissing(L"x.dll", kProgramFolder, kWindows, false, false));
  // No exemption is expected for an api-ms-win name: with no file behind it, it is reported
  // missing like any other name.
  EXPECT_TRUE(IsImportMissing(L"api-ms-win-core-x-l1-1-0.dll", kProgramFolder, kWindows, false, false));
}

TEST(ManualScanPlacement, NamesThatAreNotBareAreNeverLookedUp) {
  testsupport::TestMachine machine;
  machine.WriteFile(L"C:\\Windows\\x.dll", "MZ");
  machine.WriteFile(L"C:\\Apps\\Tool\\sub\\y.dll", "MZ");
  // Found through the climb or the sub-folder, they would count as present; they are skipped
  // instead, and never reported missing either.
  for (const wchar_t* name : {L"..\\..\\Windows\\x.dll", L"sub\\y.dll", L"C:\\Windows\\x.dll", L""}) {
    // The empty name is among these. Like the other three, it must give false, not missing.
    EXPECT_FALSE(IsImportMissing(name, kProgramFolder, kWindows, true, true));
  }
}

}  // namespace
