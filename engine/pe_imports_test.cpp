/*
 * Tests pe::ImportsFromImage, ImportsFromSource and ImportsFromFile. Their output is compared with
 * objdump's listing for mingw fixtures and for the toolchains' own DLLs. Other images come from
 * BuildPe and are then damaged one field at a time, or are laid out by hand to probe section
 * look-up. Further cases bound what a hostile table can yield, time a 65 535-section image against
 * a one-section one, and stop a walk from inside a ByteSource. Most cases start the 64-bit flag at
 * the wrong value, so a written flag can be told from one left alone.
 */
#include "engine/pe_imports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "services/fixtures/pe/pe_fixtures.h"
#include "services/test_machine.h"
#include "tests/fixtures/pe/pe_builder.h"
#include "tests/fixtures/pe/pe_many_sections.h"

namespace {

using pefixture::BuildPe;
using pefixture::kX64;
using pefixture::kX86;
using pefixture::PeImage;

// No stop flag is passed, so the walk runs until the table ends or a bound is hit.
std::vector<std::wstring> Read(const std::string& bytes, bool* is_64bit) {
  return pe::ImportsFromImage(bytes.data(), bytes.size(), is_64bit);
}

std::vector<std::wstring> W(std::initializer_list<const wchar_t*> names) {
  return std::vector<std::wstring>(names.begin(), names.end());
}

// The DLL names objdump reports for a file, in its order.
std::vector<std::wstring> ObjdumpImports(const std::filesystem::path& file) {
  std::string out;
  // The command must exit with 0; otherwise the failure is recorded, but the names parsed from
  // whatever output came are still returned.
  EXPECT_EQ(0, testsupport::RunCommand("x86_64-w64-mingw32-objdump -p '" + file.string() + "'", &out));
  std::vector<std::wstring> names;
  std::istringstream lines(out);
  const std::string marker = "DLL Name: ";
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(marker);
    // Only lines where the marker follows a tab are counted. The name is the rest of the line,
    // widened one byte per character, so only ASCII names compare faithfully.
    if (at != std::string::npos && line.find("\tDLL Name: ") != std::string::npos) {
      const std::string name = line.substr(at + marker.size());
      names.emplace_back(name.begin(), name.end());
    }
  }
  return names;
}

TEST(PeImports, MingwFixturesMatchObjdump) {
  const std::filesystem::path dir = pefixture::MingwFixtureDir();
  ASSERT_FALSE(dir.empty());
  for (const char* name : {"program64.exe", "program32.exe", "library64.dll", "library32.dll"}) {
    SCOPED_TRACE(name);
    const std::string bytes = testsupport::ReadHostFile(dir / name);
    ASSERT_FALSE(bytes.empty());
    bool is_64bit = std::string(name).find("32") != std::string::npos;  // the opposite of the truth
    const std::vector<std::wstring> names = Read(bytes, &is_64bit);
    EXPECT_EQ(ObjdumpImports(dir / name), names);
    // The flag must have been overwritten, since it started at the opposite of what the file name
    // says.
    EXPECT_EQ(std::string(name).find("64") != std::string::npos, is_64bit);
  }
  // The linker chooses the order; the names are these.
  bool is_64bit = false;
  // Sorting first makes the check independent of the order the linker chose for the descriptors.
  std::vector<std::wstring> names = Read(testsupport::ReadHostFile(dir / "program64.exe"), &is_64bit);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(W({L"KERNEL32.dll", L"USER32.dll", L"api-ms-win-ravendel-fixture-l1-1-0.dll", L"msvcrt.dll",
               L"ravendel_missing_64.dll"}),
            names);
}

