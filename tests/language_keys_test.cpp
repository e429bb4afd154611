// Every language holds every text the program asks for, in a form the program can use: the
// same printf conversions in the same order as English (a missing or reordered %d or %s shows
// the wrong number, or reads a number as text), within the 259 characters the reader keeps,
// built into a language file the reader finds them in; and every skin's texts exist in the
// texts of every skin archive, so that no window falls back to English.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/cipher.h"
#include "core/language.h"
#include "platform/files/compound_file.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/text.h"
#include "services/test_machine.h"
#include "tests/support/language_sources.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FormatConversions;
using testsupport::kLanguageIds;
using testsupport::LanguageText;

constexpr std::size_t kLongestText = 259;

std::string Utf8(const std::wstring& s) { return text::WideToUtf8(s); }

std::set<std::string> Codes(const wchar_t* (*code_of)(std::int32_t)) {
  std::set<std::string> codes;
  for (std::int32_t id : kLanguageIds) codes.insert(Utf8(code_of(id)));
  return codes;
}

// Length as the program's reader counts it: UTF-16 units.
std::size_t Utf16Length(const std::wstring& s) { return text::WideToUtf16Le(s).size() / 2; }

// Wraps the parts in brackets, separated by single spaces. For example, {"%s", "%d"} becomes "[%s
// %d]", and no parts give "[]".
std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return "[" + out + "]";
}

// Reports at most a screenful of the problems of one check, and how many there were.
void ExpectNone(const std::vector<std::string>& problems, const std::string& what) {
  std::ostringstream shown;
  // Lists at most the first 40 problems, but the failure message still gives the full count.
  for (std::size_t i = 0; i < problems.size() && i < 40; ++i) shown << "\n  " << problems[i];
  EXPECT_TRUE(problems.empty()) << problems.size() << " " << what << ":" << shown.str();
}

using TextMap = std::map<std::pair<std::wstring, std::wstring>, std::wstring>;

// Reads res/lang/<code>.txt into a map keyed by (section, key). If a key is given twice, emplace
// keeps the first value and the repeat is reported. A read error is reported, but the texts that
// were returned are still used.
TextMap ReadLanguage(const std::string& code, std::vector<std::string>* problems) {
  std::string error;
  auto texts = testsupport::ReadLanguageSource(testsupport::SourceDir() / "res" / "lang" / (code + ".txt"), &error);
  if (!error.empty()) problems->push_back(code + ".txt: " + error);
  TextMap map;
  for (const auto& t : texts)
    if (!map.emplace(std::make_pair(t.section, t.key), t.value).second)
      problems->push_back(code + ".txt: " + Utf8(t.section) + "/" + Utf8(t.key) + " given twice");
  return map;
}

std::vector<testsupport::CodeLanguageKey> CodeKeys() {
  std::map<std::string, std::string> stored = {
      {"ErrNetworkLost", Base64Decode(StoredMessageKeys::ErrNetworkLost)},
      {"HasUpdate", Base64Decode(StoredMessageKeys::HasUpdate)},
      {"DownloadErr", Base64Decode(StoredMessageKeys::DownloadErr)}};
  fs::path src = testsupport::SourceDir();
  return testsupport::ScanCodeLanguageKeys({src / "core", src / "engine", src / "ui", src / "app"}, stored);
}

TEST(LanguageSourcesTest, ConversionsAreFoundInOrder) {
  struct Case {
    std::string text;
    std::vector<std::string> conversions;
  } cases[] = {
      {"no conversion", {}},
      {"%d of %d", {"%d", "%d"}},
      {"%s: %d%%", {"%s", "%d", "%%"}},
      {"%ls and %-5.2f and %I64u", {"%ls", "%-5.2f", "%I64u"}},
      {"50 % off", {"% o"}},  // printf reads "% o" as a conversion too
      {"100%", {}},
      {"broken %5 here", {"%5?"}},
      {"end %", {}},
  };
  // Conversions are returned in text order, and "%%" counts as one. An unfinished conversion such
  // as "%5 " is recorded with a trailing "?". A lone "%" at the end, or one with nothing after it,
  // gives no conversion.
  for (const auto& c : cases) EXPECT_EQ(FormatConversions(c.text), c.conversions) << c.text;
}

