// A prefix made by Wine's own wineboot is a machine none of us wrote: completing it with
// make-machine must keep it whole and take the facts its hives hold, and the stand-ins must read
// it as Windows would. The prefix is made once for the binary (wineboot takes seconds).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/os_version_name.h"
#include "core/utils.h"
#include "platform/files/win_file.h"
#include "platform/machine/machine.h"
#include "platform/machine/os_version.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_hive.h"
#include "platform/shell/special_folders.h"
#include "platform/text/text.h"
#include "services/test_machine.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kWine = "/usr/lib/wine/wine64";

void Spill(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary | std::ios::trunc) << text; }

std::string Quote(const std::string& s) { return "'" + s + "'"; }

int MakeMachine(const fs::path& dest, std::string* out) {
  return testsupport::RunCommand(
      "/usr/bin/python3 " + Quote((testsupport::SourceDir() / "tools/make-machine").string()) + " " + Quote(dest.string()) + " 2>&1",
      out);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The key lines of a hive file, without their time stamps.
std::vector<std::string> KeyPaths(const std::string& hive) {
  std::vector<std::string> keys;
  for (const auto& line : Lines(hive))
    if (!line.empty() && line[0] == '[') keys.push_back(line.substr(0, line.rfind(']') + 1));
  return keys;
}

// The value lines of one key of a hive file.
std::vector<std::string> ValueLines(const std::string& hive, const std::string& key_line) {
  std::vector<std::string> values;
  bool in_key = false;
  for (const auto& line : Lines(hive)) {
    if (!line.empty() && line[0] == '[') in_key = line.rfind(key_line + " ", 0) == 0;
    else if (in_key && !line.empty() && (line[0] == '"' || line[0] == '@')) values.push_back(line.substr(0, line.find('=')));
  }
  return values;
}

std::wstring HiveString(HKEY root, const std::wstring& key, const std::wstring& value) {
  CRegKey k;
  std::wstring out;
  if (k.Open(root, key, KEY_READ | KEY_WOW64_64KEY) == ERROR_SUCCESS) k.QueryStringValue(value, &out);
  return out;
}

class WinePrefix : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists(kWine)) return;
    dir_ = new testsupport::TempDir;
    prefix_ = dir_->path() / "prefix";
    env_ = "WINEPREFIX=" + Quote(prefix_.string()) + " WINEDEBUG=-all HOME=" + Quote(dir_->path().string()) + " ";
    std::string out;
    // Every Wine step is bounded, so a Wine that waits for something never hangs the suite.
    testsupport::RunCommand(env_ + "timeout 300 " + kWine + " wineboot -i 2>&1; " + env_ +
                                "timeout 60 /usr/lib/wine/wineserver -w",
                            &out);
    if (!fs::exists(prefix_ / "system.reg")) {
      failure_ = "wineboot made no prefix: " + out;
      return;
    }
    wine_system_reg_ = testsupport::ReadHostFile(prefix_ / "system.reg");
    if (MakeMachine(prefix_, &completion_output_) != 0) failure_ = "make-machine failed: " + completion_output_;
  }

  static void TearDownTestSuite() {
    platform::SetMachineRoot({});
    if (dir_ && fs::exists(prefix_)) {
      testsupport::RunCommand(env_ + "/usr/lib/wine/wineserver -k 2>/dev/null");  // one a timeout left
      testsupport::RemoveWineServerFolder(prefix_);
    }
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    if (!fs::exists(kWine)) {
      // The setup script installs Wine: in CI its absence is a broken runner, not a pass.
      const char* ci = std::getenv("CI");
      if (ci && *ci && std::string(ci) != "0" && std::string(ci) != "false") FAIL() << "Wine is not installed";
      GTEST_SKIP() << "Wine is not installed";
    }
    ASSERT_TRUE(failure_.empty()) << failure_;
    platform::SetMachineRoot(prefix_);
  }

  void TearDown() override { platform::SetMachineRoot({}); }

  // Imports a .reg file's text with Wine's own reg.exe and waits for the server to write the
  // hives. Returns what it said.
  static std::string WineRegImport(const std::wstring& reg_file) {
    Spill(prefix_ / "drive_c" / "import.reg", "\xFF\xFE" + text::WideToUtf16Le(reg_file));
    std::string out;
    testsupport::RunCommand(env_ + "timeout 120 " + kWine + " reg import 'C:\\import.reg' 2>&1; " + env_ +
                                "timeout 60 /usr/lib/wine/wineserver -w",
                            &out);
    return out;
  }

  static inline testsupport::TempDir* dir_ = nullptr;
  static inline fs::path prefix_;
  static inline std::string env_, failure_, wine_system_reg_, completion_output_;
};

