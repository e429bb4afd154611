// The unpack walk over real zip files written by Python's zipfile (names the zip tool would
// refuse included).
#include "engine/unzip.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/text/text.h"
#include "services/test_machine.h"
#include "tests/support/required_tool.h"
#include "tests/support/small_disk.h"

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

// Archives built byte by byte, for the shapes no zip tool writes: central records that share one
// local record, streams longer than their declared size, sizes and CRCs chosen by the test.
struct RawEntry {
  std::string name;
  std::string stored;  // the entry's bytes as they lie in the archive
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t declared = 0;  // uncompressed size in both headers
  int alias_of = -1;           // >= 0: only a central record, pointing at that entry's local record
};

std::uint32_t Crc(std::string_view bytes) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

RawEntry Stored(const std::string& name, const std::string& content) {
  return {name, content, 0, Crc(content), static_cast<std::uint32_t>(content.size())};
}

RawEntry Deflated(const std::string& name, const std::string& content) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(content.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return {name, out, Z_DEFLATED, Crc(content), static_cast<std::uint32_t>(content.size())};
}

// The same stream behind empty stored blocks (five bytes each, the stream stays byte-aligned):
// a valid stream far longer than its content.
RawEntry Padded(RawEntry e, std::size_t blocks = 20000) {
  std::string padding;
  for (std::size_t i = 0; i < blocks; ++i) padding += std::string("\x00\x00\x00\xff\xff", 5);
  e.stored = padding + e.stored;
  return e;
}

std::string BuildZip(const std::vector<RawEntry>& entries) {
  auto u16 = [](std::string* s, unsigned v) { s->push_back(static_cast<char>(v & 0xFF)); s->push_back(static_cast<char>(v >> 8)); };
  auto u32 = [&](std::string* s, std::uint32_t v) { u16(s, v & 0xFFFF); u16(s, v >> 16); };
  auto common = [&](std::string* s, const RawEntry& e) {
    u16(s, 20);  // version needed
    u16(s, 0);   // flags
    u16(s, e.method);
    u16(s, 0);       // time
    u16(s, 0x21);    // date: 1980-01-01
    u32(s, e.crc);
    u32(s, static_cast<std::uint32_t>(e.stored.size()));
    u32(s, e.declared);
    u16(s, static_cast<unsigned>(e.name.size()));
    u16(s, 0);  // extra
  };
  std::string zip;
  std::vector<std::uint32_t> offsets;
  for (const RawEntry& e : entries) {
    offsets.push_back(static_cast<std::uint32_t>(zip.size()));
    if (e.alias_of >= 0) continue;
    u32(&zip, 0x04034b50);
    common(&zip, e);
    zip += e.name + e.stored;
  }
  const std::uint32_t directory = static_cast<std::uint32_t>(zip.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    RawEntry e = entries[i];
    std::uint32_t offset = offsets[i];
    if (e.alias_of >= 0) {
      const RawEntry& target = entries[static_cast<std::size_t>(e.alias_of)];
      offset = offsets[static_cast<std::size_t>(e.alias_of)];
      e.stored = target.stored, e.method = target.method, e.crc = target.crc, e.declared = target.declared;
    }
    u32(&zip, 0x02014b50);
    u16(&zip, 20);  // made by
    common(&zip, e);
    u16(&zip, 0), u16(&zip, 0), u16(&zip, 0), u32(&zip, 0);  // comment, disk, attributes
    u32(&zip, offset);
    zip += e.name;
  }
  const std::uint32_t directory_size = static_cast<std::uint32_t>(zip.size()) - directory;
  u32(&zip, 0x06054b50);
  u16(&zip, 0), u16(&zip, 0);
  u16(&zip, static_cast<unsigned>(entries.size())), u16(&zip, static_cast<unsigned>(entries.size()));
  u32(&zip, directory_size), u32(&zip, directory), u16(&zip, 0);
  return zip;
}

class UnzipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.WriteFile(L"C:\\work\\.keep", "");
    machine_.WriteFile(L"C:\\data\\.keep", "");
  }
  fs::path Zip(const std::vector<std::pair<std::string, std::string>>& entries, bool deflate = true) {
    fs::path p = machine_.Host(L"C:\\pkg.zip");
    MakeZip(p, entries, deflate);
    return p;
  }
  unzip::Outcome Unzip(const std::wstring& wanted) {
    return unzip::UnzipArchive(L"C:\\pkg.zip", L"C:\\work\\", wanted);
  }
  bool Exists(const std::wstring& p) const { return fs::exists(machine_.Host(p)); }
  void Raw(const std::vector<RawEntry>& entries) { machine_.WriteFile(L"C:\\pkg.zip", BuildZip(entries)); }
  // The files the walks left in the work and data folders, as "<folder>/<name>".
  std::set<std::string> Left() const {
    std::set<std::string> files;
    for (const char* folder : {"work", "data"}) {
      const fs::path dir = machine_.Host(L"C:\\" + text::Utf8ToWide(folder));
      for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file() && e.path().filename() != ".keep") {
          files.insert(std::string(folder) + "/" + fs::relative(e.path(), dir).generic_string());
        }
      }
    }
    return files;
  }
  void Clear() const {
    for (const std::string& file : Left()) fs::remove(machine_.Host(L"C:\\" + text::Utf8ToWide(file)));
  }

  testsupport::TestMachine machine_;
};

TEST_F(UnzipTest, WantedEntryAloneIsWrittenAndMatchesWithoutCase) {
  Zip({{"a.txt", "A"}, {"Foo.DLL", "library"}, {"b.txt", "B"}});
  auto out = Unzip(L"foo.dll");
  EXPECT_EQ(out.match, L"C:\\work\\Foo.DLL");
  EXPECT_EQ(machine_.ReadFile(L"C:\\work\\Foo.DLL"), "library");
  EXPECT_EQ(Left(), std::set<std::string>{"work/Foo.DLL"});
}