TEST(LanguageSourcesTest, TheScanFindsEveryWayTheCodeNamesAKey) {
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "ui");
  std::ofstream(dir.path() / "ui" / "sample.cpp")
      << "auto a = LoadLanguageString(L\"First\", L\"UI\");\n"
         "ReadLanguageValue(L\"Message\", L\"Second\", L\"\", &out, 260, path);\n"
         "ShowLanguageMessageBox( L\"Third\", owner, MB_YESNO);\n"
         "ShowLanguageErrorBox(L\"Fourth\", owner);\n"
         "ShowStoredKeyMessageBox(StoredMessageKeys::HasUpdate, owner, 0);\n"
         "LoadLanguageString(key, L\"UI\");  // a variable: not a literal key\n"
         "MyLoadLanguageString(L\"NotThis\", L\"UI\");\n";
  // Files ending in _test.cpp are not scanned, so "TestOnly" must not appear.
  std::ofstream(dir.path() / "ui" / "sample_test.cpp") << "LoadLanguageString(L\"TestOnly\", L\"UI\");\n";
  auto keys = testsupport::ScanCodeLanguageKeys({dir.path() / "ui"}, {{"HasUpdate", "HasUpdate"}});
  std::vector<std::string> found;
  for (const auto& k : keys) found.push_back(Utf8(k.section) + "/" + Utf8(k.key) + "@" + k.where);
  // Results come in line order, each with its file and line. The message box calls and
  // ReadLanguageValue put their keys in the Message section.
  EXPECT_EQ(found, (std::vector<std::string>{"UI/First@ui/sample.cpp:1", "Message/Second@ui/sample.cpp:2",
                                             "Message/Third@ui/sample.cpp:3", "Message/Fourth@ui/sample.cpp:4",
                                             "Message/HasUpdate@ui/sample.cpp:5"}));
}

TEST(LanguageKeysTest, EveryKeyTheCodeAsksForIsInEnglish) {
  auto keys = CodeKeys();
  std::set<std::string> found;
  for (const auto& k : keys) found.insert(Utf8(k.section) + "/" + Utf8(k.key));
  // The scan sees each kind of use in the program.
  for (const char* known : {"UI/ErrFile", "UI/ProgressTitle1", "Message/HasUpdate", "Message/DownloadFailure"})
    EXPECT_TRUE(found.count(known)) << known << " not found by the scan";
  std::vector<std::string> problems;
  TextMap english = ReadLanguage("en", &problems);
  // Each use of a key is reported on its own, so a key used in three places but missing from
  // en.txt appears three times.
  for (const auto& k : keys) {
    if (k.key.empty()) problems.push_back(k.where + ": a stored key the test does not know");
    else if (!english.count({k.section, k.key}))
      problems.push_back(k.where + ": " + Utf8(k.section) + "/" + Utf8(k.key) + " is not in en.txt");
  }
  ExpectNone(problems, "keys missing from English");
}