TEST_F(WinePrefix, CompletedPrefixIsAMachine) {
  // Completing keeps what Wine wrote and adds ours.
  EXPECT_EQ(testsupport::ReadHostFile(prefix_ / "system.reg"), wine_system_reg_);
  EXPECT_TRUE(fs::exists(prefix_ / "machine.ini"));
  EXPECT_TRUE(fs::exists(prefix_ / "eventlog"));

  // Wine's lower-case folders answer to the names Windows programs write.
  EXPECT_TRUE(PathFileExistsW(L"C:\\WINDOWS\\notepad.exe"));
  EXPECT_TRUE(FileExistsNoRedirect(L"C:\\Windows\\System32\\kernel32.dll"));
  EXPECT_TRUE(GetFileAttributesW(L"C:\\Windows\\WinSxS") & FILE_ATTRIBUTE_DIRECTORY);

  // Wine's own registry reads through the stand-in, in the 64-bit view of HKLM.
  const std::wstring current = L"Software\\Microsoft\\Windows NT\\CurrentVersion";
  EXPECT_EQ(text::ToLower(HiveString(HKEY_LOCAL_MACHINE, current, L"SystemRoot")), L"c:\\windows");

  // A write keeps every key Wine wrote.
  ASSERT_EQ(SHSetValueString(HKEY_CURRENT_USER, L"Software\\Quenlix", L"adid", L"ad-1"), ERROR_SUCCESS);
  platform::ReloadMachine();
  std::wstring adid;
  EXPECT_EQ(SHGetValueString(HKEY_CURRENT_USER, L"Software\\Quenlix", L"adid", &adid), ERROR_SUCCESS);
  EXPECT_EQ(adid, L"ad-1");
  EXPECT_EQ(testsupport::ReadHostFile(prefix_ / "system.reg"), wine_system_reg_);
}

TEST_F(WinePrefix, TheMachineHasThePrefixsOwnFacts) {
  // The version the prefix's hives hold (the numbered form first, as Windows 10 and later keep it).
  const std::wstring current = L"Software\\Microsoft\\Windows NT\\CurrentVersion";
  DWORD major = 0, minor = 0, service_pack = 0;
  CRegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, current, KEY_READ | KEY_WOW64_64KEY), ERROR_SUCCESS);
  if (key.QueryDWORDValue(L"CurrentMajorVersionNumber", &major) != ERROR_SUCCESS ||
      key.QueryDWORDValue(L"CurrentMinorVersionNumber", &minor) != ERROR_SUCCESS) {
    const std::wstring numbered = HiveString(HKEY_LOCAL_MACHINE, current, L"CurrentVersion");  // "6.1"
    ASSERT_NE(numbered.find(L'.'), std::wstring::npos) << text::WideToUtf8(numbered);
    major = std::stoul(numbered);
    minor = std::stoul(numbered.substr(numbered.find(L'.') + 1));
  }
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Windows", KEY_READ | KEY_WOW64_64KEY),
            ERROR_SUCCESS);
  ASSERT_EQ(key.QueryDWORDValue(L"CSDVersion", &service_pack), ERROR_SUCCESS);
  const std::wstring build = HiveString(HKEY_LOCAL_MACHINE, current, L"CurrentBuildNumber");

  OSVERSIONINFOEXW v{};
  v.dwOSVersionInfoSize = kOsVersionInfoExWSize;
  ASSERT_EQ(RtlGetVersion(&v), STATUS_SUCCESS);
  EXPECT_EQ(v.dwMajorVersion, major);
  EXPECT_EQ(v.dwMinorVersion, minor);
  EXPECT_EQ(std::to_wstring(v.dwBuildNumber), build);
  EXPECT_EQ(v.wServicePackMajor, service_pack >> 8);
  EXPECT_EQ(v.wServicePackMinor, service_pack & 0xFF);
  EXPECT_EQ(std::wstring(v.szCSDVersion), HiveString(HKEY_LOCAL_MACHINE, current, L"CSDVersion"));
  EXPECT_EQ(platform::Machine().is_64bit_os, wine_system_reg_.find("\n#arch=win64\n") != std::string::npos);

  // The name Windows of that version gets.
  wchar_t name[260] = {};
  ASSERT_TRUE(GetOsVersionName(name, 260));
  if (major == 6 && minor == 1) {
    EXPECT_STREQ(name, v.wServicePackMajor ? L"Windows7.1" : L"Windows7");
  } else if (major == 10 && minor == 0) {
    EXPECT_STREQ(name, v.dwBuildNumber >= 22000 ? L"Windows11" : L"Windows10");
  } else {
    ADD_FAILURE() << "wineboot made Windows " << major << "." << minor << ", which this test does not name";
  }

  // The profile, AppData and TEMP of the prefix's user.
  const std::wstring profile = HiveString(HKEY_CURRENT_USER, L"Volatile Environment", L"USERPROFILE");
  ASSERT_FALSE(profile.empty());
  EXPECT_EQ(platform::Machine().user_name, profile.substr(profile.rfind(L'\\') + 1));
  EXPECT_TRUE(GetFileAttributesW(profile) & FILE_ATTRIBUTE_DIRECTORY);
  const std::wstring shell = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  std::wstring folder;
  ASSERT_EQ(SHGetFolderPathW(CSIDL_APPDATA, &folder), S_OK);
  EXPECT_EQ(folder, HiveString(HKEY_CURRENT_USER, shell, L"AppData"));
  ASSERT_EQ(SHGetFolderPathW(CSIDL_LOCAL_APPDATA, &folder), S_OK);
  EXPECT_EQ(folder, HiveString(HKEY_CURRENT_USER, shell, L"Local AppData"));
  ASSERT_GT(GetTempPathW(MAX_PATH, &folder), 0u);
  EXPECT_EQ(folder, HiveString(HKEY_CURRENT_USER, L"Environment", L"TEMP") + L"\\");
  EXPECT_TRUE(GetFileAttributesW(folder) & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_NE(completion_output_.find("from the prefix's hives"), std::string::npos) << completion_output_;
}