TEST_F(UnzipTest, InnerFoldersAreNotCreatedAndNeverMatchABareName) {
  Zip({{"x64/", ""}, {"x64/foo.dll", "64"}});
  EXPECT_EQ(Unzip(L"foo.dll").match, L"");
  EXPECT_FALSE(Exists(L"C:\\work\\x64\\foo.dll"));

  // Into a folder that exists, only a walk of every entry writes it.
  machine_.WriteFile(L"C:\\work\\x64\\.keep", "");
  auto out = Unzip(L"foo.dll");
  EXPECT_EQ(out.match, L"");
  EXPECT_TRUE(out.walked);
  EXPECT_FALSE(Exists(L"C:\\work\\x64\\foo.dll"));
  EXPECT_TRUE(Unzip(L"").walked);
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

TEST_F(UnzipTest, BuiltArchivesUnpack) {
  // The hand-built archives are sound zip files: the refusals below are about their one fault.
  // A stream padded far past its content is as sound as a short one.
  const std::string b = std::string(5000, 'b') + "tail";
  std::vector<RawEntry> entries = {Stored("a.txt", "stored bytes"), Deflated("b.dll", b), Stored("empty", ""),
                                   Padded(Deflated("padded.dll", b)), Deflated("nothing.dll", "")};
  // Runs of zeros come out of one small piece of stored bytes; of those just past a piece of
  // output, the inflater often still holds the last bytes once it has taken all its input.
  const std::size_t zero_runs[] = {1 << 20, 65537, 65540, 65541, 65600, 65700};
  for (std::size_t n : zero_runs) entries.push_back(Deflated("zeros" + std::to_string(n), std::string(n, '\0')));
  Raw(entries);
  auto out = Unzip(L"");
  EXPECT_TRUE(out.walked);
  EXPECT_EQ(machine_.ReadFile(L"C:\\work\\a.txt"), "stored bytes");
  EXPECT_EQ(machine_.ReadFile(L"C:\\work\\b.dll"), b);
  EXPECT_TRUE(Exists(L"C:\\work\\empty"));
  EXPECT_EQ(machine_.ReadFile(L"C:\\work\\padded.dll"), b);
  EXPECT_TRUE(Exists(L"C:\\work\\nothing.dll"));
  for (std::size_t n : zero_runs) {
    EXPECT_EQ(machine_.ReadFile(L"C:\\work\\zeros" + std::to_wstring(n)), std::string(n, '\0')) << n;
  }
}

TEST_F(UnzipTest, EntriesKeptFromTheCheckOrReadAgainUnpackAlike) {
  std::string noise(150000, '\0');  // incompressible: its stream spans several reads
  std::uint32_t x = 1;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  Raw({Stored("1.bin", std::string(40, '1')), Deflated("big.dll", noise), Stored("dup.bin", "first"),
       Deflated("DUP.BIN", "second"), Stored("3.bin", "3")});
  for (std::uint64_t keep : {unzip::kMaxEntryBytes, std::uint64_t{0}, std::uint64_t{40}}) {
    SCOPED_TRACE(keep);
    unzip::Limits limits;
    limits.keep = keep;
    auto all = unzip::UnzipArchive(L"C:\\pkg.zip", L"C:\\data\\", L"", limits);
    EXPECT_TRUE(all.walked);
    EXPECT_EQ(machine_.ReadFile(L"C:\\data\\1.bin"), std::string(40, '1'));
    EXPECT_EQ(machine_.ReadFile(L"C:\\data\\big.dll"), noise);
    EXPECT_EQ(machine_.ReadFile(L"C:\\data\\dup.bin"), "first");
    EXPECT_EQ(machine_.ReadFile(L"C:\\data\\3.bin"), "3");
    auto wanted = unzip::UnzipArchive(L"C:\\pkg.zip", L"C:\\work\\", L"BIG.dll", limits);
    EXPECT_EQ(wanted.match, L"C:\\work\\big.dll");
    EXPECT_EQ(machine_.ReadFile(L"C:\\work\\big.dll"), noise);
    EXPECT_EQ(Left(), (std::set<std::string>{"data/1.bin", "data/3.bin", "data/big.dll", "data/dup.bin", "work/big.dll"}));
    Clear();
  }
}

TEST_F(UnzipTest, ManyEntriesUnpackPastTheFilesTheCheckKeeps) {
  std::vector<RawEntry> entries;
  for (int i = 0; i < 100; ++i) {
    const std::string name = std::to_string(i) + ".bin";
    entries.push_back(i % 2 ? Stored(name, "stored " + name) : Deflated(name, std::string(300, 'x') + name));
  }
  Raw(entries);
  EXPECT_TRUE(unzip::UnzipArchive(L"C:\\pkg.zip", L"C:\\data\\", L"").walked);
  for (int i = 0; i < 100; ++i) {
    const std::string name = std::to_string(i) + ".bin";
    SCOPED_TRACE(name);
    EXPECT_EQ(machine_.ReadFile(L"C:\\data\\" + text::Utf8ToWide(name)),
              i % 2 ? "stored " + name : std::string(300, 'x') + name);
  }
  EXPECT_EQ(Left().size(), 100u);
}

TEST_F(UnzipTest, EntriesSharingOneLocalRecordAreRefusedWhole) {
  // Three names of the same length over one local record: each alias under the entry cap, the
  // archive writing the record three times.
  RawEntry alias;
  alias.alias_of = 0;
  std::vector<RawEntry> entries = {Deflated("a1.dll", std::string(4000, 'x')), alias, alias};
  entries[1].name = "a2.dll";
  entries[2].name = "a3.dll";
  Raw(entries);
  for (const wchar_t* wanted : {L"", L"a3.dll", L"a1.dll"}) {
    SCOPED_TRACE(text::WideToUtf8(wanted));
    for (const wchar_t* prefix : {L"C:\\work\\", L"C:\\data\\"}) {
      auto out = unzip::UnzipArchive(L"C:\\pkg.zip", prefix, wanted);
      EXPECT_FALSE(out.walked);
      EXPECT_EQ(out.match, L"");
    }
  }
  EXPECT_EQ(Left(), std::set<std::string>());
}

TEST_F(UnzipTest, ArchiveBoundsCountEveryEntryTheWalkReads) {
  Raw({Stored("1.bin", std::string(40, '1')), Deflated("2.bin", std::string(40, '2')), Stored("3.bin", std::string(40, '3'))});
  struct Row {
    unzip::Limits limits;
    bool unpacked;
  } rows[] = {
      {{40, 120, 3}, true},
      {{39, 120, 3}, false},   // one entry too large
      {{40, 119, 3}, false},   // together too large
      {{40, 120, 2}, false},   // too many
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.limits.entry) + " " + std::to_string(r.limits.total) + " " + std::to_string(r.limits.entries));
    auto out = unzip::UnzipArchive(L"C:\\pkg.zip", L"C:\\data\\", L"", r.limits);
    EXPECT_EQ(out.walked, r.unpacked);
    EXPECT_EQ(Left().size(), r.unpacked ? 3u : 0u);
    Clear();
  }
  // The walk for a wanted file counts only what it reads before the file.
  auto out = unzip::UnzipArchive(L"C:\\pkg.zip", L"C:\\work\\", L"2.bin", {40, 80, 3});
  EXPECT_EQ(out.match, L"C:\\work\\2.bin");
}