TEST(PeImports, MingwRuntimeLibrariesMatchObjdump) {
  // Real files that none of us wrote: the cross compilers' own run-time DLLs.
  std::vector<std::filesystem::path> files;
  for (const char* root : {"/usr/x86_64-w64-mingw32/lib", "/usr/lib/gcc/x86_64-w64-mingw32",
                           "/usr/lib/gcc/i686-w64-mingw32"}) {
    std::error_code ec;
    // With the error_code overloads, a root that does not exist yields no files instead of
    // throwing. The ASSERT below then catches a toolchain that is not installed.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().extension() == ".dll") files.push_back(it->path());
    }
  }
  ASSERT_GE(files.size(), 10u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    bool is_64bit = false;
    const std::vector<std::wstring> names = Read(testsupport::ReadHostFile(file), &is_64bit);
    // Each run-time DLL is expected to import at least one DLL, so an empty result means the
    // reader failed.
    EXPECT_FALSE(names.empty());
    EXPECT_EQ(ObjdumpImports(file), names);
  }
}

TEST(PeImports, BuiltImagesOfBothLayouts) {
  for (std::uint16_t machine : {kX86, kX64}) {
    // Starting at the wrong answer proves that the reader writes the flag for both machines.
    bool is_64bit = machine == kX86;
    const PeImage img = BuildPe(machine, {"a.dll", "B.DLL", "a.dll"});
    // The duplicate a.dll is kept, and the order matches the order in which the names were built.
    EXPECT_EQ(W({L"a.dll", L"B.DLL", L"a.dll"}), Read(img.bytes, &is_64bit));
    EXPECT_EQ(machine == kX64, is_64bit);
  }
}

// One way to corrupt a built x64 image. It holds the names the reader must still return and
// whether the flag must end up true. The flag is written only once the headers and the whole
// section table have been read.
struct Damage {
  const char* what;
  void (*apply)(PeImage&);
  std::vector<std::wstring> expected;
  bool flag_set;  // whether the 64-bit flag is written
};

TEST(PeImports, DamagedImagesAreReadWithinTheFile) {
  const std::vector<Damage> cases = {
      {"e_lfanew past the end", [](PeImage& i) { i.Put32(0x3C, 0xFFFFFFF0u); }, {}, false},
      {"e_lfanew at the last bytes",
       [](PeImage& i) { i.Put32(0x3C, static_cast<std::uint32_t>(i.bytes.size() - 2)); }, {}, false},
      {"no MZ", [](PeImage& i) { i.bytes[0] = 'X'; }, {}, false},
      {"no PE signature", [](PeImage& i) { i.bytes[i.nt + 2] = 'X'; }, {}, false},
      {"ARM64 machine", [](PeImage& i) { i.Put16(i.nt + 4, 0xAA64); }, {}, false},
      {"no sections", [](PeImage& i) { i.Put16(i.nt + 6, 0); }, {}, true},
      {"section table past the end", [](PeImage& i) { i.Put16(i.nt + 6, 0xFFFF); }, {}, false},
      {"no import directory", [](PeImage& i) { i.Put32(i.import_directory, 0); }, {}, true},
      {"import directory size 0", [](PeImage& i) { i.Put32(i.import_directory + 4, 0); }, {}, true},
      {"import RVA in no section", [](PeImage& i) { i.Put32(i.import_directory, 0x9000); }, {}, true},
      {"section maps past the end of the file",
       [](PeImage& i) { i.Put32(i.section_header + 20, 0x7FFFFF00); }, {}, true},
      {"name RVA in no section",
       [](PeImage& i) { i.Put32(i.descriptors + 12, 0x50); }, W({L"second.dll"}), true},
      {"name RVA mapping to offset 0",
       [](PeImage& i) {
         // A second section whose raw data starts at 0 holds the name RVA.
         i.Put16(i.nt + 6, 2);
         // The added header gives virtual size 0x100, VA 0x8000, raw size 0x100 and raw pointer 0.
         // The name RVA 0x8000 then maps to 0x8000 − 0x8000 + 0 = 0, an offset the reader skips.
         const std::size_t s = i.section_header + 40;
         i.Put32(s + 8, 0x100);
         i.Put32(s + 12, 0x8000);
         i.Put32(s + 16, 0x100);
         i.Put32(s + 20, 0);
         i.Put32(i.descriptors + 12, 0x8000);
       },
       W({L"second.dll"}), true},
      {"name past the end of the file",
       [](PeImage& i) { i.Put32(i.descriptors + 12, 0x1000 + static_cast<std::uint32_t>(i.bytes.size())); },
       W({L"second.dll"}), true},
      {"last name without its zero",
       [](PeImage& i) { i.bytes.resize(i.names[1] + 10); }, W({L"first.dll"}), true},
      {"last name cut by the end of the file",
       [](PeImage& i) { i.bytes.resize(i.names[1] + 3); }, W({L"first.dll"}), true},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh image, so no damage carries over to the next one.
    PeImage img = BuildPe(kX64, {"first.dll", "second.dll"});
    c.apply(img);
    bool is_64bit = false;
    const std::vector<std::wstring> names = Read(img.bytes, &is_64bit);
    EXPECT_EQ(c.expected, names);
    EXPECT_EQ(c.flag_set, is_64bit);
  }
}