// Every link key Wine made leads where its target is: the same subkeys and values.
TEST_F(WinePrefix, LinkKeysLeadToTheirTargets) {
  platform::RegistryHive hive = platform::RegistryHive::Parse(wine_system_reg_);
  int followed = 0;
  std::vector<std::pair<std::wstring, const platform::RegistryKey*>> todo = {{L"", &hive.root()}};
  while (!todo.empty()) {
    auto [path, node] = todo.back();
    todo.pop_back();
    for (const auto& sub : node->subkeys) todo.emplace_back(path.empty() ? sub->name : path + L"\\" + sub->name, sub.get());
    std::wstring target;
    const std::wstring machine = L"\\Registry\\Machine\\";
    if (!node->LinkTarget(&target) || !text::EqualsNoCase(target.substr(0, machine.size()), machine)) continue;
    CRegKey through, direct;
    ASSERT_EQ(through.Open(HKEY_LOCAL_MACHINE, path, KEY_READ | KEY_WOW64_64KEY), ERROR_SUCCESS) << text::WideToUtf8(path);
    if (direct.Open(HKEY_LOCAL_MACHINE, target.substr(machine.size()), KEY_READ | KEY_WOW64_64KEY) != ERROR_SUCCESS) continue;
    ++followed;
    for (DWORD i = 0;; ++i) {
      std::wstring a, b;
      LSTATUS rc = through.EnumKey(i, &a);
      ASSERT_EQ(rc, direct.EnumKey(i, &b)) << text::WideToUtf8(path);
      if (rc != ERROR_SUCCESS) break;
      EXPECT_EQ(a, b);
    }
    for (DWORD i = 0;; ++i) {
      std::wstring a, b;
      std::string da, db;
      LSTATUS rc = RegEnumValueW(through, i, &a, nullptr, &da);
      ASSERT_EQ(rc, RegEnumValueW(direct, i, &b, nullptr, &db)) << text::WideToUtf8(path);
      if (rc != ERROR_SUCCESS) break;
      EXPECT_EQ(a, b);
      EXPECT_EQ(da, db);
    }
  }
  EXPECT_GT(followed, 0) << "the prefix holds no link key";
}

