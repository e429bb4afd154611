#include "core/language.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "core/app_identity.h"
#include "core/cipher.h"
#include "platform/files/compound_file.h"
#include "platform/files/win_file.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/text.h"
#include "services/test_machine.h"

namespace {

constexpr std::uint32_t kConstant = 0x5A3C96E1;
const wchar_t kProgramFolder[] = L"C:\\Program Files (x86)\\Ravendel";

std::string Utf16(const std::wstring& s) { return text::WideToUtf16Le(s); }

// XORs the word at `offset` with the constant, by hand (independent of ScrambleWords).
std::string XorWord(std::string bytes, std::size_t offset) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] ^= static_cast<char>((kConstant >> (8 * i)) & 0xFF);
  return bytes;
}

class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::DeploymentSettings settings;
    settings.scramble_constant = kConstant;
    platform::SetSettingsForTest(settings);
    AppInfo().ProgramFolder = kProgramFolder;
    AppInfo().LanguageId = 0;
  }
  // Writes a language file with the given raw (already stored-form) streams.
  std::wstring WriteLanguageFile(const std::wstring& code,
                                 const std::vector<std::pair<std::wstring, std::string>>& streams) {
    std::wstring path = std::wstring(kProgramFolder) + L"\\language\\" + code + L".dat";
    machine_.WriteFile(path, platform::BuildCompoundFile(streams));
    return path;
  }
  std::wstring Read(const std::wstring& path, const std::wstring& section, const std::wstring& key,
                    bool* found = nullptr, DWORD size = 260) {
    std::wstring out = L"junk";
    bool f = ReadLanguageValue(section, key, L"default", &out, size, path);
    if (found) *found = f;
    return out;
  }
  testsupport::TestMachine machine_;
};

TEST(ScrambleWordsTest, OnlyWordsThatEndBeforeTheLastByte) {
  struct Case {
    std::size_t length;
    std::size_t scrambled_words;
  } cases[] = {{0, 0}, {3, 0}, {4, 0}, {5, 1}, {8, 1}, {9, 2}, {10, 2}, {12, 2}, {13, 3}};
  for (const auto& c : cases) {
    std::string bytes(c.length, '\0');
    ScrambleWords(bytes.data(), bytes.size(), 0x04030201);
    std::string expected(c.length, '\0');
    for (std::size_t w = 0; w < c.scrambled_words; ++w) {
      expected[4 * w] = 1, expected[4 * w + 1] = 2, expected[4 * w + 2] = 3, expected[4 * w + 3] = 4;
    }
    EXPECT_EQ(bytes, expected) << c.length;
  }
}

TEST_F(LanguageTest, StreamsOf4_8_9And10Bytes) {
  // 4 bytes ("k=", no terminator): stored as is.
  std::string four = Utf16(L"k=");
  // 8 bytes ("k=v" and its zero): only the first word is scrambled.
  std::string eight = XorWord(Utf16(L"k=v") + std::string(2, '\0'), 0);
  // 9 bytes: two words scrambled, the odd last byte kept and ignored.
  std::string nine = XorWord(XorWord(Utf16(L"k=vw") + std::string(1, '\x7f'), 0), 4);
  // 10 bytes ("k=vw" and its zero): the first two words scrambled, the last two bytes kept.
  std::string ten = XorWord(XorWord(Utf16(L"k=vw") + std::string(2, '\0'), 0), 4);
  std::wstring path = WriteLanguageFile(L"en", {{L"Four", four}, {L"Eight", eight}, {L"Nine", nine}, {L"Ten", ten}});
  bool found = false;
  EXPECT_EQ(Read(path, L"Four", L"k", &found), L"");
  EXPECT_TRUE(found);
  EXPECT_EQ(Read(path, L"Eight", L"k", &found), L"v");
  EXPECT_TRUE(found);
  EXPECT_EQ(Read(path, L"Nine", L"k", &found), L"vw");
  EXPECT_TRUE(found);
  EXPECT_EQ(Read(path, L"Ten", L"k", &found), L"vw");
  EXPECT_TRUE(found);
  // The tool's writer gives the same stored form ("k=v", its zero and the closing empty string).
  EXPECT_EQ(BuildLanguageSection({{L"k", L"v"}}, kConstant),
            XorWord(XorWord(Utf16(L"k=v") + std::string(4, '\0'), 0), 4));
}