TEST_F(UnzipTest, EntryMustEndExactlyAtItsDeclaredSize) {
  const std::string content = "twenty bytes of data";
  // The CRC is that of the declared part: only the length tells the entry is longer.
  RawEntry deflated_longer = Deflated("bad.dll", content);
  deflated_longer.declared = 3;
  deflated_longer.crc = Crc(content.substr(0, 3));
  RawEntry stored_longer = Stored("bad.dll", content);
  stored_longer.declared = 3;
  stored_longer.crc = Crc(content.substr(0, 3));
  RawEntry trailing = Deflated("bad.dll", content);
  trailing.stored += "trailing bytes";
  // One final stored block whose stream fills exactly one 64 KiB piece of reading: the bytes
  // after it only come with the next piece, when the inflater has taken all it was given.
  RawEntry trailing_next_piece = Deflated("bad.dll", content);
  const std::string fills_piece(65531, 'p');
  trailing_next_piece.stored = std::string("\x01\xfb\xff\x04\x00", 5) + fills_piece + "trailing bytes";
  trailing_next_piece.crc = Crc(fills_piece);
  trailing_next_piece.declared = static_cast<std::uint32_t>(fills_piece.size());
  RawEntry shorter = Deflated("bad.dll", content);
  shorter.declared = 99;
  RawEntry bad_crc = Stored("bad.dll", content);
  bad_crc.crc ^= 1;
  RawEntry deflated_bad_crc = Deflated("bad.dll", content);
  deflated_bad_crc.crc ^= 1;
  RawEntry damaged = Deflated("bad.dll", content);
  damaged.stored[0] = '\x07';  // a last block of the reserved type
  struct Row {
    const char* what;
    RawEntry entry;
  } rows[] = {{"deflated stream longer than declared", deflated_longer},
              {"stored bytes longer than declared", stored_longer},
              {"bytes after the end of the stream", trailing},
              {"bytes after the end of the stream, in the next piece", trailing_next_piece},
              {"stream shorter than declared", shorter},
              {"wrong CRC", bad_crc},
              {"deflated with a wrong CRC", deflated_bad_crc},
              {"damaged stream", damaged}};
  // Each fault as written, and for a deflated entry also behind padding (a stream out of
  // proportion to its size is unpacked piece by piece); each entry kept for writing, and only
  // checked.
  for (const Row& r : rows) {
    for (bool padded : {false, true}) {
      if (padded && r.entry.method != Z_DEFLATED) continue;
      for (std::uint64_t keep : {unzip::kMaxEntryBytes, std::uint64_t{0}}) {
        SCOPED_TRACE(std::string(r.what) + (padded ? ", padded" : "") + (keep ? ", kept" : ", checked"));
        Raw({Stored("first.txt", "1"), padded ? Padded(r.entry) : r.entry, Stored("foo.dll", "f")});
        unzip::Limits limits;
        limits.keep = keep;
        EXPECT_EQ(unzip::UnzipArchive(L"C:\\pkg.zip", L"C:\\work\\", L"foo.dll", limits).match, L"");
        EXPECT_FALSE(unzip::UnzipArchive(L"C:\\pkg.zip", L"C:\\work\\", L"", limits).walked);
        EXPECT_FALSE(unzip::UnzipArchive(L"C:\\pkg.zip", L"C:\\data\\", L"", limits).walked);
        EXPECT_EQ(Left(), std::set<std::string>());
        Clear();
      }
    }
  }
}