TEST(PeImports, TableWithoutTerminatingDescriptorEndsAtTheEndOfTheFile) {
  // With tail 0 the file ends right after the second descriptor. With tail 10 a partial third
  // descriptor follows, too short to be read as a whole descriptor.
  for (std::size_t tail : {std::size_t{0}, std::size_t{10}}) {
    SCOPED_TRACE(tail);
    PeImage img = BuildPe(kX64, {"first.dll", "second.dll"});
    // Move the two descriptors to the very end of the file, with nothing after them but
    // `tail` bytes of a cut third one.
    const std::size_t at = img.bytes.size();
    // The 40 bytes hold two 20-byte descriptors. There is no all-zero descriptor to end the table.
    img.bytes.append(40 + tail, '\0');
    img.Put32(at + 12, PeImage::Rva(img.names[0]));
    img.Put32(at + 32, PeImage::Rva(img.names[1]));
    // A nonzero byte makes the partial descriptor look unfinished rather than empty. The walk must
    // still stop, because only 10 of its 20 bytes exist.
    if (tail) img.bytes[at + 40] = 1;
    img.Put32(img.import_directory, PeImage::Rva(at));
    // The section's raw size grows so that the RVA of the appended descriptors maps into it.
    img.Put32(img.section_header + 16, static_cast<std::uint32_t>(img.bytes.size() - 0x200));
    bool is_64bit = false;
    EXPECT_EQ(W({L"first.dll", L"second.dll"}), Read(img.bytes, &is_64bit));
  }
}

TEST(PeImports, TinyAndEmptyFiles) {
  bool is_64bit = true;
  // A null pointer gives a source of size 0, which has no MZ to find.
  EXPECT_TRUE(pe::ImportsFromImage(nullptr, 0, &is_64bit).empty());
  EXPECT_TRUE(Read("", &is_64bit).empty());
  EXPECT_TRUE(Read("MZ", &is_64bit).empty());
  const PeImage img = BuildPe(kX86, {"a.dll"});
  // The cuts fall in the DOS header, just past e_lfanew, inside the machine fields, and inside the
  // section table. Each must fail before the flag is touched.
  for (std::size_t cut : {std::size_t{0x3C}, std::size_t{0x40}, img.nt + 6, img.section_header + 10}) {
    EXPECT_TRUE(Read(img.bytes.substr(0, cut), &is_64bit).empty()) << cut;
  }
  EXPECT_TRUE(is_64bit);  // never written: no cut image had its headers whole
}