TEST(LanguageKeysTest, EveryLanguageHasEveryTextWithTheConversionsOfEnglish) {
  std::vector<std::string> problems;
  TextMap english = ReadLanguage("en", &problems);
  // With no English texts, the loop below would check nothing, so the test stops here.
  ASSERT_FALSE(english.empty());
  std::set<std::pair<std::wstring, std::wstring>> wanted;
  for (const auto& [id, value] : english) wanted.insert(id);
  for (const auto& k : CodeKeys()) wanted.insert({k.section, k.key});

  std::set<std::string> codes = Codes(LanguageCode);
  // The 25 ids of kLanguageIds give 25 distinct language codes.
  ASSERT_EQ(codes.size(), 25u);
  for (const std::string& code : codes) {
    TextMap texts = ReadLanguage(code, &problems);
    for (const auto& id : wanted) {
      std::string name = code + ": " + Utf8(id.first) + "/" + Utf8(id.second);
      auto it = texts.find(id);
      // An empty value counts as missing, the same as an absent key.
      if (it == texts.end() || it->second.empty()) {
        problems.push_back(name + " is missing");
        continue;
      }
      // Lengths are counted in UTF-16 units, so a character outside the Basic Multilingual Plane
      // counts as 2.
      if (Utf16Length(it->second) > kLongestText)
        problems.push_back(name + " is " + std::to_string(Utf16Length(it->second)) + " characters long");
      auto en = english.find(id);
      if (en == english.end()) continue;
      // Conversions are compared in order. "%d of %s" against English "%s of %d" fails even though
      // the same conversions appear.
      auto want = FormatConversions(en->second), got = FormatConversions(it->second);
      if (want != got) problems.push_back(name + " has conversions " + Join(got) + ", English " + Join(want));
    }
    // Keys a language has that English does not are reported too.
    for (const auto& [id, value] : texts)
      if (!english.count(id))
        problems.push_back(code + ": " + Utf8(id.first) + "/" + Utf8(id.second) + " is not an English key");
    // The log folder the program creates is named by this text.
    auto folder = texts.find({L"UI", L"LogFile"});
    // The name may not contain a character that is invalid in a folder name or a line break, and
    // may not end in a dot or a space.
    if (folder != texts.end() && (folder->second.find_first_of(L"\\/:*?\"<>|\n") != std::wstring::npos ||
                                  folder->second.back() == L'.' || folder->second.back() == L' '))
      problems.push_back(code + ": UI/LogFile \"" + Utf8(folder->second) + "\" is not a folder name");
  }
  ExpectNone(problems, "problems in the language sources");
}

TEST(LanguageKeysTest, TheBuildMakesTheLanguageFileOfEveryCode) {
  fs::path build = testsupport::BuildDir();
  ASSERT_FALSE(build.empty()) << "RAVENDEL_BUILD_DIR is not set";
  std::string error;
  // The example settings supply the scramble constant that the built .dat files are read with.
  ASSERT_TRUE(platform::LoadSettingsFile((testsupport::SourceDir() / "res" / "settings.example.ini").string(), &error))
      << error;
  const std::uint32_t constant = platform::Settings().scramble_constant;
  std::vector<std::string> problems;
  for (const std::string& code : Codes(LanguageCode)) {
    fs::path dat = build / "program" / "language" / (code + ".dat");
    std::unique_ptr<CompoundStorage> storage;
    // A missing file gives empty bytes, which fail to open like a corrupt one. The code is
    // reported once and the next code is checked.
    if (OpenCompoundStorageFromBytes(testsupport::ReadHostFile(dat), &storage) != S_OK) {
      problems.push_back(dat.string() + " is missing or not a compound file (build the language_files target)");
      continue;
    }
    std::map<std::wstring, std::string> streams;
    // Each source text is looked up in the built file of its own code. Only sections that appear
    // in the source are read.
    for (const LanguageText& t : testsupport::ReadLanguageSource(
             testsupport::SourceDir() / "res" / "lang" / (code + ".txt"), &error)) {
      // Each section's stream is read once and cached in streams for the section's other keys.
      if (!streams.count(t.section)) {
        std::unique_ptr<CompoundStream> stream;
        // At most kLanguageStreamLimit bytes of a stream are read.
        std::string bytes(kLanguageStreamLimit, '\0');
        ULONG read = 0;
        if (storage->OpenStream(t.section, STGM_READ | STGM_SHARE_EXCLUSIVE, &stream) == S_OK)
          stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
        // If the section has no stream, read stays 0. The cached bytes are then empty and every
        // key of that section is reported not found.
        bytes.resize(read);
        streams[t.section] = bytes;
      }
      std::wstring value;
      // A key is only correct if its stored value reads back exactly as the source text.
      if (!FindLanguageValue(streams[t.section], constant, t.key, &value, kLongestText + 1))
        problems.push_back(code + ".dat: " + Utf8(t.section) + "/" + Utf8(t.key) + " not found");
      else if (value != t.value)
        problems.push_back(code + ".dat: " + Utf8(t.section) + "/" + Utf8(t.key) + " reads as \"" + Utf8(value) + "\"");
    }
  }
  ExpectNone(problems, "problems in the built language files");
}

