/*
 * Tests list reading. Files are scrambled by an external Python script, so the reader is checked
 * against a writer that shares none of its code, and each fixture test first sets the deployment
 * settings to a fixed constant. Further tests cover file names and the choice of list per OS,
 * entry building for plain, net and vc lists, folder substitution, the 4.8-to-4.5 switch, the net
 * switch, malformed text and stopping. The Parse helper copies the entries of a ScanEntryList into
 * a vector and checks them against the list's count.
 */
#include "engine/list_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/registry/deployment_settings.h"
#include "services/test_machine.h"

namespace {

// The same value reaches the script on its command line and reaches ReadListFile through the
// deployment settings.
constexpr std::uint32_t kConstant = 0x5A3C96E1u;

// Scrambles a file the way the lists' producer does, written apart from the reader under test.
constexpr char kScrambler[] = R"PY(
import sys
path, constant = sys.argv[1], int(sys.argv[2])
data = bytearray(open(path, 'rb').read())
k = 0
while k + 4 < len(data):
    word = int.from_bytes(data[k:k + 4], 'little') ^ constant
    data[k:k + 4] = word.to_bytes(4, 'little')
    k += 4
open(path, 'wb').write(data)
)PY";

class ListFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::DeploymentSettings settings;
    settings.scramble_constant = kConstant;
    // SetUp runs before each fixture test, so every read in these tests unscrambles with
    // kConstant.
    platform::SetSettingsForTest(settings);
  }

  // Writes `plain` scrambled by the independent writer at a Windows path of the machine.
  void WriteScrambled(const std::wstring& path, const std::string& plain) {
    // The plain bytes are written first, and the script then rewrites the host file in place.
    machine_.WriteFile(path, plain);
    testsupport::TempDir dir;
    std::filesystem::path script = dir.path() / "scramble.py";
    std::ofstream(script) << kScrambler;
    std::string out;
    // With 2>&1 the script's error output is captured, and it is printed when the exit code is not
    // 0.
    ASSERT_EQ(0, testsupport::RunCommand("/usr/bin/python3 '" + script.string() + "' '" +
                                             machine_.Host(path).string() + "' " +
                                             std::to_string(kConstant) + " 2>&1",
                                         &out))
        << out;
  }

  testsupport::TestMachine machine_;
};

TEST_F(ListFileTest, ScramblingLeavesTheLastWordAndTheTailAlone) {
  const std::wstring path = L"C:\\data\\x.dat";
  // The last case has 21 bytes: the words at 0 to 16 are scrambled, since 16 + 4 < 21, and only
  // the final byte stays plain.
  for (std::string plain : {"ABCD", "ABCDEFGH", "ABCDEFGHI", "[{\"name\":\"a.dll\"}]xyz"}) {
    WriteScrambled(path, plain);
    std::string stored = machine_.ReadFile(path);
    // The writer scrambled every word but the last whole one: 4 bytes stay, 8 keep the
    // second word, 9 keep the ninth byte.
    if (plain.size() == 4) {
      EXPECT_EQ(plain, stored);
    }
    if (plain.size() == 8) {
      EXPECT_NE(plain.substr(0, 4), stored.substr(0, 4));
      EXPECT_EQ(plain.substr(4), stored.substr(4));
    }
    if (plain.size() == 9) {
      EXPECT_NE(plain.substr(4, 4), stored.substr(4, 4));
      EXPECT_EQ(plain.substr(8), stored.substr(8));
    }
    // However much is left plain, ReadListFile must return the exact text.
    EXPECT_EQ(plain, ReadListFile(path)) << plain.size() << " bytes";
  }
}

TEST_F(ListFileTest, TextEndsAtTheFirstNulByte) {
  const std::wstring path = L"C:\\data\\x.dat";
  // The text stops at the first NUL, although more JSON follows it.
  WriteScrambled(path, std::string("[1,2]\0\0\0[3]", 11));
  EXPECT_EQ("[1,2]", ReadListFile(path));
  // A leading NUL gives empty text, although eight more bytes follow.
  WriteScrambled(path, std::string("\0abcdefgh", 9));
  EXPECT_EQ("", ReadListFile(path));
}

TEST_F(ListFileTest, MissingOrEmptyFileGivesNoText) {
  // A missing file and an empty file both give empty text.
  EXPECT_EQ("", ReadListFile(L"C:\\data\\missing.dat"));
  machine_.WriteFile(L"C:\\data\\empty.dat", "");
  EXPECT_EQ("", ReadListFile(L"C:\\data\\empty.dat"));
}