TEST_F(LanguageTest, KeyAndValueRules) {
  std::wstring long_value(300, L'x');
  long_value[258] = L'y';
  std::string ui = BuildLanguageSection(
      {
          {L"Formula", L"a=b"},
          {L"Title", L"Upper"},
          {L"Title", L"second"},
          {L"Long", long_value},
          {L"Empty", L""},
          {L"Wide", L"\x4E2D\x6587 \x1F600"},
      },
      0);
  // A string without "=" in front of the others.
  ui = Utf16(L"just text") + std::string(2, '\0') + ui;
  ScrambleWords(ui.data(), ui.size(), kConstant);
  std::wstring path = WriteLanguageFile(L"en", {{L"UI", ui}});
  bool found = false;
  EXPECT_EQ(Read(path, L"UI", L"Formula"), L"a=b");
  EXPECT_EQ(Read(path, L"UI", L"Title"), L"Upper");       // the first of two wins
  EXPECT_EQ(Read(path, L"UI", L"title", &found), L"default");  // case-sensitive
  EXPECT_FALSE(found);
  EXPECT_EQ(Read(path, L"UI", L"Titl", &found), L"default");   // full length
  EXPECT_FALSE(found);
  EXPECT_EQ(Read(path, L"UI", L"just text", &found), L"default");
  EXPECT_FALSE(found);
  EXPECT_EQ(Read(path, L"UI", L"Empty", &found), L"");
  EXPECT_TRUE(found);
  std::wstring cut = Read(path, L"UI", L"Long");
  EXPECT_EQ(cut.size(), 259u);
  EXPECT_EQ(cut.back(), L'y');
  EXPECT_EQ(Read(path, L"UI", L"Wide"), L"\x4E2D\x6587 \x1F600");
  // A cut never leaves half of a surrogate pair: 4 units hold "中文 " and not the emoji's half.
  EXPECT_EQ(Read(path, L"UI", L"Wide", nullptr, 5), L"\x4E2D\x6587 ");
  // The default is cut the same way, and section names are compared without case.
  EXPECT_EQ(Read(path, L"ui", L"Formula"), L"a=b");
  std::wstring def;
  EXPECT_FALSE(ReadLanguageValue(L"UI", L"Missing", L"abcdef", &def, 4, path));
  EXPECT_EQ(def, L"abc");
}

TEST_F(LanguageTest, StreamWithoutTerminatorsStillEnds) {
  std::string raw = Utf16(L"a=1") + std::string(2, '\0') + Utf16(L"key=value");  // no zeros at the end
  std::string odd = raw + "\x41";                                                 // and an odd byte
  ScrambleWords(raw.data(), raw.size(), kConstant);
  ScrambleWords(odd.data(), odd.size(), kConstant);
  std::wstring path = WriteLanguageFile(L"en", {{L"UI", raw}, {L"Message", odd}});
  EXPECT_EQ(Read(path, L"UI", L"key"), L"value");
  EXPECT_EQ(Read(path, L"Message", L"key"), L"value");
}

