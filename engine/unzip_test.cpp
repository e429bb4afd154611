// The unpack walk over real zip files written by Python's zipfile (names the zip tool would
// refuse included).
#include "engine/unzip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/test_machine.h"

namespace {

namespace fs = std::filesystem;

// Entries as "name=content" pairs; a "!size=N" suffix on the name patches the declared
// uncompressed size of that entry in both headers (a damaged archive).
void MakeZip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries,
             bool deflate = true) {
  testsupport::TempDir tmp;
  std::ofstream spec(tmp.path() / "spec");
  for (const auto& [name, content] : entries) spec << name << '\t' << content << '\n';
  spec.close();
  const std::string script = R"PY(
import sys, zipfile, struct
out, spec, deflate = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
patches = []
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED if deflate else zipfile.ZIP_STORED) as z:
    for line in open(spec, encoding="latin-1").read().split("\n"):
        if not line:
            continue
        name, content = line.split("\t", 1)
        size = None
        if "!size=" in name:
            name, size = name.split("!size=")
            patches.append((name.encode("latin-1"), int(size)))
        info = zipfile.ZipInfo(name)
        info.compress_type = zipfile.ZIP_DEFLATED if deflate else zipfile.ZIP_STORED
        z.writestr(info, content.replace("\\n", "\n").encode("latin-1"))
data = bytearray(open(out, "rb").read())
for name, size in patches:
    for sig, off, name_off in ((b"PK\x03\x04", 22, 30), (b"PK\x01\x02", 24, 46)):
        pos = 0
        while True:
            pos = data.find(sig, pos)
            if pos < 0:
                break
            n = struct.unpack_from("<H", data, pos + name_off - (2 if sig == b"PK\x03\x04" else 18))[0]
            if data[pos + name_off:pos + name_off + n] == name:
                struct.pack_into("<I", data, pos + off, size)
            pos += 4
open(out, "wb").write(data)
)PY";
  std::ofstream(tmp.path() / "mk.py") << script;
  ASSERT_EQ(testsupport::RunCommand("/usr/bin/python3 " + (tmp.path() / "mk.py").string() + " " + path.string() + " " +
                                    (tmp.path() / "spec").string() + (deflate ? " 1" : " 0")),
            0);
}

class UnzipTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_.WriteFile(L"C:\\work\\.keep", ""); }
  fs::path Zip(const std::vector<std::pair<std::string, std::string>>& entries, bool deflate = true) {
    fs::path p = machine_.Host(L"C:\\pkg.zip");
    MakeZip(p, entries, deflate);
    return p;
  }
  unzip::Outcome Unzip(const std::wstring& wanted) {
    return unzip::UnzipArchive(L"C:\\pkg.zip", L"C:\\work\\", wanted);
  }
  bool Exists(const std::wstring& p) const { return fs::exists(machine_.Host(p)); }

  testsupport::TestMachine machine_;
};

TEST_F(UnzipTest, WantedEntryEndsTheWalkAndMatchesWithoutCase) {
  Zip({{"a.txt", "A"}, {"Foo.DLL", "library"}, {"b.txt", "B"}});
  auto out = Unzip(L"foo.dll");
  EXPECT_EQ(out.match, L"C:\\work\\Foo.DLL");
  EXPECT_EQ(machine_.ReadFile(L"C:\\work\\Foo.DLL"), "library");
  EXPECT_TRUE(Exists(L"C:\\work\\a.txt"));
  EXPECT_FALSE(Exists(L"C:\\work\\b.txt"));
}

TEST_F(UnzipTest, InnerFoldersAreNotCreatedAndNeverMatchABareName) {
  Zip({{"x64/", ""}, {"x64/foo.dll", "64"}});
  EXPECT_EQ(Unzip(L"foo.dll").match, L"");
  EXPECT_FALSE(Exists(L"C:\\work\\x64\\foo.dll"));

  machine_.WriteFile(L"C:\\work\\x64\\.keep", "");
  auto out = Unzip(L"foo.dll");
  EXPECT_EQ(out.match, L"");
  EXPECT_TRUE(out.walked);
  EXPECT_EQ(machine_.ReadFile(L"C:\\work\\x64\\foo.dll"), "64");
}