TEST(ListFileNames, NamesAndSystemListChoice) {
  EXPECT_EQ(L"dx_64.dat", ListFileName(ScanListKind::kDx, true));
  EXPECT_EQ(L"downlevel_32.dat", ListFileName(ScanListKind::kDownlevel, false));
  EXPECT_EQ(L"net_64.dat", ListFileName(ScanListKind::kNet, true));
  EXPECT_EQ(L"vc_32.dat", ListFileName(ScanListKind::kVc, false));
  EXPECT_EQ(L"win11_64.dat", ListFileName(ScanListKind::kWin11, true));

  const struct {
    const wchar_t* os;
    bool has_list;
    ScanListKind kind;
  } cases[] = {
      {L"Windows7", true, ScanListKind::kWin7},   {L"Windows7.1", true, ScanListKind::kWin7},
      {L"Windows8", true, ScanListKind::kWin8},   {L"Windows8.1", true, ScanListKind::kWin8},
      {L"Windows10", true, ScanListKind::kWin10}, {L"Windows11", true, ScanListKind::kWin11},
      {L"WindowsVista", false, {}},               {L"WindowsXP", false, {}},
      {L"windows10", false, {}},                  {L"", false, {}},
  };
  for (const auto& c : cases) {
    // kind starts as kDx, and its value is checked only when a list exists.
    ScanListKind kind = ScanListKind::kDx;
    // The "windows10" case fails because the search is case-sensitive. "Windows7.1" and
    // "Windows8.1" fall to their base lists.
    EXPECT_EQ(c.has_list, SystemListForOs(c.os, &kind)) << c.os;
    if (c.has_list) {
      EXPECT_EQ(c.kind, kind) << c.os;
    }
  }
}

std::vector<ScanEntry> Parse(ScanListKind kind, const std::string& text, const ListRules& rules,
                             bool* parsed = nullptr) {
  ScanEntryList list;
  bool ok = AppendListEntries(kind, text, rules, nullptr, &list);
  if (parsed) *parsed = ok;
  std::vector<ScanEntry> out;
  // The entries are walked through their next links, in the order they were appended.
  for (ScanEntry* e = list.first; e; e = e->next) {
    out.emplace_back();
    out.back().CopyFrom(e);
  }
  // The list's own count must equal the number of linked entries.
  EXPECT_EQ(static_cast<std::int32_t>(out.size()), list.count);
  return out;
}

// These folders equal the defaults, so no substitution happens unless a test changes them.
ListRules Rules(const wchar_t* os = L"Windows10") {
  ListRules rules;
  rules.windowsFolder = L"C:\\Windows";
  rules.programFilesFolder = L"C:\\Program Files";
  rules.osName = os;
  return rules;
}

TEST(ListEntries, PlainListsNetAndVc) {
  auto dx = Parse(ScanListKind::kDx,
                  R"([{"name":"d3dx9_43.dll","path":"C:\\Windows\\System32\\","url":"dx/x64/"},
                      {"name":"xinput1_3.dll","path":"C:\\Windows\\SysWOW64\\"}])",
                  Rules());
  ASSERT_EQ(2u, dx.size());
  EXPECT_EQ(L"d3dx9_43.dll", dx[0].name);
  EXPECT_EQ(L"C:\\Windows\\System32\\", dx[0].folder);
  EXPECT_EQ(L"C:\\Windows\\System32\\d3dx9_43.dll", dx[0].fullPath);
  EXPECT_EQ(L"dx/x64/d3dx9_43.dll", dx[0].downloadKey);
  // A freshly built plain entry has none of the three flags set.
  EXPECT_FALSE(dx[0].vcPackage || dx[0].dotNet || dx[0].present);
  EXPECT_EQ(L"xinput1_3.dll", dx[1].downloadKey);  // a missing key reads as empty text

  auto net = Parse(ScanListKind::kNet,
                   R"([{"show":"Microsoft .NET Framework 4.8","cmd":"/q /norestart",
                        "path":"C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\",
                        "name":"clr.dll","url":"net/Microsoft .NET Framework 4.8"}])",
                   Rules());
  ASSERT_EQ(1u, net.size());
  EXPECT_TRUE(net[0].dotNet);
  EXPECT_FALSE(net[0].vcPackage);
  EXPECT_EQ(L"Microsoft .NET Framework 4.8", net[0].name);
  EXPECT_EQ(L"/q /norestart", net[0].arguments);
  // fullPath joins the folder with the "name" member, while the entry's name is the show text.
  EXPECT_EQ(L"C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\clr.dll", net[0].fullPath);
  EXPECT_EQ(L"net/Microsoft .NET Framework 4.8", net[0].downloadKey);

  auto vc = Parse(ScanListKind::kVc,
                  R"([{"url":"vc/2015x86","show":"Microsoft Visual C++ 2015 x86","cmd":"/q",
                       "file":[{"p":"C:\\Windows\\SysWOW64\\","f":"vcruntime140.dll"},
                               {"p":"C:\\Windows\\WinSxS\\x86_a\\","f":"msvcp140.dll"},
                               {"p":"C:\\Windows\\SysWOW64\\","f":"concrt140.dll"}]}])",
                  Rules());
  ASSERT_EQ(3u, vc.size());
  for (const auto& e : vc) {
    EXPECT_TRUE(e.vcPackage);
    EXPECT_FALSE(e.dotNet);
    EXPECT_EQ(L"Microsoft Visual C++ 2015 x86", e.name);
    EXPECT_EQ(L"/q", e.arguments);
    EXPECT_EQ(L"vc/2015x86", e.downloadKey);
  }
  // Each file object keeps its own folder and file name.
  EXPECT_EQ(L"C:\\Windows\\WinSxS\\x86_a\\", vc[1].folder);
  EXPECT_EQ(L"C:\\Windows\\WinSxS\\x86_a\\msvcp140.dll", vc[1].fullPath);
  EXPECT_EQ(L"C:\\Windows\\SysWOW64\\concrt140.dll", vc[2].fullPath);
}