TEST_F(LanguageTest, SectionsOfOneHundredAndTwentyEightKiBAndMoreAreCut) {
  // One key at the start, one straddling the limit, one far behind it.
  std::vector<std::pair<std::wstring, std::wstring>> entries = {{L"First", L"1"}};
  std::size_t units = 8;  // "First=1" and its zero
  for (int i = 0; units * 2 + 140 < kLanguageStreamLimit - 40; ++i) {
    std::wstring key = L"Filler" + std::to_wstring(i);
    entries.emplace_back(key, std::wstring(50, L'f'));
    units += key.size() + 1 + 50 + 1;
  }
  entries.emplace_back(L"Straddle", std::wstring(100, L's'));
  for (int i = 0; i < 1000; ++i) entries.emplace_back(L"After" + std::to_wstring(i), L"a");
  std::string big = BuildLanguageSection(entries, kConstant);
  ASSERT_GT(big.size(), kLanguageStreamLimit);
  std::string exact = big.substr(0, kLanguageStreamLimit);
  std::wstring path = WriteLanguageFile(L"en", {{L"UI", big}, {L"Exact", exact}});
  bool found = false;
  EXPECT_EQ(Read(path, L"UI", L"First"), L"1");
  EXPECT_EQ(Read(path, L"UI", L"After5", &found), L"default");
  EXPECT_FALSE(found);
  // The string cut by the limit ends at the limit: its value is whatever fitted. (The word that
  // ends exactly at the limit is not unscrambled by the rule, so its two units are not 's'.)
  std::wstring straddle = Read(path, L"Exact", L"Straddle", &found);
  EXPECT_TRUE(found);
  ASSERT_GT(straddle.size(), 2u);
  EXPECT_LT(straddle.size(), 100u);
  EXPECT_EQ(straddle.substr(0, straddle.size() - 2), std::wstring(straddle.size() - 2, L's'));
  // The same through the in-memory reader, which is what the fuzz target drives.
  std::wstring value;
  EXPECT_TRUE(FindLanguageValue(big, kConstant, L"First", &value, 260));
  EXPECT_FALSE(FindLanguageValue(big, kConstant, L"After999", &value, 260));
}

TEST_F(LanguageTest, MissingFileSectionOrKeyGiveTheDefault) {
  std::wstring path = WriteLanguageFile(L"en", {{L"UI", BuildLanguageSection({{L"A", L"1"}}, kConstant)},
                                                {L"Empty", std::string()}});
  bool found = true;
  EXPECT_EQ(Read(path, L"Message", L"A", &found), L"default");
  EXPECT_FALSE(found);
  EXPECT_EQ(Read(path, L"Empty", L"A", &found), L"default");
  EXPECT_FALSE(found);
  EXPECT_EQ(Read(std::wstring(kProgramFolder) + L"\\language\\xx.dat", L"UI", L"A", &found), L"default");
  EXPECT_FALSE(found);
  // Not a compound file at all.
  machine_.WriteFile(std::wstring(kProgramFolder) + L"\\language\\bad.dat", "not a compound file");
  EXPECT_EQ(Read(std::wstring(kProgramFolder) + L"\\language\\bad.dat", L"UI", L"A", &found), L"default");
  // A file held by a writer cannot be opened for reading with writing denied.
  HANDLE writer = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Read(path, L"UI", L"A", &found), L"default");
  CloseHandle(writer);
  EXPECT_EQ(Read(path, L"UI", L"A", &found), L"1");
}

TEST_F(LanguageTest, LanguageCodesAndFilePaths) {
  struct Case {
    std::int32_t id;
    const wchar_t* file;
    const wchar_t* skin;
  } cases[] = {
      {0, L"en", L"en"},     {1033, L"en", L"en"},  {936, L"cn", L"en"},   {950, L"tr", L"tr"},
      {864, L"ar", L"ar"},   {1255, L"il", L"il"},  {1141, L"de", L"de"},  {1253, L"cy", L"cy"},
      {12524, L"dk", L"dk"}, {12503, L"md", L"md"}, {-1, L"en", L"en"},    {932, L"jp", L"jp"},
  };
  for (const auto& c : cases) {
    AppInfo().LanguageId = c.id;
    EXPECT_EQ(GetLanguageFilePath(), std::wstring(kProgramFolder) + L"\\language\\" + c.file + L".dat");
    EXPECT_STREQ(SkinCode(c.id), c.skin);
  }
  for (std::int32_t id : {0, 860, 863, 864, 866, 932, 936, 950, 1053, 1057, 1093, 1141, 1145, 1251, 1253,
                          1254, 1255, 1361, 10521, 10522, 12501, 12502, 12503, 12504, 12524}) {
    AppInfo().LanguageId = id;
    EXPECT_EQ(IsRightToLeftLanguage(), id == 864 || id == 1255) << id;
  }
}