TEST(PeImports, LongNamesRunOnToTheirZeroWithinTheFile) {
  const std::string long_name(300, 'x');
  PeImage img = BuildPe(kX86, {long_name, "b.dll"});
  bool is_64bit = true;
  // The 300-byte name has no NUL in its first 256 bytes. ReadName reads on to the next chunk,
  // finds the NUL there and keeps all 300 bytes.
  EXPECT_EQ(std::vector<std::wstring>({std::wstring(300, L'x'), L"b.dll"}), Read(img.bytes, &is_64bit));
  EXPECT_FALSE(is_64bit);

  // A name of more than 256 bytes that reaches the end of the file is kept up to the end.
  PeImage tail = BuildPe(kX86, {"a.dll", long_name});
  // The cut leaves 300 bytes with no NUL. The reader takes 256 bytes, then the last 44, and
  // reaches the end of the file. Since 300 ≥ 256, the name is kept.
  tail.bytes.resize(tail.names[1] + 300);
  EXPECT_EQ(std::vector<std::wstring>({L"a.dll", std::wstring(300, L'x')}), Read(tail.bytes, &is_64bit));
}

TEST(PeImports, Utf8NamesAndByteOrderMark) {
  // The three bytes EF BB BF decode to U+FEFF, which the reader drops. The stray 0xFF byte is
  // expected to come back as U+FFFD.
  PeImage img = BuildPe(kX64, {"\xEF\xBB\xBF" "bom.dll", "caf\xC3\xA9.dll", "bad\xFF.dll"});
  bool is_64bit = false;
  EXPECT_EQ(W({L"bom.dll", L"caf\u00e9.dll", L"bad\uFFFD.dll"}), Read(img.bytes, &is_64bit));
}

TEST(PeImports, HostileTableYieldsABoundedNumberOfNames) {
  // Many descriptors, all pointing at one name that runs to the end of a large file.
  std::vector<std::string> names(20000, "x.dll");
  PeImage img = BuildPe(kX86, names);
  bool is_64bit = true;
  // 20 000 descriptors, but the walk stops at the cap of 4096 names.
  EXPECT_EQ(pe::kMaxPeImportNames, Read(img.bytes, &is_64bit).size());

  PeImage big = BuildPe(kX86, std::vector<std::string>(200, "y.dll"));
  const std::size_t name_at = big.bytes.size();
  // 600 000 bytes of 'n' run to the end of the file with no NUL, and all 200 descriptors point at
  // them.
  big.bytes.append(std::string(600000, 'n'));
  for (std::size_t d = 0; d < 200; ++d) big.Put32(big.descriptors + 20 * d + 12, PeImage::Rva(name_at));
  big.Put32(big.section_header + 16, static_cast<std::uint32_t>(big.bytes.size() - 0x200));
  std::size_t total = 0;
  const auto read = Read(big.bytes, &is_64bit);
  for (const auto& n : read) total += n.size();
  EXPECT_LE(total, pe::kMaxPeImportNameBytes);
  // The first name takes 600 000 of the 1 048 576-byte budget. The second outgrows the remaining
  // 448 576 bytes. Since 600 000 bytes lie between the name and the end of the file, more than the
  // budget, the walk ends with one name.
  EXPECT_EQ(1u, read.size());
}

TEST(PeImports, FromFileInTheMachine) {
  testsupport::TestMachine machine;
  const PeImage img = BuildPe(kX64, {"one.dll", "two.dll"});
  machine.WriteFile(L"C:\\Apps\\Tool\\tool.exe", img.bytes);
  machine.WriteFile(L"C:\\Apps\\Tool\\empty.exe", "");
  bool is_64bit = false;
  // The path differs in case from the one written, and the file is still expected to be found and
  // mapped.
  EXPECT_EQ(W({L"one.dll", L"two.dll"}), pe::ImportsFromFile(L"c:\\apps\\tool\\TOOL.EXE", &is_64bit));
  EXPECT_TRUE(is_64bit);
  is_64bit = false;
  EXPECT_TRUE(pe::ImportsFromFile(L"C:\\Apps\\Tool\\missing.exe", &is_64bit).empty());
  EXPECT_TRUE(pe::ImportsFromFile(L"C:\\Apps\\Tool\\empty.exe", &is_64bit).empty());
  EXPECT_TRUE(pe::ImportsFromFile(L"C:\\Apps\\Tool", &is_64bit).empty());
  // A missing file, an empty file and a folder all fail before parsing, so the flag stays false.
  EXPECT_FALSE(is_64bit);
}