TEST_F(UnzipTest, NamesThatLeaveTheFolderAreNeverWritten) {
  machine_.WriteFile(L"C:\\work\\sub\\.keep", "");
  const std::string long_name(262, 'n');
  Zip({{"..\\evil1.dll", "e"}, {"../evil2.dll", "e"}, {"sub/../../evil3.dll", "e"}, {"/abs.dll", "e"},
       {"\\abs2.dll", "e"}, {"C:evil4.dll", "e"}, {"ok.dll:stream", "e"}, {long_name, "e"}, {"good.dll", "g"}});
  auto out = Unzip(L"good.dll");
  EXPECT_EQ(out.match, L"C:\\work\\good.dll");
  for (const wchar_t* p : {L"C:\\evil1.dll", L"C:\\evil2.dll", L"C:\\evil3.dll", L"C:\\abs.dll", L"C:\\abs2.dll",
                           L"C:\\evil4.dll", L"C:\\work\\evil4.dll", L"C:\\work\\ok.dll"}) {
    EXPECT_FALSE(Exists(p));
  }
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(machine_.root())) files += e.is_regular_file() && e.path().filename() != ".keep" && e.path().extension() == ".dll";
  EXPECT_EQ(files, 1u);

  // The wanted name itself climbing out: not written, so not returned.
  Zip({{"../wanted.dll", "w"}});
  EXPECT_EQ(Unzip(L"../wanted.dll").match, L"");
  EXPECT_FALSE(Exists(L"C:\\wanted.dll"));
}

TEST_F(UnzipTest, EmptyDamagedAndMismatchedArchives) {
  Zip({});
  auto empty = Unzip(L"foo.dll");
  EXPECT_EQ(empty.match, L"");
  EXPECT_TRUE(empty.walked);

  machine_.WriteFile(L"C:\\pkg.zip", "PK\x03\x04 this is not a zip archive");
  auto damaged = Unzip(L"foo.dll");
  EXPECT_EQ(damaged.match, L"");
  EXPECT_FALSE(damaged.walked);

  for (bool deflate : {true, false}) {
    for (const char* size : {"3", "99"}) {
      SCOPED_TRACE(std::string(size) + (deflate ? " deflated" : " stored"));
      Zip({{std::string("bad.dll!size=") + size, "twenty bytes of data"}, {"foo.dll", "f"}}, deflate);
      auto out = Unzip(L"foo.dll");
      EXPECT_EQ(out.match, L"");
      EXPECT_FALSE(out.walked);
      EXPECT_FALSE(Exists(L"C:\\work\\bad.dll"));
      EXPECT_FALSE(Exists(L"C:\\work\\foo.dll"));
    }
  }
}

TEST_F(UnzipTest, ExeInsideItsOwnZipAndWalkToTheEnd) {
  Zip({{"X.exe", "MZ program"}, {"readme.txt", "r"}});
  EXPECT_EQ(Unzip(L"X.exe").match, L"C:\\work\\X.exe");
  auto all = Unzip(L"");
  EXPECT_TRUE(all.walked);
  EXPECT_EQ(all.match, L"");
  EXPECT_EQ(machine_.ReadFile(L"C:\\work\\readme.txt"), "r");
}

TEST_F(UnzipTest, EntryThatCannotBeWrittenIsPassedOver) {
  // A folder of that name stands where the file would go.
  machine_.WriteFile(L"C:\\work\\blocked.dll\\.keep", "");
  Zip({{"blocked.dll", "b"}, {"after.txt", "a"}});
  auto out = Unzip(L"blocked.dll");
  EXPECT_EQ(out.match, L"");
  auto all = Unzip(L"");
  EXPECT_TRUE(all.walked);
  EXPECT_EQ(machine_.ReadFile(L"C:\\work\\after.txt"), "a");
}

}  // namespace