// The texts of one skin code: a folder res/skin/text/<code>/ of one file per window, or the
// single file res/skin/text/<code>.ini.
std::map<std::string, std::string> SkinTexts(const std::string& code, std::vector<std::string>* duplicates) {
  fs::path base = testsupport::SourceDir() / "res" / "skin" / "text";
  // A per-window folder takes precedence over a single <code>.ini file of the same code.
  if (fs::is_directory(base / code)) return testsupport::ReadSkinTexts(base / code, duplicates);
  return testsupport::ReadSkinTexts(base / (code + ".ini"), duplicates);
}

// The file (without ".ini") that holds each skin text of a code that keeps one file per window.
std::map<std::string, std::string> SkinTextFiles(const std::string& code) {
  // Maps each key to the stem of the .ini file in the code's folder that defines it.
  std::map<std::string, std::string> where;
  fs::path folder = testsupport::SourceDir() / "res" / "skin" / "text" / code;
  if (!fs::is_directory(folder)) return where;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".ini")
      for (const auto& [key, value] : testsupport::ReadSkinTexts(e.path())) where[key] = e.path().stem().string();
  return where;
}

// Each window's texts stand in a file of their own, in every language the same file as in
// English, so a window's texts are edited in one place per language.
TEST(SkinTextsTest, EveryLanguageKeepsAWindowsTextsInTheFileEnglishDoes) {
  // English defines where each key belongs, so its texts must be in a per-window folder.
  auto english = SkinTextFiles("en");
  ASSERT_FALSE(english.empty()) << "the English skin texts must stand in a file per window";
  std::vector<std::string> problems;
  for (const std::string& code : Codes(SkinCode)) {
    auto files = SkinTextFiles(code);
    if (files.empty()) problems.push_back(code + ": one file, not a file per window");
    // Keys English lacks are skipped here. The next test reports them.
    for (const auto& [key, file] : files)
      if (english.count(key) && english[key] != file)
        problems.push_back(code + ": " + key + " is in " + file + ".ini, English has it in " + english[key] + ".ini");
  }
  ExpectNone(problems, "skin texts outside their window's file");
}

TEST(SkinTextsTest, EverySkinCodeHasEveryTextOfEverySkin) {
  std::vector<std::string> problems;
  auto english = SkinTexts("en", &problems);
  std::set<std::string> used;
  // Walks every .xml under res/skin, subfolders included, and collects the %{key} placeholders
  // each one uses.
  for (const auto& e : fs::recursive_directory_iterator(testsupport::SourceDir() / "res" / "skin")) {
    if (!e.is_regular_file() || e.path().extension() != ".xml") continue;
    for (const auto& key : testsupport::SkinTemplateKeys(testsupport::ReadHostFile(e.path()))) {
      used.insert(key);
      if (!english.count(key)) problems.push_back(e.path().filename().string() + ": %{" + key + "} has no English text");
    }
  }
  // If this known placeholder is absent, the placeholder scan itself found nothing, and the checks
  // below would pass vacuously.
  EXPECT_TRUE(used.count("NoShowAgain")) << "the skins' keys were not found";
  std::set<std::string> codes = Codes(SkinCode);
  // Two language ids map to the English skin code, so 25 ids give 24 skin codes.
  ASSERT_EQ(codes.size(), 24u);  // Simplified Chinese uses the English skin
  for (const std::string& code : codes) {
    auto texts = SkinTexts(code, &problems);
    for (const auto& [key, en] : english) {
      auto it = texts.find(key);
      // An empty text is reported as missing, the same as an absent key.
      if (it == texts.end() || it->second.empty()) {
        problems.push_back(code + ": " + key + " is missing");
        continue;
      }
      // Skin texts must carry the same conversions as English, in the same order, as language
      // texts must.
      auto want = FormatConversions(en), got = FormatConversions(it->second);
      if (want != got) problems.push_back(code + ": " + key + " has conversions " + Join(got) + ", English " + Join(want));
    }
    // Keys English lacks are reported for every skin code.
    for (const auto& [key, value] : texts)
      if (!english.count(key)) problems.push_back(code + ": " + key + " is not an English key");
  }
  ExpectNone(problems, "problems in the skin texts");
}

}  // namespace