// One section header to lay out: its virtual address, virtual size and raw size.
struct Span {
  std::uint32_t va, virtual_size, raw_size;
};

// An x86 image with one import whose name RVA (0x5000) lies in the sections given, in table
// order; section i maps that RVA onto the name "s<i>.dll". The import table has a section of
// its own, last in the table.
std::string ImageWithSections(const std::vector<Span>& spans) {
  constexpr std::uint32_t kNameRva = 0x5000, kTableRva = 0x100000;
  PeImage img;
  img.nt = 0x40;
  // The section table starts after the 0x18-byte file header and the 0xE0-byte optional header.
  const std::size_t table = img.nt + 0x18 + 0xE0;
  const std::size_t count = spans.size() + 1;
  const std::size_t pool = 0x100000;  // far enough for every raw pointer to stay positive
  // The names take 16-byte slots in the pool, and the descriptors follow the last slot.
  const std::size_t descriptors = pool + 16 * spans.size();
  img.bytes.assign(descriptors + 40, '\0');
  img.bytes[0] = 'M';
  img.bytes[1] = 'Z';
  img.Put32(0x3C, 0x40);
  img.bytes.replace(img.nt, 4, std::string("PE\0\0", 4));
  img.Put16(img.nt + 4, kX86);
  img.Put16(img.nt + 6, static_cast<std::uint16_t>(count));
  img.Put16(img.nt + 0x14, 0xE0);
  // The import directory entry sits at nt + 0x80, its place in the x86 layout, and is 40 bytes:
  // one descriptor plus a zero one.
  img.Put32(img.nt + 0x80, kTableRva);
  img.Put32(img.nt + 0x84, 40);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const std::size_t h = table + 40 * i;
    const std::string name = "s" + std::to_string(i) + ".dll";
    img.bytes.replace(pool + 16 * i, name.size(), name);
    img.Put32(h + 8, spans[i].virtual_size);
    img.Put32(h + 12, spans[i].va);
    img.Put32(h + 16, spans[i].raw_size);
    // The raw pointer is chosen so that the name RVA lands on slot i. For VA 0x4000 and i = 0 it
    // is 0x100000 − 0x1000, and 0x5000 − 0x4000 + 0xFF000 gives 0x100000.
    img.Put32(h + 20, static_cast<std::uint32_t>(pool + 16 * i - (kNameRva - spans[i].va)));
  }
  const std::size_t h = table + 40 * spans.size();
  img.Put32(h + 8, 40);
  img.Put32(h + 12, kTableRva);
  img.Put32(h + 16, 40);
  img.Put32(h + 20, static_cast<std::uint32_t>(descriptors));
  img.Put32(descriptors + 12, kNameRva);
  return img.bytes;
}