// Wine's system.reg rewritten with one value changed differs only in that value's line and its
// key's time lines; new keys and values go where Wine's own reg.exe puts them.
TEST_F(WinePrefix, RewriteOfTheRealHiveMovesNothing) {
  const std::wstring current = L"Software\\Microsoft\\Windows NT\\CurrentVersion";
  const std::string before = testsupport::ReadHostFile(prefix_ / "system.reg");
  CRegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, current, KEY_ALL_ACCESS | KEY_WOW64_64KEY), ERROR_SUCCESS);
  ASSERT_EQ(key.SetStringValue(L"RegisteredOwner", L"Quenlix user"), ERROR_SUCCESS);
  key.Close();
  const std::string after = testsupport::ReadHostFile(prefix_ / "system.reg");
  std::vector<std::string> was = Lines(before), now = Lines(after), changed;
  ASSERT_EQ(was.size(), now.size());
  for (std::size_t i = 0; i < was.size(); ++i)
    if (was[i] != now[i]) changed.push_back(now[i]);
  ASSERT_EQ(changed.size(), 3u);
  EXPECT_EQ(changed[0].rfind("[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion] ", 0), 0u);
  EXPECT_EQ(changed[1].rfind("#time=", 0), 0u);
  EXPECT_EQ(changed[2], "\"RegisteredOwner\"=\"Quenlix user\"");

  // The same additions by Wine in the prefix and by the stand-in in a copy of its hive.
  testsupport::TestMachine copy;
  Spill(copy.root() / "system.reg", after);
  const std::wstring charset = L"Software\\Classes\\MIME\\Database\\Charset\\";
  // (Every change rewrites the whole hive: a few of each.)
  const std::vector<std::wstring> keys = {L"_autodetect_zz", L"GB_x", L"KSC_0", L"\x00C4rger"};
  const std::vector<std::wstring> values = {L"_first", L"B_x", L"CSDVersion_", L"\x00D6l"};
  std::wstring import = L"Windows Registry Editor Version 5.00\r\n";
  for (const auto& k : keys) {
    import += L"\r\n[HKEY_LOCAL_MACHINE\\" + charset + k + L"]\r\n";
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, charset + k, KEY_ALL_ACCESS | KEY_WOW64_64KEY), ERROR_SUCCESS);
  }
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, current, KEY_ALL_ACCESS | KEY_WOW64_64KEY), ERROR_SUCCESS);
  import += L"\r\n[HKEY_LOCAL_MACHINE\\" + current + L"]\r\n";
  for (const auto& v : values) {
    import += L"\"" + v + L"\"=\"1\"\r\n";
    ASSERT_EQ(key.SetStringValue(v, L"1"), ERROR_SUCCESS);
  }
  key.Close();
  const std::string said = WineRegImport(import);
  const std::string by_wine = testsupport::ReadHostFile(prefix_ / "system.reg"), by_us = testsupport::ReadHostFile(copy.root() / "system.reg");
  // Wine's start-up rewrites a few volatile keys of its own: compare the keys both files hold.
  const std::vector<std::string> wine_keys = KeyPaths(by_wine), our_keys = KeyPaths(by_us);
  const std::set<std::string> wine_set(wine_keys.begin(), wine_keys.end()), our_set(our_keys.begin(), our_keys.end());
  std::vector<std::string> common_wine, common_ours;
  for (const auto& k : wine_keys)
    if (our_set.count(k)) common_wine.push_back(k);
  for (const auto& k : our_keys)
    if (wine_set.count(k)) common_ours.push_back(k);
  auto differ = std::mismatch(common_ours.begin(), common_ours.end(), common_wine.begin(), common_wine.end());
  EXPECT_TRUE(differ.first == common_ours.end() && differ.second == common_wine.end())
      << "ours: " << (differ.first == common_ours.end() ? "(end)" : *differ.first)
      << "\nWine's: " << (differ.second == common_wine.end() ? "(end)" : *differ.second);
  for (const auto& k : keys) {
    platform::RegistryHive one;  // the new key's line, escaped as Wine escapes it
    one.Create(charset + k, "")->listed = true;
    const std::string line = KeyPaths(one.Serialize()).at(0);
    EXPECT_EQ(wine_set.count(line), 1u) << line << "\n" << said;
    EXPECT_EQ(our_set.count(line), 1u) << line;
  }
  const std::string current_line = "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion]";
  EXPECT_EQ(ValueLines(by_us, current_line), ValueLines(by_wine, current_line));
}

