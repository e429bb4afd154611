// The stand-ins agree with Windows: every family's table of calls runs once under Wine (through
// tests/oracle/oracle.c on a wineboot prefix completed into a machine) and once through
// platform/ on the same machine, and the results are compared line by line. Where Windows'
// documented behaviour differs from Wine's, the case names the Windows result and the reason;
// the stand-in must give that, and Wine is checked to still differ.
//
// Wine runs each family's calls in one process, all before the first comparison, in a prefix
// made once for the whole binary (wineboot takes seconds).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/registry/ini_file.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "services/test_machine.h"
#include "tests/oracle/oracle_cases.h"
#include "tests/oracle/oracle_script.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kWine = "/usr/lib/wine/wine64";
constexpr const char* kWineBase = "C:\\oracle\\w";
constexpr const wchar_t* kOurBase = L"C:\\oracle\\o";

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::vector<std::string> Lines(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The prefix and Wine's results of every family.
class Oracle : public testing::Environment {
 public:
  void SetUp() override {
    // Built beside this binary (the build folder's oracle/).
    fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "oracle" / "oracle.exe";
    if (!fs::exists(kWine)) { missing_ = "Wine (/usr/lib/wine/wine64) is not installed"; return; }
    if (!fs::exists(exe)) { missing_ = "the mingw-w64 oracle program was not built (" + exe.string() + ")"; return; }
    dir_ = std::make_unique<testsupport::TempDir>();
    prefix_ = dir_->path() / "prefix";
    env_ = "WINEPREFIX=" + Quote(prefix_.string()) + " HOME=" + Quote(dir_->path().string()) +
           " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' DISPLAY= ";
    std::string out;
    // Every Wine step is bounded, so a Wine that waits for something never hangs the suite.
    testsupport::RunCommand(env_ + "timeout 300 " + kWine + " wineboot -i 2>&1; " + env_ +
                                "timeout 60 /usr/lib/wine/wineserver -w",
                            &out);
    if (!fs::exists(prefix_ / "system.reg")) { failure_ = "wineboot made no prefix: " + out; return; }
    if (testsupport::RunCommand("/usr/bin/python3 " + Quote((testsupport::SourceDir() / "tools/make-machine").string()) +
                                " " + Quote(prefix_.string()) + " 2>&1", &out) != 0) {
      failure_ = "make-machine failed: " + out;
      return;
    }
    fs::path work = prefix_ / "drive_c" / "oracle";
    fs::create_directories(work / "w");
    fs::create_directories(work / "o");
    fs::copy_file(exe, work / "oracle.exe");
    for (const oracle::Family& family : oracle::Families()) {
      std::ofstream script(work / (family.name + ".txt"), std::ios::binary);
      for (const oracle::Case& c : family.cases) script << c.line << "\n";
    }
    // One Wine process per family; the server is left to end before the stand-ins touch the
    // registry files it writes.
    std::string run;
    for (const oracle::Family& family : oracle::Families()) {
      run += env_ + "timeout 120 " + kWine + " 'C:\\oracle\\oracle.exe' '" + kWineBase + "' 'C:\\oracle\\" + family.name +
             ".txt' 'C:\\oracle\\" + family.name + ".out' 2>&1; ";
    }
    run += env_ + "timeout 60 /usr/lib/wine/wineserver -w";
    testsupport::RunCommand(run, &out);
    for (const oracle::Family& family : oracle::Families()) {
      results_[family.name] = Lines(work / (family.name + ".out"));
      if (results_[family.name].size() != family.cases.size()) {
        failure_ += "Wine gave " + std::to_string(results_[family.name].size()) + " lines for " +
                    std::to_string(family.cases.size()) + " cases of " + family.name + ": " + out + "\n";
      }
    }
    // For writing new cases: RAVENDEL_ORACLE_KEEP=<folder> keeps the scripts and Wine's results.
    if (const char* keep = std::getenv("RAVENDEL_ORACLE_KEEP"); keep && *keep) {
      std::error_code ec;
      fs::copy(work, keep, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    }
    // The user hive as Wine left it: the stand-ins rewrite the file when they write a key.
    wine_user_hive_ = Lines(prefix_ / "user.reg");
    platform::SetMachineRoot(prefix_);
  }

  void TearDown() override {
    platform::SetMachineRoot({});
    if (dir_) {
      testsupport::RunCommand(env_ + "/usr/lib/wine/wineserver -k 2>/dev/null");
      testsupport::RemoveWineServerFolder(prefix_);
    }
    dir_.reset();
  }

  // Skips the calling test where Wine is missing (fails it under CI) and fails it where Wine
  // gave no results; false then, and the caller returns.
  bool Require() const {
    [this] {
      if (!missing_.empty()) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << missing_;
        GTEST_SKIP() << missing_;
      }
      ASSERT_TRUE(failure_.empty()) << failure_;
    }();
    return !testing::Test::IsSkipped() && !testing::Test::HasFailure();
  }

  const fs::path& prefix() const { return prefix_; }
  const std::vector<std::string>& wine_user_hive() const { return wine_user_hive_; }

  // Runs the family through the stand-ins and compares it with Wine's results.
  void Compare(const std::string& name) const {
    if (!Require()) return;
    const oracle::Family* family = nullptr;
    for (const oracle::Family& f : oracle::Families())
      if (f.name == name) family = &f;
    ASSERT_NE(family, nullptr);
    const std::vector<std::string>& wine = results_.at(name);
    for (std::size_t i = 0; i < family->cases.size(); ++i) {
      const oracle::Case& c = family->cases[i];
      std::string ours = oracle::RunLine(c.line, kOurBase);
      if (c.windows.empty()) {
        EXPECT_EQ(ours, wine[i]) << name << " case " << i << ": " << c.line;
      } else {
        EXPECT_EQ(ours, c.windows) << name << " case " << i << ": " << c.line << "\n(Windows: " << c.reason << ")";
        EXPECT_NE(wine[i], c.windows) << name << " case " << i << ": Wine now agrees with Windows; drop the note";
      }
    }
  }

 private:
  std::unique_ptr<testsupport::TempDir> dir_;
  fs::path prefix_;
  std::string env_;
  std::string missing_;
  std::string failure_;
  std::map<std::string, std::vector<std::string>> results_;
  std::vector<std::string> wine_user_hive_;
};

Oracle* const oracle_env = static_cast<Oracle*>(testing::AddGlobalTestEnvironment(new Oracle));

TEST(WineOracle, PrivateProfileFiles) { oracle_env->Compare("ini"); }
TEST(WineOracle, FindFilesAndAttributes) { oracle_env->Compare("files"); }
TEST(WineOracle, ReadOnlyMarks) { oracle_env->Compare("attributes"); }
TEST(WineOracle, CodePages) { oracle_env->Compare("codepage"); }
TEST(WineOracle, Formatter) { oracle_env->Compare("format"); }
TEST(WineOracle, Registry) { oracle_env->Compare("registry"); }
TEST(WineOracle, WritesWhileAnotherHandleHoldsTheFile) { oracle_env->Compare("sharing"); }

// What Wine wrote as UTF-16, a character beyond U+FFFF as a surrogate pair, reads back here as
// one character: the UTF-16 INI files and the registry key and value the tables' surrogate cases
// had Wine write under its own folder and key.
TEST(WineOracle, SurrogatePairsWineWroteReadBackAsOneCharacter) {
  if (!oracle_env->Require()) return;
  const std::wstring base = text::Utf8ToWide(kWineBase);
  const std::wstring smile(1, static_cast<wchar_t>(0x1F600)), thumb(1, static_cast<wchar_t>(0x1F44D));
  EXPECT_EQ(GetPrivateProfileStringW(L"S", smile, L"", 64, base + L"\\sp16.ini"), L"x" + thumb + L"y");
  EXPECT_EQ(GetPrivateProfileStringW(L"S", L"k", L"", 64, base + L"\\sp16be.ini"), smile);

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, base + L"\\r3", 0, KEY_READ, &key), ERROR_SUCCESS);
  std::wstring name;
  EXPECT_EQ(RegEnumKeyExW(key, 0, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, smile);
  RegCloseKey(key);
  std::wstring value;
  EXPECT_EQ(SHGetValueString(HKEY_CURRENT_USER, base + L"\\r3\\" + smile, thumb, &value), ERROR_SUCCESS);
  EXPECT_EQ(value, L"x" + smile + L"y");
}