TEST_F(UnzipTest, AnEntryTheDiskCannotHoldKeepsTheOldFileAndLeavesNothing) {
  // A 128 KiB disk under the target folder: the large entry fills it part-way through, whether
  // its bytes are kept from the check or read again at writing time; the small one still fits.
  const std::string big(200 << 10, 'b');
  Raw({Stored("big.dll", big), Stored("next.dll", "n")});
  for (std::uint64_t keep : {unzip::kMaxEntryBytes, std::uint64_t{0}}) {
    SCOPED_TRACE(keep ? "kept" : "read again");
    const fs::path small = machine_.Host(L"C:\\small");
    testsupport::SmallDisk disk(small, "128k");
    REQUIRE_TOOL(disk.mounted(), "mounting a small file system needs root");
    machine_.WriteFile(L"C:\\small\\big.dll", "old");
    unzip::Limits limits;
    limits.keep = keep;
    EXPECT_TRUE(unzip::UnzipArchive(L"C:\\pkg.zip", L"C:\\small\\", L"", limits).walked);
    const std::string now = machine_.ReadFile(L"C:\\small\\big.dll");
    EXPECT_TRUE(now == "old") << "big.dll holds " << now.size() << " bytes";
    EXPECT_EQ(machine_.ReadFile(L"C:\\small\\next.dll"), "n");
    EXPECT_EQ(testsupport::NamesIn(small), (std::set<std::string>{"big.dll", "next.dll"}));
  }
}

TEST_F(UnzipTest, NamesWindowsRefusesArePassedOver) {
  struct Row {
    std::string name;
    bool written;
  } rows[] = {
      {"CON", false},        {"con.dll", false},    {"Nul.txt", false},   {"PRN.x.y", false},
      {"aux", false},        {"COM1.dll", false},   {"lpt9", false},      {"CON .dll", false},
      {"conin$.dll", false}, {"CONOUT$", false},    {"COM\xb9.dll", false}, {"sub/NUL", false},
      {"bad<.dll", false},   {"bad>.dll", false},   {"bad\".dll", false}, {"bad|.dll", false},
      {"bad?.dll", false},   {"bad*.dll", false},   {"tab\t.dll", false}, {"x\x01.dll", false},
      {"dot.", false},       {"blank.dll ", false}, {"sub./a.dll", false}, {"./a.dll", false},
      {"CONSOLE.dll", true}, {"COM10.dll", true},   {"LPT0.dll", true},   {"icon.dll", true},
      {"nul_.dll", true},    {"a.b.dll", true},     {".hidden", true},    {"sub/con1.dll", true},
  };
  machine_.WriteFile(L"C:\\work\\sub\\.keep", "");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string& name = r.name;
    EXPECT_EQ(unzip::IsWritableEntryName(name), r.written);
    Raw({Stored(name, "n"), Stored("after.dll", "a")});
    auto out = Unzip(L"");
    EXPECT_TRUE(out.walked);
    std::set<std::string> expected = {"work/after.dll"};
    if (r.written) expected.insert("work/" + name);
    EXPECT_EQ(Left(), expected);
    Clear();
  }
}

TEST_F(UnzipTest, FirstEntryOfANameWinsInBothFolders) {
  Raw({Stored("List.dat", "first"), Stored("other.dat", "o"), Stored("list.DAT", "second"),
       Stored("sub/x.dat", "first x"), Stored("SUB\\X.dat", "second x")});
  machine_.WriteFile(L"C:\\work\\sub\\.keep", "");
  machine_.WriteFile(L"C:\\data\\sub\\.keep", "");
  EXPECT_TRUE(Unzip(L"").walked);
  EXPECT_TRUE(unzip::UnzipArchive(L"C:\\pkg.zip", L"C:\\data\\", L"").walked);
  for (const wchar_t* folder : {L"C:\\work\\", L"C:\\data\\"}) {
    EXPECT_EQ(machine_.ReadFile(std::wstring(folder) + L"List.dat"), "first");
    EXPECT_EQ(machine_.ReadFile(std::wstring(folder) + L"sub\\x.dat"), "first x");
  }
  EXPECT_EQ(Left().size(), 6u);
  // The wanted name is the first of its name too.
  EXPECT_EQ(Unzip(L"LIST.DAT").match, L"C:\\work\\List.dat");
}

}  // namespace