TEST(ListEntries, FolderSubstitutionsAndTheirCaseRules) {
  ListRules rules = Rules();
  rules.windowsFolder = L"D:\\WINDOWS";
  rules.programFilesFolder = L"E:\\Programs";
  const std::string element = R"({"name":"a.dll","show":"A","path":"%s"})";
  // Plain lists substitute only the Windows folder and net lists both folders. A default spelt in
  // other case is left alone, and every occurrence of the default is replaced.
  const struct {
    ScanListKind kind;
    std::string path;  // JSON-escaped
    std::wstring folder;
  } cases[] = {
      {ScanListKind::kDx, "C:\\\\Windows\\\\System32\\\\", L"D:\\WINDOWS\\System32\\"},
      {ScanListKind::kDx, "c:\\\\windows\\\\System32\\\\", L"c:\\windows\\System32\\"},
      {ScanListKind::kDx, "C:\\\\Program Files\\\\X\\\\", L"C:\\Program Files\\X\\"},
      {ScanListKind::kNet, "C:\\\\Program Files\\\\X\\\\", L"E:\\Programs\\X\\"},
      {ScanListKind::kNet, "C:\\\\Windows\\\\x\\\\C:\\\\Windows\\\\", L"D:\\WINDOWS\\x\\D:\\WINDOWS\\"},
      {ScanListKind::kNet, "c:\\\\program files\\\\X\\\\", L"c:\\program files\\X\\"},
  };
  // Each case puts its path in place of %s in a one-element list.
  for (const auto& c : cases) {
    std::string text = "[" + element + "]";
    text.replace(text.find("%s"), 2, c.path);
    auto entries = Parse(c.kind, text, rules);
    ASSERT_EQ(1u, entries.size()) << c.path;
    EXPECT_EQ(c.folder, entries[0].folder) << c.path;
  }

  // Folders that equal the defaults but for case change nothing.
  rules.windowsFolder = L"c:\\windows";
  rules.programFilesFolder = L"c:\\program files";
  auto same = Parse(ScanListKind::kNet,
                    R"([{"path":"C:\\Windows\\C:\\Program Files\\","name":"n"}])", rules);
  ASSERT_EQ(1u, same.size());
  // Both machine folders match the defaults but for case, so nothing is replaced.
  EXPECT_EQ(L"C:\\Windows\\C:\\Program Files\\", same[0].folder);

  // A vc file's folder takes the Windows rule only.
  rules.windowsFolder = L"D:\\WINDOWS";
  rules.programFilesFolder = L"E:\\Programs";
  auto vc = Parse(ScanListKind::kVc,
                  R"([{"file":[{"p":"C:\\Windows\\C:\\Program Files\\","f":"x.dll"}]}])", rules);
  ASSERT_EQ(1u, vc.size());
  // The Windows folder is replaced, and Program Files stays as written.
  EXPECT_EQ(L"D:\\WINDOWS\\C:\\Program Files\\", vc[0].folder);
}

TEST(ListEntries, DotNet48BecomesDotNet45BelowWindows10) {
  const std::string text =
      R"([{"show":"Microsoft .NET Framework 4.8","name":"clr.dll",
           "url":"net/Microsoft .NET Framework 4.8/Microsoft .NET Framework 4.8.exe"}])";
  const struct {
    const wchar_t* os;
    const wchar_t* version;
  } cases[] = {{L"Windows7", L"4.5"},  {L"Windows8.1", L"4.5"}, {L"Windows10", L"4.8"},
               {L"Windows11", L"4.8"}, {L"WindowsXP", L"4.5"}};
  for (const auto& c : cases) {
    auto entries = Parse(ScanListKind::kNet, text, Rules(c.os));
    ASSERT_EQ(1u, entries.size());
    const std::wstring v = c.version;
    EXPECT_EQ(L"Microsoft .NET Framework " + v, entries[0].name) << c.os;
    // Both occurrences of the version in the download key change.
    EXPECT_EQ(L"net/Microsoft .NET Framework " + v + L"/Microsoft .NET Framework " + v + L".exe",
              entries[0].downloadKey)
        << c.os;
  }
}

