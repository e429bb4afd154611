#include "platform/files/path_map.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/win_file.h"
#include "platform/machine/machine.h"
#include "services/test_machine.h"

namespace {

using testsupport::TestMachine;

TEST(PathMap, MapsDriveAndBothSeparators) {
  TestMachine m;
  EXPECT_EQ(platform::MapPathRedirect(L"C:\\Program Files/foo\\bar.txt", false),
            m.root() / "drive_c" / "Program Files" / "foo" / "bar.txt");
  // "." is dropped and ".." pops "b", so the components left are "a" and "c".
  EXPECT_EQ(platform::MapPathRedirect(L"c:\\a\\.\\b\\..\\c", false), m.root() / "drive_c" / "a" / "c");
  // ".." never climbs above the drive root.
  EXPECT_EQ(platform::MapPathRedirect(L"C:\\..\\..\\etc\\passwd", false), m.root() / "drive_c" / "etc" / "passwd");
}

TEST(PathMap, RefusesPathsThatAreNotAbsoluteDrivePaths) {
  TestMachine m;
  // Traced through Split: "relative\x" has no colon at index 1, the UNC path starts with a
  // backslash there, "C:x.dll" is drive-relative because its third character is no separator, ""
  // is shorter than two characters, and '1' is no letter.
  for (const wchar_t* p : {L"relative\\x", L"\\\\server\\share\\x", L"C:x.dll", L"", L"1:\\x"})
    EXPECT_TRUE(platform::MapPathRedirect(p, false).empty()) << p;
}

TEST(PathMap, MatchesExistingComponentsWithoutRegardToCase) {
  TestMachine m;
  // The file is written as "Kernel32.DLL", so the lower-case look-up below misses the
  // exact-spelling probe and needs the case-insensitive walk.
  m.WriteFile(L"C:\\Windows\\System32\\Kernel32.DLL", "x");
  EXPECT_EQ(platform::MapPathRedirect(L"C:\\WINDOWS\\system32\\kernel32.dll", false),
            m.root() / "drive_c" / "Windows" / "System32" / "Kernel32.DLL");
  // A name that does not exist keeps the program's spelling.
  EXPECT_EQ(platform::MapPathRedirect(L"C:\\windows\\NewDir\\File.Txt", false),
            m.root() / "drive_c" / "Windows" / "NewDir" / "File.Txt");
}

// Names made on disk directly (not through the mapping under test), relative to drive_c.
void MakeOnDisk(const TestMachine& m, const std::vector<std::string>& files) {
  for (const std::string& f : files) {
    // u8path keeps the UTF-8 names intact whatever the host's narrow encoding.
    std::filesystem::path p = m.root() / "drive_c" / std::filesystem::u8path(f);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  // Drops listings and remembered folders, so the look-ups that follow list these folders afresh.
  platform::ClearPathCache();
}

struct LookupCase {
  const wchar_t* path;
  const char* found;  // relative to drive_c; nullptr when the path must name no existing file
};

void ExpectLookups(const TestMachine& m, const std::vector<LookupCase>& cases) {
  for (const auto& c : cases) {
    const std::string shown = testing::PrintToString(std::wstring(c.path));
    EXPECT_EQ(PathFileExistsW(c.path) != FALSE, c.found != nullptr) << shown;
    // The mapped path is compared only for names found, because a missing name maps to the
    // program's own spelling.
    if (c.found) {
      EXPECT_EQ(platform::MapPathRedirect(c.path, false), m.root() / "drive_c" / std::filesystem::u8path(c.found)) << shown;
    }
  }
}

TEST(PathMap, EveryLetterMatchesWithoutRegardToCaseAsWindowsFoldsIt) {
  TestMachine m;
  MakeOnDisk(m, {"Ünïcode Dir/Ωμέγα σς.dll", "Пример/файл.TXT", "ÿ-folder/Ǆ.txt", "straße/a.txt", "dir-i/k.txt",
                 "Ⅻ ⓐ Ａ/x"});
  // In each found case both spellings must give the same folded key; the last five cases must give
  // different keys, so none of them finds a file.
  ExpectLookups(m, {
      {L"C:\\ÜNÏCODE DIR\\ΩΜΈΓΑ Σς.DLL", "Ünïcode Dir/Ωμέγα σς.dll"},
      {L"C:\\ünïcode dir\\ωμέγα σς.dll", "Ünïcode Dir/Ωμέγα σς.dll"},
      {L"C:\\ПРИМЕР\\ФАЙЛ.txt", "Пример/файл.TXT"},
      {L"C:\\Ÿ-FOLDER\\ǆ.TXT", "ÿ-folder/Ǆ.txt"},
      {L"C:\\STRAßE\\A.TXT", "straße/a.txt"},
      {L"C:\\ⅻ Ⓐ ａ\\X", "Ⅻ ⓐ Ａ/x"},
      // No fold changes a name's length or crosses into ASCII.
      {L"C:\\STRASSE\\A.TXT", nullptr},
      {L"C:\\DIR-ı\\k.txt", nullptr},
      {L"C:\\dir-i\\\u212A.txt", nullptr},  // Kelvin sign
      {L"C:\\ÿ-folder\\ǅ.txt", nullptr},     // variant forms keep their own case
      {L"C:\\ünïcode dir\\ωμέγα σΣ.dll", nullptr},
  });
  // A new component under a matched folder keeps the program's spelling.
  EXPECT_EQ(platform::MapPathRedirect(L"C:\\пример\\Новый.txt", false),
            m.root() / "drive_c" / std::filesystem::u8path("Пример/Новый.txt"));
}

// Every ASCII letter, each way round: a name on disk in one case is found through the other,
// in a name of ASCII only and in one that also holds a letter beyond ASCII (the two ways a name
// is folded).
TEST(PathMap, EachAsciiLetterIsFoundThroughTheOtherCase) {
  TestMachine m;
  struct Spelling {
    std::string disk;
    std::wstring asked;
  };
  std::vector<Spelling> names;
  for (char lower = 'a'; lower <= 'z'; ++lower) {
    const char upper = static_cast<char>(lower - 'a' + 'A');
    const wchar_t wlower = static_cast<wchar_t>(lower), wupper = static_cast<wchar_t>(upper);
    // Four spellings per letter, 104 in all; the two with U+00E9/U+00C9 make AppendFolded take the
    // wide ToUpper branch, the other two its ASCII branch.
    names.push_back({std::string("low/") + lower, std::wstring(L"C:\\LOW\\") + wupper});
    names.push_back({std::string("UP/") + upper, std::wstring(L"C:\\up\\") + wlower});
    names.push_back({std::string("low/\u00e9") + lower, std::wstring(L"C:\\LOW\\\u00c9") + wupper});
    names.push_back({std::string("UP/\u00c9") + upper, std::wstring(L"C:\\up\\\u00e9") + wlower});
  }
  std::vector<std::string> on_disk;
  std::vector<LookupCase> cases;
  for (const Spelling& n : names) {
    on_disk.push_back(n.disk);
    // The cases point into strings held by `names`, which is not changed after this loop and lives
    // to the end of the test, so the pointers stay valid.
    cases.push_back({n.asked.c_str(), n.disk.c_str()});
  }
  MakeOnDisk(m, on_disk);
  ExpectLookups(m, cases);
}

TEST(PathMap, TrailingDotsAndSpacesAreDroppedAsWin32DropsThem) {
  // Wow64=0 keeps PathFileExistsW, which follows the thread's redirection, looking in System32 as
  // MapPathRedirect does with redirection off.
  TestMachine m("[Process]\nWow64=0\n");
  MakeOnDisk(m, {"Windows/System32/kernel32.dll", "odd./x.txt", "space /x.txt"});
  ExpectLookups(m, {
      {L"C:\\Windows\\System32\\kernel32.dll.", "Windows/System32/kernel32.dll"},
      {L"C:\\Windows\\System32\\KERNEL32.DLL . .", "Windows/System32/kernel32.dll"},
      {L"C:\\Windows.\\System32\\kernel32.dll", "Windows/System32/kernel32.dll"},
      {L"C:\\Windows.\\System32.", "Windows/System32"},
      {L"C:/Windows/System32/kernel32.dll ", "Windows/System32/kernel32.dll"},
      // A folder loses one dot and no spaces.
      {L"C:\\Windows..\\System32\\kernel32.dll", nullptr},
      {L"C:\\Windows \\System32\\kernel32.dll", nullptr},
      {L"C:\\space \\x.txt", "space /x.txt"},
      // A name that really ends in a dot is reached only verbatim.
      {L"C:\\odd.\\x.txt", nullptr},
      {L"\\\\?\\C:\\odd.\\x.txt", "odd./x.txt"},
      // Verbatim paths are not normalised, but still ignore case.
      {L"\\\\?\\C:\\WINDOWS\\system32\\KERNEL32.DLL", "Windows/System32/kernel32.dll"},
      {L"\\\\?\\C:\\Windows\\System32\\kernel32.dll.", nullptr},
      {L"\\\\?\\C:\\Windows.\\System32\\kernel32.dll", nullptr},
  });
  // "." and ".." are resolved before anything is trimmed; a folder written "..." that trimming
  // would make "..", a step up, is refused as Windows refuses it.
  EXPECT_EQ(platform::MapPathRedirect(L"C:\\a\\...\\..\\b\\x", false), m.root() / "drive_c" / "a" / "b" / "x");
  // ".. " is not ".." when the dots are resolved, so it is kept; trimming it as the last component
  // leaves "", which names the folder "a".
  EXPECT_EQ(platform::MapPathRedirect(L"C:\\a\\.. ", false), m.root() / "drive_c" / "a");
  // "..." is a middle folder: it loses one trailing dot, becomes "..", and Split refuses it, so
  // the host path is empty.
  EXPECT_TRUE(platform::MapPathRedirect(L"C:\\a\\...\\x", false).empty());
  SetLastError(0);
  EXPECT_EQ(GetFileAttributesW(L"C:\\Windows\\...\\System32"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST(PathMap, VerbatimPathsRefuseWhatTheFileSystemWouldRefuse) {
  TestMachine m;
  MakeOnDisk(m, {"Windows/System32/kernel32.dll"});
  // Each of the four is refused by Split's verbatim rules: a '/' inside a component, a "..", a
  // ".", and an empty component from the doubled backslash.
  for (const wchar_t* p : {L"\\\\?\\C:\\Windows/System32\\kernel32.dll", L"\\\\?\\C:\\Windows\\..\\Windows\\x.dll",
                           L"\\\\?\\C:\\Windows\\.\\System32", L"\\\\?\\C:\\Windows\\\\System32"}) {
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(p), INVALID_FILE_ATTRIBUTES) << testing::PrintToString(std::wstring(p));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << testing::PrintToString(std::wstring(p));
    EXPECT_TRUE(platform::MapPathRedirect(p, false).empty());
  }
}

TEST(PathMap, DosDeviceNamesAreRefusedAndNeverBecomeFiles) {
  TestMachine m;
  MakeOnDisk(m, {"Dev/nul.txt", "Dev/Con/x.txt"});
  // Traced through IsDosDeviceName: "aux .h" loses its extension and then its trailing space,
  // "prn." loses its dot as the last component, and the rest match CON, NUL, COM1 or LPT9 after
  // their extensions go.
  for (const wchar_t* p : {L"C:\\Dev\\NUL", L"C:\\Dev\\nul.txt", L"C:\\Dev\\con.dll", L"C:\\Dev\\Com1.log", L"C:\\Dev\\LPT9",
                           L"C:\\Dev\\aux .h", L"C:\\Dev\\prn.", L"C:\\new\\CON"}) {
    const std::string shown = testing::PrintToString(std::wstring(p));
    SetLastError(0);
    EXPECT_FALSE(PathFileExistsW(p)) << shown;
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED) << shown;
    // The refusal comes from Split, before any host path exists, so neither create can make a file
    // or a folder.
    EXPECT_EQ(CreateFileW(p, GENERIC_WRITE, 0, CREATE_ALWAYS, 0), INVALID_HANDLE_VALUE) << shown;
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED) << shown;
    EXPECT_FALSE(CreateDirectoryW(p)) << shown;
  }
  // "C:\new\CON" was refused as a whole, so not even its folder was made.
  EXPECT_FALSE(std::filesystem::exists(m.root() / "drive_c" / "new"));
  // Only nul.txt and Con, the two made by MakeOnDisk, are in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m.root() / "drive_c" / "Dev"), {}), 2);
  // Only the last component names a device, and only these names do.
  ExpectLookups(m, {{L"C:\\Dev\\CON\\x.txt", "Dev/Con/x.txt"}, {L"\\\\?\\C:\\Dev\\NUL.TXT", "Dev/nul.txt"}});
  // None of these is a device: COM0 has a digit outside 1-9, and LPT10, console and "nul-x.txt"
  // all have a fifth base character that is no space.
  for (const wchar_t* p : {L"C:\\Dev\\COM0", L"C:\\Dev\\LPT10", L"C:\\Dev\\console", L"C:\\Dev\\nul-x.txt"}) {
    HANDLE h = CreateFileW(p, GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << testing::PrintToString(std::wstring(p));
    CloseHandle(h);
  }
}

// The first look-up lists C:\Windows without late.txt.
TEST(PathMap, ListingCacheSeesFilesCreatedLater) {
  TestMachine m;
  EXPECT_FALSE(PathFileExistsW(L"C:\\Windows\\LATE.TXT"));
  m.WriteFile(L"C:\\Windows\\late.txt", "x");
  // The next look-up must not answer from the listing the first one read.
  EXPECT_TRUE(PathFileExistsW(L"C:\\Windows\\LATE.TXT"));
}

TEST(PathMap, LookUpsThroughAFolderFoundBeforeFollowTheDisk) {
  TestMachine m;
  const std::filesystem::path drive = m.root() / "drive_c";
  MakeOnDisk(m, {"Windows/Fonts/a.dll"});
  auto look = [&](const wchar_t* path, const char* found) {
    const std::string shown = testing::PrintToString(std::wstring(path));
    EXPECT_EQ(PathFileExistsW(path) != FALSE, found != nullptr) << shown;
    if (found) { EXPECT_EQ(platform::MapPathRedirect(path, false), drive / found) << shown; }
  };
  // The changes below are made on disk directly, as another program would make them.
  look(L"C:\\WINDOWS\\FONTS\\A.DLL", "Windows/Fonts/a.dll");
  std::filesystem::remove(drive / "Windows/Fonts/a.dll");
  // The cached listing still names a.dll, but its stat fails, so Confirm gives up and the walk
  // finds nothing.
  look(L"C:\\WINDOWS\\FONTS\\A.DLL", nullptr);
  std::ofstream(drive / "Windows/Fonts/b.dll") << "x";
  // b.dll is absent from the cached listing, but the folder's changed modification time makes
  // Confirm give up and walk again.
  look(L"C:\\WINDOWS\\FONTS\\B.DLL", "Windows/Fonts/b.dll");
  // The remembered host folder no longer exists, and the new "fonts" has another inode, so the
  // cached way leads nowhere and the walk must find "fonts".
  std::filesystem::rename(drive / "Windows/Fonts", drive / "Windows/Fonts.old");
  std::filesystem::create_directories(drive / "Windows/fonts");
  // "d.dll" and "D.DLL" share a folded name, so the listing marks it shared and LookUpIn refuses
  // the short way for it.
  for (const char* name : {"c.dll", "d.dll", "D.DLL"}) std::ofstream(drive / "Windows/fonts" / name) << "x";
  look(L"C:\\WINDOWS\\FONTS\\B.DLL", nullptr);
  look(L"C:\\WINDOWS\\FONTS\\C.DLL", "Windows/fonts/c.dll");
  // Two names that differ only in case: the spelling written picks one.
  look(L"C:\\Windows\\fonts\\d.dll", "Windows/fonts/d.dll");
  look(L"C:\\Windows\\fonts\\D.DLL", "Windows/fonts/D.DLL");
}

TEST(PathMap, EveryNameOfALargeFolderIsFoundInAnyCase) {
  TestMachine m;
  const std::filesystem::path folder = m.root() / "drive_c" / "Big";
  std::filesystem::create_directories(folder);
  constexpr int kNames = 3000, kPairs = 40;
  // 3000 names make the NameTable grow many times from 16 slots, doubling whenever it would pass
  // half full, and rehash every entry each time.
  for (int i = 0; i < kNames; ++i) std::ofstream(folder / ("n" + std::to_string(i) + ".dll")) << "x";
  // Each of the 40 pairs shares one folded name, which Add marks shared.
  for (int i = 0; i < kPairs; ++i)
    for (const std::string& name : {"p" + std::to_string(i) + ".dll", "P" + std::to_string(i) + ".DLL"})
      std::ofstream(folder / name) << "x";
  platform::ClearPathCache();
  int wrong = 0;
  auto expect = [&](const std::wstring& path, const std::string& found) {
    const bool exists = PathFileExistsW(path) != FALSE;
    const auto mapped = platform::MapPathRedirect(path, false);
    if (exists != !found.empty() || (!found.empty() && mapped != folder / found)) {
      // At most five failures are reported, so a broken table does not flood the output.
      if (++wrong <= 5) ADD_FAILURE() << testing::PrintToString(path) << " -> " << mapped;
    }
  };
  for (int i = 0; i < kNames; ++i) {
    expect(L"C:\\BIG\\N" + std::to_wstring(i) + L".DLL", "n" + std::to_string(i) + ".dll");
    // Absent names test that Probe stops at an empty slot; the table is never more than half full,
    // so one always exists.
    expect(L"C:\\big\\m" + std::to_wstring(i) + L".dll", "");
  }
  // Names that differ only in case: the spelling written picks one.
  for (int i = 0; i < kPairs; ++i) {
    expect(L"C:\\Big\\p" + std::to_wstring(i) + L".dll", "p" + std::to_string(i) + ".dll");
    expect(L"C:\\Big\\P" + std::to_wstring(i) + L".DLL", "P" + std::to_string(i) + ".DLL");
  }
  EXPECT_EQ(wrong, 0);
}

TEST(PathMap, UnmapGivesTheWindowsPath) {
  TestMachine m;
  EXPECT_EQ(platform::UnmapPath(m.root() / "drive_c" / "Windows" / "x.dll"), L"C:\\Windows\\x.dll");
  // The bare drive folder gives "C:\" because UnmapPath appends a tail only past "drive_c/".
  EXPECT_EQ(platform::UnmapPath(m.root() / "drive_c"), L"C:\\");
  // A path outside the machine root maps back to nothing.
  EXPECT_EQ(platform::UnmapPath("/etc/passwd"), L"");
}

struct RedirectCase {
  const wchar_t* path;
  bool wow64;
  bool redirect;
  const char* expect;  // relative to drive_c
};

TEST(PathMap, Wow64RedirectionTable) {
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
    // Each case builds its own machine because WOW64 is a setting of the machine; the empty
    // configuration gives the WOW64 process these cases need.
    TestMachine m(c.wow64 ? "" : "[Process]\nWow64=0\n");
    // The target folders need not exist: a missing component keeps the spelling ApplyRedirection
    // wrote.
    EXPECT_EQ(platform::MapPathRedirect(c.path, c.redirect), m.root() / "drive_c" / c.expect)
        << "path " << testing::PrintToString(std::wstring(c.path)) << " wow64 " << c.wow64;
  }
}

// One machine, one thread, one look-up after another: a look-up remembers the folder it went
// through, and the next one in the same folder text must still get its own redirection, name
// rules and folder. Run twice so that the second round meets warm caches everywhere.
TEST(PathMap, LookUpsOneAfterAnotherKeepTheirOwnRules) {
  TestMachine m;
  MakeOnDisk(m, {"Windows/System32/a.dll", "Windows/System32/catroot/x", "Windows/SysWOW64/a.dll",
                 "Windows/notepad.exe"});
  // Several cases share the folder text "C:\WINDOWS\SYSTEM32\" with different redirection, so a
  // remembered folder must be reused only when its redirection matches.
  const RedirectCase cases[] = {
      {L"C:\\WINDOWS\\SYSTEM32\\missing.dll", true, false, "Windows/System32/missing.dll"},
      {L"C:\\WINDOWS\\SYSTEM32\\A.DLL", true, false, "Windows/System32/a.dll"},
      {L"C:\\WINDOWS\\SYSTEM32\\A.DLL", true, true, "Windows/SysWOW64/a.dll"},
      {L"C:\\WINDOWS\\SYSTEM32\\CATROOT", true, true, "Windows/System32/catroot"},
      {L"C:\\WINDOWS\\SYSTEM32\\A.DLL. .", true, false, "Windows/System32/a.dll"},
      {L"C:\\WINDOWS\\SYSTEM32\\..", true, false, "Windows"},
      {L"C:\\WINDOWS\\SYSTEM32\\NUL", true, false, nullptr},
      {L"C:\\WINDOWS\\NOTEPAD.EXE", true, true, "Windows/notepad.exe"},
      {L"C:\\WINDOWS\\SYSNATIVE", true, true, "Windows/System32"},
      {L"C:\\WINDOWS\\SYSTEM32", true, true, "Windows/SysWOW64"},
      {L"C:\\WINDOWS\\SYSTEM32", true, false, "Windows/System32"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      // A null expectation stands for an empty path, the result of a refused look-up.
      const std::filesystem::path expect = c.expect ? m.root() / "drive_c" / c.expect : std::filesystem::path();
      EXPECT_EQ(platform::MapPathRedirect(c.path, c.redirect), expect)
          << "round " << round << " path " << testing::PrintToString(std::wstring(c.path)) << " redirect "
          << c.redirect;
    }
  }
}

TEST(PathMap, RedirectionIsPerThread) {
  TestMachine m;
  m.WriteFile(L"C:\\Windows\\System32\\only64.dll", "64");
  // With redirection on, System32 maps to SysWOW64, which lacks the file.
  EXPECT_FALSE(PathFileExistsW(L"C:\\Windows\\System32\\only64.dll"));
  void* old = nullptr;
  ASSERT_TRUE(Wow64DisableWow64FsRedirection(&old));
  EXPECT_TRUE(PathFileExistsW(L"C:\\Windows\\System32\\only64.dll"));
  bool other_thread_sees = true;
  // Redirection is switched off only for the calling thread, so a new thread still looks in
  // SysWOW64.
  std::thread([&] { other_thread_sees = PathFileExistsW(L"C:\\Windows\\System32\\only64.dll"); }).join();
  EXPECT_FALSE(other_thread_sees);
  ASSERT_TRUE(Wow64RevertWow64FsRedirection(old));
  // After the revert this thread is redirected again.
  EXPECT_FALSE(PathFileExistsW(L"C:\\Windows\\System32\\only64.dll"));
}

TEST(PathMap, DisableAndRevertCanBeMadeToFail) {
  // The hook setting makes the next disable fail; SetIni below changes the hooks while the test
  // runs.
  TestMachine m("[Hooks]\nFailWow64Disable=1\n");
  void* old = nullptr;
  EXPECT_FALSE(Wow64DisableWow64FsRedirection(&old));
  // A failed disable leaves redirection on.
  EXPECT_TRUE(Wow64RedirectionOnForThisThread());
  m.SetIni("Hooks", "FailWow64Disable", "0");
  m.SetIni("Hooks", "FailWow64Revert", "1");
  ASSERT_TRUE(Wow64DisableWow64FsRedirection(&old));
  EXPECT_FALSE(Wow64RevertWow64FsRedirection(old));
  // A failed revert leaves redirection off.
  EXPECT_FALSE(Wow64RedirectionOnForThisThread());
}

TEST(PathMap, NotAWow64ProcessCannotDisable) {
  TestMachine m("[Process]\nWow64=0\n");
  void* old = nullptr;
  // Disabling fails in a process that is not WOW64.
  EXPECT_FALSE(Wow64DisableWow64FsRedirection(&old));
}

}  // namespace