// Hives of other Windows versions than wineboot makes here, as Wine writes them: a 32-bit
// Windows 10 server whose CurrentControlSet is a link (as newer Wine makes it), with a user whose
// folders are expanded from the environment; and hives that hold none of the facts.
TEST(CompletingAPrefix, FactsOfOtherWindowsAndWhatIsMissing) {
  testsupport::TempDir dir;
  const fs::path prefix = dir.path() / "prefix";
  fs::create_directories(prefix / "drive_c" / "users" / "\xC3\x9Cn\xC3\xAF");
  Spill(prefix / "system.reg",
        "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win32\n"
        "\n[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion] 1\n\"CurrentBuild\"=\"19045\"\n"
        "\"CurrentBuildNumber\"=\"19045\"\n\"CurrentMajorVersionNumber\"=dword:0000000a\n"
        "\"CurrentMinorVersionNumber\"=dword:00000000\n\"CurrentVersion\"=\"6.3\"\n"
        "\"ProductName\"=\"Windows 10 Pro\"\n\"SystemRoot\"=\"C:\\\\windows\"\n"
        "\n[System\\\\ControlSet001\\\\Control\\\\ProductOptions] 1\n\"ProductType\"=\"ServerNT\"\n"
        "\n[System\\\\ControlSet001\\\\Control\\\\Windows] 1\n\"CSDVersion\"=dword:00000000\n"
        "\n[System\\\\CurrentControlSet] 1\n#link\n\"SymbolicLinkValue\"=hex(6):5c,00,52,00,45,00,47,00,49,00,53,00,\\\n"
        "  54,00,52,00,59,00,5c,00,4d,00,61,00,63,00,68,00,69,00,6e,00,65,00,5c,00,53,00,79,00,73,00,74,00,\\\n"
        "  65,00,6d,00,5c,00,43,00,6f,00,6e,00,74,00,72,00,6f,00,6c,00,53,00,65,00,74,00,30,00,30,00,31,00\n");
  Spill(prefix / "user.reg",
        "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win32\n"
        "\n[Environment] 1\n\"TEMP\"=str(2):\"%USERPROFILE%\\\\AppData\\\\Local\\\\Temp\"\n"
        "\n[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\User Shell Folders] 1\n"
        "\"AppData\"=str(2):\"%USERPROFILE%\\\\AppData\\\\Roaming\"\n"
        "\"Local AppData\"=str(2):\"%USERPROFILE%\\\\AppData\\\\Local\"\n"
        "\n[Volatile Environment] 1\n\"USERPROFILE\"=\"C:\\\\users\\\\\\xdcn\\xef\"\n");
  const std::string system_reg = testsupport::ReadHostFile(prefix / "system.reg");
  std::string out;
  ASSERT_EQ(MakeMachine(prefix, &out), 0) << out;
  EXPECT_EQ(testsupport::ReadHostFile(prefix / "system.reg"), system_reg);
  platform::SetMachineRoot(prefix);
  const platform::MachineInfo& m = platform::Machine();
  EXPECT_EQ(m.major, 10u);
  EXPECT_EQ(m.minor, 0u);
  EXPECT_EQ(m.build, 19045u);
  EXPECT_EQ(m.service_pack_major, 0u);
  EXPECT_EQ(m.service_pack, L"");
  EXPECT_EQ(m.product_type, 3u);
  EXPECT_FALSE(m.is_64bit_os);
  EXPECT_FALSE(m.wow64_process);
  EXPECT_EQ(m.user_name, L"\x00DCn\x00EF");
  wchar_t name[260] = {};
  ASSERT_TRUE(GetOsVersionName(name, 260));
  EXPECT_STREQ(name, L"Windows10");
  std::wstring folder;
  ASSERT_EQ(SHGetFolderPathW(CSIDL_APPDATA, &folder), S_OK);
  EXPECT_EQ(folder, L"C:\\users\\\x00DCn\x00EF\\AppData\\Roaming");
  ASSERT_GT(GetTempPathW(MAX_PATH, &folder), 0u);
  EXPECT_EQ(folder, L"C:\\users\\\x00DCn\x00EF\\AppData\\Local\\Temp\\");
  EXPECT_TRUE(GetFileAttributesW(folder) & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(L"C:\\Windows\\SysWOW64"), INVALID_FILE_ATTRIBUTES);  // a 32-bit Windows has none
  EXPECT_EQ(GetFileAttributesW(L"C:\\Program Files (x86)"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(m.program_path.rfind(L"C:\\Program Files\\", 0), 0u) << text::WideToUtf8(m.program_path);
  EXPECT_TRUE(GetFileAttributesW(L"C:\\Windows\\System32") & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(out.find("do not hold"), std::string::npos) << out;

  // Hives that hold nothing: every default stays, and each fact is named.
  const fs::path bare = dir.path() / "bare";
  fs::create_directories(bare);
  Spill(bare / "system.reg", "WINE REGISTRY Version 2\n");
  ASSERT_EQ(MakeMachine(bare, &out), 0) << out;
  platform::SetMachineRoot(bare);
  EXPECT_EQ(platform::Machine().major, 10u);
  EXPECT_EQ(platform::Machine().build, 19045u);
  EXPECT_TRUE(platform::Machine().is_64bit_os);
  EXPECT_EQ(platform::Machine().user_name, L"user");
  for (const char* fact : {"the Windows version", "the build number", "the service-pack number", "the product name",
                           "the architecture", "the user profile", "the AppData folder", "the temporary folder"})
    EXPECT_NE(out.find(std::string("do not hold ") + fact), std::string::npos) << fact << "\n" << out;
  platform::SetMachineRoot({});
}

}  // namespace
