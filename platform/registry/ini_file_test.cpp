/*
 * Exercises the private-profile functions against files of a test machine: the reading rules,
 * cutting a value to the buffer, integer parsing, writes that create a file but not its folder,
 * writes that keep every other byte, the four encodings, failed writes, bare file names and
 * concurrent writers. Each test seeds the file with raw bytes through the fixture and reads raw
 * bytes back, so assertions compare exact file contents rather than what the functions under test
 * would parse. The fixture's Get passes a default of "dflt", so that result marks a missing key or
 * a line holding no value.
 */
#include "platform/registry/ini_file.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/files/win_file.h"
#include "platform/text/text.h"
#include "services/test_machine.h"

namespace {

// The folder of this path is absent on a fresh test machine, as the first write test shows; the
// concurrent test creates it before writing.
const wchar_t kFile[] = L"C:\\users\\user\\AppData\\Roaming\\Quenlix\\Config.ini";

class IniFileTest : public ::testing::Test {
 protected:
  // Puts bytes straight into the machine's file, past the functions under test, so each test
  // starts from exactly these bytes.
  void Write(const std::string& bytes) { machine_.WriteFile(kFile, bytes); }
  std::string Read() { return machine_.ReadFile(kFile); }
  // The default "dflt" tells a missing key from a present empty one; 260 characters hold every
  // value here except the truncation test's 300.
  std::wstring Get(const std::wstring& s, const std::wstring& k, const std::wstring& def = L"dflt",
                   DWORD size = 260) {
    return GetPrivateProfileStringW(s, k, def, size, kFile);
  }
  // gtest builds a new fixture for every test, so each test runs on its own machine.
  testsupport::TestMachine machine_;
};

TEST_F(IniFileTest, ReadingRules) {
  // One file holding every reading rule: a line that looks like a comment, a key before any
  // section, padded names, quotes, an unclosed quote, a second "=", an empty value, a line without
  // "=", a key starting with ";", a repeated key in other case, a padded section name and the
  // section repeated in upper case.
  Write("; comment\r\n"
        "Orphan=before any section\r\n"
        "[Setting]\r\n"
        "  LCID = 1031  \r\n"
        "Quoted=\"  spaced  \"\r\n"
        "Single='x'\r\n"
        "Half=\"open\r\n"
        "Eq=a=b\r\n"
        "Empty=\r\n"
        "NoEquals\r\n"
        ";Hidden=1\r\n"
        "lcid=second\r\n"
        "[ other ]\r\n"
        "K=v\r\n"
        "[SETTING]\r\n"
        "Late=not seen\r\n");
  struct Case {
    std::wstring section, key, expected;
  } cases[] = {
      {L"Setting", L"LCID", L"1031"},          // trimmed, first of two wins
      {L"setting", L"lcid", L"1031"},          // case-insensitive
      {L"Setting", L"Quoted", L"  spaced  "},  // one pair of quotes removed
      {L"Setting", L"Single", L"x"},
      {L"Setting", L"Half", L"\"open"},
      {L"Setting", L"Eq", L"a=b"},             // the first "=" splits
      {L"Setting", L"Empty", L""},             // present but empty: not the default
      {L"Setting", L"NoEquals", L"dflt"},
      {L"Setting", L";Hidden", L"1"},          // no comments: a key like any other
      {L"Setting", L"Orphan", L"dflt"},
      {L"", L"Orphan", L"before any section"},  // the section with the empty name
      {L"Other", L"K", L"v"},                  // section names are trimmed
      {L"Setting", L"Late", L"dflt"},          // only the first matching section counts
      {L"Missing", L"K", L"dflt"},
  };
  // The key is converted to UTF-8 for the narrow failure message, so a failing row can be found.
  for (const auto& c : cases) EXPECT_EQ(Get(c.section, c.key), c.expected) << text::WideToUtf8(c.key);
  // Only trailing blanks of the default go: "with blanks  " comes back as "with blanks".
  EXPECT_EQ(Get(L"Setting", L"Missing", L"with blanks  "), L"with blanks");
  // A file that does not exist gives the default, not an error.
  EXPECT_EQ(GetPrivateProfileStringW(L"Setting", L"K", L"x", 260, L"C:\\nowhere\\none.ini"), L"x");
}

TEST_F(IniFileTest, TruncationToTheBuffer) {
  // A 300-character value on LF-only lines, longer than every buffer below.
  Write("[UI]\nTitle=" + std::string(300, 'a') + "\n");
  // A buffer of 260 characters holds 259 of them and the terminating zero.
  EXPECT_EQ(Get(L"UI", L"Title", L"", 260), std::wstring(259, L'a'));
  EXPECT_EQ(Get(L"UI", L"Title", L"", 16), std::wstring(15, L'a'));
  // The default is cut like a value: its 20 characters become the first 15.
  EXPECT_EQ(Get(L"UI", L"Nope", L"abcdefghijklmnopqrst", 16), L"abcdefghijklmno");
  wchar_t buffer[16];
  // The buffer form returns the number of characters copied, not counting the terminating zero.
  EXPECT_EQ(GetPrivateProfileStringW(L"UI", L"Title", L"", buffer, 16, kFile), 15u);
  EXPECT_EQ(std::wstring(buffer), std::wstring(15, L'a'));
  // With a zero-sized buffer nothing can be stored and 0 is returned.
  EXPECT_EQ(GetPrivateProfileStringW(L"UI", L"Title", L"", buffer, 0, kFile), 0u);
}

TEST_F(IniFileTest, IntegerParsing) {
  Write("[S]\nA=7\nB=0\nC=off\nD= 12abc\nE=-5\nF=\nG=+3\nH=4294967297\n");
  struct Case {
    const wchar_t* key;
    UINT expected;
  } cases[] = {
      {L"A", 7}, {L"B", 0}, {L"C", 0}, {L"D", 12}, {L"E", static_cast<UINT>(-5)},
      {L"F", 99}, {L"G", 3}, {L"H", 1}, {L"Missing", 99},
  };
  // Traces: D skips the blank and stops at "a", giving 12; C starts with no digit, giving 0; E
  // gives -5 as its unsigned form; F is empty, so 99; H is 4294967297, 2^32 + 1, and comes back as
  // 1, its low 32 bits.
  for (const auto& c : cases) EXPECT_EQ(GetPrivateProfileIntW(L"S", c.key, 99, kFile), c.expected) << c.key;
  // A missing file gives the default as well.
  EXPECT_EQ(GetPrivateProfileIntW(L"S", L"A", 1, L"C:\\no\\file.ini"), 1u);
}

TEST_F(IniFileTest, WritesCreateFileAndSectionButNeverAFolder) {
  // The AppData folder of the product does not exist yet: no folder is made.
  EXPECT_FALSE(WritePrivateProfileStringW(L"Setting", L"LCID", L"1031", kFile));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(PathFileExistsW(L"C:\\users\\user\\AppData\\Roaming\\Quenlix"));

  // Once the folder exists the same write creates the file, with CR LF lines.
  ASSERT_EQ(SHCreateDirectoryExW(L"C:\\users\\user\\AppData\\Roaming\\Quenlix"), static_cast<int>(ERROR_SUCCESS));
  ASSERT_TRUE(WritePrivateProfileStringW(L"Setting", L"LCID", L"1031", kFile));
  EXPECT_EQ(Read(), "[Setting]\r\nLCID=1031\r\n");
  // Names match without regard to case, so this replaces the value in place and keeps the spelling
  // of the first write.
  ASSERT_TRUE(WritePrivateProfileStringW(L"setting", L"lcid", L"2052", kFile));
  ASSERT_TRUE(WritePrivateProfileStringW(L"Setting", L"AutoScan", L"0", kFile));
  // A section the file lacks is appended at its end.
  ASSERT_TRUE(WritePrivateProfileStringW(L"General", L"CanUpdate", L"1", kFile));
  EXPECT_EQ(Read(), "[Setting]\r\nLCID=2052\r\nAutoScan=0\r\n[General]\r\nCanUpdate=1\r\n");
  EXPECT_EQ(GetPrivateProfileIntW(L"Setting", L"LCID", 0, kFile), 2052u);
}

TEST_F(IniFileTest, WritesKeepEverythingElse) {
  Write("; kept comment\n[A]\nx = 1 \n\n[B]\ny=2\n\n[C]\nz=3");  // LF lines, no final newline
  // The expected bytes show the new key lands right after "x = 1 ", ahead of the blank line before
  // [B].
  ASSERT_TRUE(WritePrivateProfileStringW(L"A", L"new", L"n", kFile));
  // Only y's line changes; the expected bytes show it keeps its LF.
  ASSERT_TRUE(WritePrivateProfileStringW(L"B", L"y", L"two", kFile));
  // The file ends without a line end, so z=3 gains CR LF before w=4 is appended behind it.
  ASSERT_TRUE(WritePrivateProfileStringW(L"C", L"w", L"4", kFile));
  // Untouched lines keep their bytes and line ends; new lines end in CR LF.
  EXPECT_EQ(Read(), "; kept comment\n[A]\nx = 1 \nnew=n\r\n\n[B]\ny=two\n\n[C]\nz=3\r\nw=4\r\n");
}

TEST_F(IniFileTest, WritesNeverReencodeOtherLines) {
  // Bytes the code page cannot decode (a lone GBK lead byte, a stray 0x80) survive a write of
  // another key, and writing the value a key already has leaves the file as it was.
  machine_.SetIni("User", "AnsiCodePage", "936");
  // Broken holds bytes the code page cannot decode; after each write below they must still be
  // there unchanged.
  const std::string other = "[UI]\r\nBroken=\x81\x20\x80\xFF\r\nName=\xD6\xD0\r\n";
  Write(other);
  // For the file to equal `other` afterwards, this value must compare equal to the one decoded
  // from Name's bytes.
  ASSERT_TRUE(WritePrivateProfileStringW(L"UI", L"Name", L"\x4E2D", kFile));
  EXPECT_EQ(Read(), other);
  // A different value rewrites only the Name line, in the code page's bytes.
  ASSERT_TRUE(WritePrivateProfileStringW(L"UI", L"Name", L"\x6587", kFile));
  EXPECT_EQ(Read(), "[UI]\r\nBroken=\x81\x20\x80\xFF\r\nName=\xCE\xC4\r\n");
}

// UTF-16BE made by swapping each byte pair of the UTF-16LE form; the bound stops before an
// unpaired last byte.
std::string Utf16Be(const std::wstring& text) {
  std::string bytes = text::WideToUtf16Le(text);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  return bytes;
}

TEST_F(IniFileTest, EncodingsAreReadAndKept) {
  // Each file is read, gets one key written, and is read again: the written key, the key read
  // first and every other byte of the file stay as the encoding spells them.
  const std::string le_bom = "\xFF\xFE", be_bom = "\xFE\xFF";
  const std::wstring lines = L"[UI]\r\nName=\x4E2D\r\n";
  // An empty written_reads_as means the written value reads back as given; the ANSI case sets it
  // because a character the code page lacks returns as "?".
  struct Case {
    const char* name;
    std::string bytes;
    std::wstring read_key, read_value, written_key, written_value;
    std::string after;
    std::wstring written_reads_as = {};  // when not the value written
  } cases[] = {
      // ANSI (code page 1252): the byte E9 is é; ? for what the code page lacks.
      {"ANSI", "[UI]\nName=Caf\xE9\n", L"Name", L"Caf\xE9", L"Other", L"\xFC\x4E2D",
       "[UI]\nName=Caf\xE9\nOther=\xFC?\r\n", L"\xFC?"},
      {"UTF-8 with its mark", "\xEF\xBB\xBF[UI]\nName=\xE4\xB8\xAD\n", L"Name", L"\x4E2D", L"Name", L"\x6587",
       "\xEF\xBB\xBF[UI]\nName=\xE6\x96\x87\n"},
      {"UTF-16LE", le_bom + text::WideToUtf16Le(lines), L"Name", L"\x4E2D", L"More", L"x",
       le_bom + text::WideToUtf16Le(lines + L"More=x\r\n")},
      {"UTF-16BE", be_bom + Utf16Be(lines), L"Name", L"\x4E2D", L"More", L"x", be_bom + Utf16Be(lines + L"More=x\r\n")},
      // A stray last byte is half a character and goes.
      {"UTF-16LE of odd length", le_bom + text::WideToUtf16Le(lines) + "A", L"Name", L"\x4E2D", L"More", L"x",
       le_bom + text::WideToUtf16Le(lines + L"More=x\r\n")},
      {"UTF-16BE of odd length", be_bom + Utf16Be(lines) + "A", L"Name", L"\x4E2D", L"More", L"x",
       be_bom + Utf16Be(lines + L"More=x\r\n")},
      {"UTF-16LE of odd length without a last line end", le_bom + text::WideToUtf16Le(L"[UI]\r\nName=\x4E2D") + "\x0A",
       L"Name", L"\x4E2D", L"More", L"x", le_bom + text::WideToUtf16Le(lines + L"More=x\r\n")},
  };
  // Every case overwrites the same file, so no case depends on an earlier one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.bytes);
    EXPECT_EQ(Get(L"UI", c.read_key), c.read_value);
    ASSERT_TRUE(WritePrivateProfileStringW(L"UI", c.written_key, c.written_value, kFile));
    EXPECT_EQ(Read(), c.after);
    EXPECT_EQ(Get(L"UI", c.written_key), c.written_reads_as.empty() ? c.written_value : c.written_reads_as);
    // The key read first is read again only when another key was written, to show the write left
    // it alone.
    if (c.read_key != c.written_key) {
      EXPECT_EQ(Get(L"UI", c.read_key), c.read_value);
    }
  }
}