TEST(PeImports, AnAddressBelongsToTheFirstSectionThatSpansIt) {
  std::vector<Span> reversed;
  // Section i starts at 0x4000 − 0x10·i and ends at 0x5010 + 0x10·i. Each one covers 0x5000, and
  // later sections start lower and are larger, so table order alone must decide.
  for (std::uint32_t i = 0; i < 1000; ++i) reversed.push_back({0x4000 - 0x10 * i, 0x1010 + 0x20 * i, 0});
  const struct {
    const char* what;
    std::vector<Span> spans;
    const wchar_t* name;  // null: none
  } cases[] = {
      {"one section", {{0x5000, 0x100, 0x100}}, L"s0.dll"},
      {"small first", {{0x5000, 0x100, 0}, {0x4000, 0x2000, 0}}, L"s0.dll"},
      {"large first", {{0x4000, 0x2000, 0}, {0x5000, 0x100, 0}}, L"s0.dll"},
      {"only the second spans it", {{0x6000, 0x100, 0}, {0x4000, 0x1001, 0}}, L"s1.dll"},
      {"first ends right before it", {{0x4000, 0x1000, 0}, {0x5000, 1, 0}}, L"s1.dll"},
      {"none spans it", {{0x5001, 0x10, 0}, {0, 0x5000, 0}}, nullptr},
      {"raw size is the larger", {{0x4000, 0, 0x1001}}, L"s0.dll"},
      {"empty sections", {{0x5000, 0, 0}, {0x5000, 0, 0}, {0x4F00, 0x101, 0}}, L"s2.dll"},
      {"nested", {{0x4000, 0x100, 0}, {0x3000, 0x3000, 0}, {0x5000, 0x10, 0}}, L"s1.dll"},
      {"the first of a thousand", reversed, L"s0.dll"},
      {"spans ending at the top", {{0xFFFFF000u, 0xFFFFFFFFu, 0}, {0x5000, 1, 0}}, L"s1.dll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool is_64bit = true;
    const std::string image = ImageWithSections(c.spans);
    const auto names = Read(image, &is_64bit);
    EXPECT_EQ(c.name ? W({c.name}) : W({}), names);
    EXPECT_FALSE(is_64bit);
  }
}

TEST(PeImports, ManySectionsAndUnmappedNamesAreReadInLinearTime) {
  // Each of these descriptors once cost a walk over all 65 535 sections: against the same table
  // behind one section, reading took a thousand times as long.
  auto seconds_to_read = [](std::uint16_t sections) {
    // Both images carry the same descriptors and names, so any difference in time comes from the
    // section count.
    const std::string image = pefixture::BuildManySectionPe(100000, {"real.dll", "other.dll"}, sections);
    const auto start = std::chrono::steady_clock::now();
    bool is_64bit = true;
    EXPECT_EQ(W({L"real.dll", L"other.dll"}), Read(image, &is_64bit));
    EXPECT_FALSE(is_64bit);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const double one = seconds_to_read(1), many = seconds_to_read(0xFFFF);
  // The factor of 50 and the 2-second slack allow for timing noise while still failing a reader
  // whose cost grows with the section count.
  EXPECT_LT(many, 50 * one + 2.0) << "one section " << one << "s, many " << many << "s";
}

// A source that raises the stop flag once it has served a number of reads.
class StoppingSource : public pe::ByteSource {
 public:
  StoppingSource(const std::string& bytes, std::size_t stop_after, std::atomic<bool>* stop)
      : bytes_(bytes), stop_after_(stop_after), stop_(stop) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  bool Read(std::uint64_t offset, std::size_t length, std::uint8_t* out) override {
    // Reads are counted from 1, so a stop_after of 0 never raises the flag.
    if (++reads == stop_after_) *stop_ = true;
    // There is no bounds check here: this relies on the reader never asking for bytes past Size().
    std::memcpy(out, bytes_.data() + offset, length);
    return true;
  }
  std::size_t reads = 0;

 private:
  const std::string& bytes_;
  std::size_t stop_after_;
  std::atomic<bool>* stop_;
};

TEST(PeImports, StopEndsTheReadingWithTheNamesReadSoFar) {
  const std::vector<std::string> many(3000, "n.dll");
  const PeImage img = BuildPe(kX86, many);
  bool is_64bit = true;
  std::atomic<bool> stop{false};
  StoppingSource unstopped(img.bytes, 0, &stop);
  // 3000 names is under the 4096 cap, so an unstopped walk returns them all.
  EXPECT_EQ(many.size(), pe::ImportsFromSource(unstopped, &is_64bit, &stop).size());

  StoppingSource source(img.bytes, 200, &stop);
  const auto names = pe::ImportsFromSource(source, &is_64bit, &stop);
  EXPECT_GT(names.size(), 0u);
  EXPECT_LT(names.size(), 200u);
  // The flag is checked before each descriptor, so at most one read follows the one that raised
  // it.
  EXPECT_LE(source.reads, 201u);

  // Stopped before it starts: nothing read past the headers.
  StoppingSource early(img.bytes, 0, &stop);
  EXPECT_TRUE(pe::ImportsFromSource(early, &is_64bit, &stop).empty());
  EXPECT_LT(early.reads, 12u);
}

}  // namespace