// The other way: a character beyond U+FFFF leaves for the hive file as the surrogate pair Wine
// writes. The registry table's calls on the "r3" key, made here under our folder, stand in
// user.reg as the lines Wine wrote for the same calls under its folder.
TEST(WineOracle, SurrogatePairsGoToTheHiveAsWineWritesThem) {
  if (!oracle_env->Require()) return;
  for (const oracle::Family& family : oracle::Families()) {
    if (family.name != "registry") continue;
    for (const oracle::Case& c : family.cases) {
      if (c.line.rfind("regset\t~\\r3\\", 0) == 0) {
        ASSERT_EQ(oracle::RunLine(c.line, kOurBase), "0") << c.line;
      }
    }
  }
  // Per key below "<base>\r3\": its name as the file spells it, then its value lines.
  auto keys = [](const std::vector<std::string>& hive, std::string base) {
    std::string escaped;
    for (char c : base) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    const std::string head = "[" + escaped + "\\\\r3\\\\";
    std::map<std::string, std::vector<std::string>> found;
    std::vector<std::string>* values = nullptr;
    for (const std::string& line : hive) {
      if (!line.empty() && line[0] == '[') {
        values = nullptr;
        if (line.rfind(head, 0) == 0) values = &found[line.substr(head.size(), line.rfind("] ") - head.size())];
      } else if (values && !line.empty() && (line[0] == '"' || line[0] == '@')) {
        values->push_back(line);
      }
    }
    return found;
  };
  const auto wine = keys(oracle_env->wine_user_hive(), kWineBase);
  EXPECT_EQ(wine.size(), 2u);
  EXPECT_EQ(keys(Lines(oracle_env->prefix() / "user.reg"), text::WideToUtf8(kOurBase)), wine);
}

}  // namespace