TEST_F(IniFileTest, FailedWritesReportAndChangeNothing) {
  Write("[A]\nx=1\n");
  // A read-only file refuses the write, and the old value must still be read.
  ASSERT_TRUE(SetFileAttributesW(kFile, FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(WritePrivateProfileStringW(L"A", L"x", L"2", kFile));
  EXPECT_EQ(Get(L"A", L"x"), L"1");
  ASSERT_TRUE(SetFileAttributesW(kFile, FILE_ATTRIBUTE_NORMAL));

  // Share mode 0 holds the file exclusively, so the write must fail with ERROR_SHARING_VIOLATION
  // rather than write through.
  HANDLE held = CreateFileW(kFile, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WritePrivateProfileStringW(L"A", L"x", L"3", kFile));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // Closed before reading again, so the read is not refused as well.
  CloseHandle(held);
  EXPECT_EQ(Get(L"A", L"x"), L"1");
}

TEST_F(IniFileTest, BareNameLivesInTheWindowsFolder) {
  // A name without a folder is written into C:\Windows; reading under the upper-case name finds
  // the same file.
  ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"k", L"v", L"win.ini"));
  EXPECT_EQ(machine_.ReadFile(L"C:\\Windows\\win.ini"), "[S]\r\nk=v\r\n");
  EXPECT_EQ(GetPrivateProfileStringW(L"S", L"k", L"", 260, L"WIN.INI"), L"v");
}

TEST_F(IniFileTest, ConcurrentWritersLoseNoKey) {
  SHCreateDirectoryExW(L"C:\\users\\user\\AppData\\Roaming\\Quenlix");
  std::vector<std::thread> threads;
  // Four threads write 20 keys each into their own section; all 80 must survive, and each write
  // reads, edits and replaces the whole file, so this needs the process-wide serialisation.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i) {
        WritePrivateProfileStringW(L"S" + std::to_wstring(t), L"k" + std::to_wstring(i), std::to_wstring(i), kFile);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 20; ++i) {
      // The default -1 becomes 4294967295 for a missing key, which no expected i matches.
      EXPECT_EQ(GetPrivateProfileIntW(L"S" + std::to_wstring(t), L"k" + std::to_wstring(i), -1, kFile),
                static_cast<UINT>(i));
    }
  }
}

}  // namespace
