/*
 * Checks the version calls against real PE files built with the MinGW cross tools, with and
 * without a version resource. It also checks non-PE files, a missing file, and the program file
 * whose version comes from machine.ini. FileVersion runs the size, copy and root-query calls in
 * the order a caller must.
 */
#include "platform/files/version_resource.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "services/test_machine.h"

namespace {

// Builds a real PE file with the cross compiler; `version` empty gives one without a version
// resource.
std::string BuildPe(const std::string& compiler_prefix, const std::string& version) {
  testsupport::TempDir dir;
  std::ofstream(dir.path() / "m.c") << "int main(void) { return 0; }\n";
  std::string objects;
  if (!version.empty()) {
    std::ofstream(dir.path() / "v.rc")
        << "1 VERSIONINFO\nFILEVERSION " << version << "\nPRODUCTVERSION 9,9,9,9\nBEGIN\n"
        << "  BLOCK \"StringFileInfo\"\n  BEGIN\n    BLOCK \"040904b0\"\n    BEGIN\n"
        << "      VALUE \"FileVersion\", \"text is not used\"\n    END\n  END\n"
        << "  BLOCK \"VarFileInfo\"\n  BEGIN\n    VALUE \"Translation\", 0x409, 1200\n  END\nEND\n";
    // An empty result from BuildPe means a cross tool is absent or failed, and the test stops at
    // the ASSERT.
    std::string rc = "cd '" + dir.path().string() + "' && " + compiler_prefix + "-windres v.rc -O coff -o v.o";
    if (testsupport::RunCommand(rc + " 2>&1") != 0) return {};
    objects = " v.o";
  }
  std::string cc = "cd '" + dir.path().string() + "' && " + compiler_prefix + "-gcc -o m.exe m.c" + objects;
  if (testsupport::RunCommand(cc + " 2>&1") != 0) return {};
  return testsupport::ReadHostFile(dir.path() / "m.exe");
}

bool FileVersion(const std::wstring& path, DWORD* ms, DWORD* ls) {
  // The nonzero start value proves that GetFileVersionInfoSizeW resets *handle.
  DWORD handle = 99;
  DWORD size = GetFileVersionInfoSizeW(path, &handle);
  EXPECT_EQ(handle, 0u);
  if (!size) return false;
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(path, handle, size, block.data())) return false;
  const void* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", &fixed, &length)) return false;
  EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  *ms = info->dwFileVersionMS;
  *ls = info->dwFileVersionLS;
  // Even a block that does carry StringFileInfo must refuse a string sub-block, since only the
  // root is answered.
  EXPECT_EQ(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\FileVersion", &fixed, &length), FALSE);
  return true;
}

TEST(VersionResourceTest, RealPeFilesWithAndWithoutAVersion) {
  testsupport::TestMachine machine;
  struct Case {
    std::string compiler, version;
    DWORD ms, ls;
  } cases[] = {
      {"i686-w64-mingw32", "1,0,5,7", 0x00010000, 0x00050007},
      {"x86_64-w64-mingw32", "1,12,0,0", 0x0001000C, 0x00000000},
      {"i686-w64-mingw32", "65535,2,3,65534", 0xFFFF0002, 0x0003FFFE},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string pe = BuildPe(c.compiler, c.version);
    ASSERT_FALSE(pe.empty()) << c.compiler;
    // Each case gets its own path through the counter n.
    std::wstring path = L"C:\\Tools\\v" + std::to_wstring(n++) + L".exe";
    machine.WriteFile(path, pe);
    DWORD ms = 0, ls = 0;
    ASSERT_TRUE(FileVersion(path, &ms, &ls)) << c.version;
    EXPECT_EQ(ms, c.ms);
    EXPECT_EQ(ls, c.ls);
  }
  machine.WriteFile(L"C:\\Tools\\plain.exe", BuildPe("i686-w64-mingw32", ""));
  // At 19 bytes this is shorter than the 64-byte DOS header, so the parse fails at once.
  machine.WriteFile(L"C:\\Tools\\text.exe", "MZ but nothing else");
  DWORD ms = 0, ls = 0;
  EXPECT_FALSE(FileVersion(L"C:\\Tools\\plain.exe", &ms, &ls));
  EXPECT_FALSE(FileVersion(L"C:\\Tools\\text.exe", &ms, &ls));
  EXPECT_FALSE(FileVersion(L"C:\\Tools\\missing.exe", &ms, &ls));
  // The missing file fails in the size query with ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(GetLastError(), 2u);
}

TEST(VersionResourceTest, ProgramFileVersionFromTheMachine) {
  testsupport::TestMachine machine("[Process]\nFileVersion=3.1.4.15\n");
  const std::wstring program = L"C:\\Program Files (x86)\\Ravendel\\Ravendel.exe";
  machine.WriteFile(program, "this Linux program stands here");
  DWORD ms = 0, ls = 0;
  ASSERT_TRUE(FileVersion(program, &ms, &ls));
  EXPECT_EQ(ms, 0x00030001u);
  EXPECT_EQ(ls, 0x0004000Fu);
  // The same block shape as a real resource: the key, then the fixed information.
  std::string block = platform::MakeVersionBlock(1, 2, 3, 4);
  EXPECT_EQ(block.size(), 92u);
  // The three-part value fails to parse, so the file's content "x" is read as a PE image and has
  // no block.
  testsupport::TestMachine bad("[Process]\nFileVersion=1.2.3\n");  // not four parts: no block
  bad.WriteFile(program, "x");
  EXPECT_FALSE(FileVersion(program, &ms, &ls));
}

}  // namespace