TEST(ListEntries, NetSwitchZeroSkipsOnlyTheFrameworkEntries) {
  const std::string text =
      R"([{"show":"Microsoft .NET Framework 4.8","name":"clr.dll"},
          {"show":"DirectX End-User Runtime","name":"dx.dll"},
          {"show":"microsoft .net framework 3.5","name":"mscorwks.dll"}])";
  ListRules rules = Rules();
  // With the default netSwitch of 1, all three entries are kept.
  EXPECT_EQ(3u, Parse(ScanListKind::kNet, text, rules).size());
  rules.netSwitch = 0;
  auto entries = Parse(ScanListKind::kNet, text, rules);
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ(L"DirectX End-User Runtime", entries[0].name);
  EXPECT_EQ(L"microsoft .net framework 3.5", entries[1].name);  // the test is case-sensitive
  // The switch applies to the net list only.
  EXPECT_EQ(3u, Parse(ScanListKind::kDx, text, rules).size());
}

TEST(ListEntries, MalformedListsNeverCrash) {
  const struct {
    std::string text;
    bool parsed;
    std::size_t entries;
  } cases[] = {
      {"// list\n[ /* one */ {\"name\":\"a.dll\"} ]", true, 1},
      {"\xEF\xBB\xBF[{\"name\":\"a.dll\"}]", true, 1},  // the reader skips a byte-order mark
      {"null", true, 0},
      {"{\"name\":\"a.dll\"}", false, 0},
      {"\"text\"", false, 0},
      {"[{\"name\":\"a.dll\"}", false, 0},
      {"", false, 0},
      {"[1, \"x\", null, [], {\"name\":\"b.dll\"}]", true, 1},
      {"[{\"name\":5,\"path\":true,\"url\":[1]}]", true, 1},
      {"[{\"name\":{\"a\":1},\"path\":null}]", true, 1},
      {std::string(100000, '[') + std::string(100000, ']'), false, 0},
  };
  // Every case runs as both a dx and a net list. An object or string root fails, an empty text
  // fails, and a text nested 100000 deep fails without throwing. Only object elements give
  // entries.
  for (const auto& c : cases) {
    for (ScanListKind kind : {ScanListKind::kDx, ScanListKind::kNet}) {
      bool parsed = false;
      auto entries = Parse(kind, c.text, Rules(), &parsed);
      EXPECT_EQ(c.parsed, parsed) << c.text.substr(0, 40);
      EXPECT_EQ(c.entries, entries.size()) << c.text.substr(0, 40);
    }
  }
  auto typed = Parse(ScanListKind::kDx, R"([{"name":5,"path":true,"url":[1]}])", Rules());
  ASSERT_EQ(1u, typed.size());
  // Non-string values are turned into text: 5 reads as "5" and true as "true".
  EXPECT_EQ(L"5", typed[0].name);
  EXPECT_EQ(L"true", typed[0].folder);

  // vc elements whose "file" is missing, not an array, or holds no objects give nothing.
  auto vc = Parse(ScanListKind::kVc,
                  R"([{"show":"a"},{"show":"b","file":{"p":"x","f":"y"}},{"show":"c","file":"x"},
                      {"show":"d","file":[1,"x",null,{"f":"ok.dll"}]}])",
                  Rules());
  // Only the object inside d's array gives an entry.
  ASSERT_EQ(1u, vc.size());
  EXPECT_EQ(L"d", vc[0].name);
  // "p" is missing, so the folder is empty and fullPath is the file name alone.
  EXPECT_EQ(L"ok.dll", vc[0].fullPath);
}

TEST(ListEntries, StopKeepsTheEntriesSoFar) {
  // The stop is set before the call, so the loop ends before the first element, yet the call still
  // returns true.
  std::atomic<bool> stop{true};
  ScanEntryList list;
  EXPECT_TRUE(AppendListEntries(ScanListKind::kDx, R"([{"name":"a"},{"name":"b"}])", Rules(),
                                &stop, &list));
  EXPECT_EQ(0, list.count);
  stop = false;
  // The second call appends to the same list, which is still empty after the first.
  EXPECT_TRUE(AppendListEntries(ScanListKind::kDx, R"([{"name":"a"},{"name":"b"}])", Rules(),
                                &stop, &list));
  EXPECT_EQ(2, list.count);
  EXPECT_EQ(L"a", list.first->name);
  // first and last follow the order of the elements in the text.
  EXPECT_EQ(L"b", list.last->name);
}

}  // namespace