TEST_F(LanguageTest, LoadLanguageStringReadsTheLanguageInForce) {
  std::wstring long_value(300, L'x');
  long_value[258] = L'y';
  WriteLanguageFile(L"en", {{L"UI", BuildLanguageSection({{L"ProductName", L"English name"}, {L"Long", long_value}},
                                                         kConstant)}});
  WriteLanguageFile(L"cn", {{L"UI", BuildLanguageSection({{L"ProductName", L"\x4E2D\x6587"}}, kConstant)},
                            {L"Message", BuildLanguageSection({{L"HasUpdate", L"update?"}}, kConstant)}});
  EXPECT_EQ(LoadLanguageString(L"ProductName", L"UI"), L"English name");
  EXPECT_EQ(LoadLanguageString(L"Long", L"UI"), long_value.substr(0, 259));  // at most 259 characters
  AppInfo().LanguageId = 936;
  EXPECT_EQ(LoadLanguageString(L"ProductName", L"UI"), L"\x4E2D\x6587");
  // A stored message key is decoded before the lookup.
  std::wstring key = text::ToWide(Base64Decode(StoredMessageKeys::HasUpdate), CP_ACP);
  EXPECT_EQ(LoadLanguageString(key, L"Message"), L"update?");
  EXPECT_EQ(LoadLanguageString(L"Nothing", L"Message"), L"");
  AppInfo().LanguageId = 1141;  // no German file
  EXPECT_EQ(LoadLanguageString(L"ProductName", L"UI"), L"");
}

TEST_F(LanguageTest, ShippedEnglishFileHasEveryTextTheProgramAsksFor) {
  // The build turns res/lang/en.txt into en.dat with the example settings' constant.
  std::string error;
  ASSERT_TRUE(platform::LoadSettingsFile((testsupport::SourceDir() / "res" / "settings.example.ini").string(), &error))
      << error;
  std::filesystem::path built = testsupport::BuildDir() / "program" / "language" / "en.dat";
  std::ifstream in(built, std::ios::binary);
  ASSERT_TRUE(in) << built;
  std::stringstream bytes;
  bytes << in.rdbuf();
  machine_.WriteFile(std::wstring(kProgramFolder) + L"\\language\\en.dat", bytes.str());
  AppInfo().LanguageId = 0;
  const wchar_t* ui[] = {L"ProductName", L"SkinLost", L"ErrFile", L"LogFile", L"Feedback", L"RepairTip",
                         L"RepairDlgTitle", L"EvtxMsgTotal", L"EvtxMsgItem", L"ListTotal", L"ProgressTitle1",
                         L"ProgressTitle2", L"ProgressTitle3", L"ProgressTotal1", L"ProgressTotal2",
                         L"ProgressTotal3", L"ProgressTotal4", L"RepairProgressTotal", L"RepairProgressTotal2",
                         L"RepairComplete", L"RepairComplete2", L"Status2", L"Status3", L"Status4",
                         L"FileItemTimeText", L"FileItemTotalText"};
  for (const wchar_t* key : ui) EXPECT_FALSE(LoadLanguageString(key, L"UI").empty()) << key;
  const wchar_t* message[] = {L"Title", L"Error", L"DownloadFailure", L"RestartApp", L"SureGoHome",
                              L"SureGoHome2", L"NoRepairFile", L"NoSupportFormat", L"EmptyRepairFile",
                              L"EmptyRepairDll", L"Updating", L"NotUpdate", L"InitNodeDllFailed"};
  for (const wchar_t* key : message) EXPECT_FALSE(LoadLanguageString(key, L"Message").empty()) << key;
  for (const char* stored : {StoredMessageKeys::ErrNetworkLost, StoredMessageKeys::HasUpdate,
                             StoredMessageKeys::DownloadErr}) {
    EXPECT_FALSE(LoadLanguageString(text::ToWide(Base64Decode(stored), CP_ACP), L"Message").empty()) << stored;
  }
  EXPECT_EQ(LoadLanguageString(L"ProductName", L"UI"), L"Ravendel DLL Repair");
}

}  // namespace
