// The DLL record: target folder, unpack wrappers and the failure report against the maker's
// service fake (which checks the key order and the signature).
#include "engine/dll_file_info.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "core/app_identity.h"
#include "core/endpoint_table.h"
#include "platform/files/win_file.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/text.h"
#include "services/config_service_peer.h"
#include "services/repair_services.h"
#include "services/test_machine.h"

namespace {

using testsupport::ConfigServicePeer;

// A row's expected flag is 1 only when both the process is WOW64 and the folder holds "\Program
// Files\"; each row uses a fresh record so no earlier row's flag carries over.
TEST(DllFileInfo, TargetFolderBitness) {
  testsupport::TestMachine machine;
  struct Row {
    bool wow64;
    const wchar_t* folder;
    BYTE expected;
  } rows[] = {
      {true, L"C:\\Program Files\\App\\", 1},
      {true, L"C:\\Program Files (x86)\\App\\", 0},
      {false, L"C:\\Program Files\\App\\", 0},
      {true, L"C:\\Tools\\", 0},
  };
  for (const auto& r : rows) {
    AppInfo().IsWow64 = r.wow64;
    CDllFileInfo info;
    info.SetTargetFolder(r.folder);
    EXPECT_EQ(info.targetFolder, r.folder);
    EXPECT_EQ(info.is64BitTarget, r.expected) << text::WideToUtf8(r.folder);
  }
  // Once set, the flag stays.
  AppInfo().IsWow64 = true;
  // Setting the x86 folder after the native one shows the flag is sticky: targetFolder changes,
  // is64BitTarget stays 1.
  CDllFileInfo info;
  info.SetTargetFolder(L"C:\\Program Files\\A\\");
  info.SetTargetFolder(L"C:\\Program Files (x86)\\A\\");
  EXPECT_EQ(info.is64BitTarget, 1);
}

// The archive is built with the command-line zip tool inside the AppData folder; the sources are
// removed afterwards so that only unpacking can bring Foo.dll back.
TEST(DllFileInfo, UnpackIntoTheAppDataAndDataFolders) {
  testsupport::TestMachine machine;
  machine.WriteFile(L"C:\\appdata\\.keep", "");
  machine.WriteFile(L"C:\\prog\\data\\.keep", "");
  AppInfo().AppDataFolder = L"C:\\appdata";
  AppInfo().DataFolder = L"C:\\prog\\data\\";
  const auto zip = machine.Host(L"C:\\pkg.zip");
  ASSERT_EQ(testsupport::RunCommand("cd " + machine.Host(L"C:\\appdata").string() +
                                    " && printf lib > Foo.dll && printf list > dx_32.dat && zip -q " + zip.string() +
                                    " Foo.dll dx_32.dat && rm Foo.dll dx_32.dat"),
            0);
  // The match ignores case ("foo.dll" finds "Foo.dll"), and the returned path keeps the stored
  // entry's case.
  EXPECT_EQ(UnzipToWorkFolder(L"C:\\pkg.zip", L"foo.dll"), L"C:\\appdata\\Foo.dll");
  EXPECT_EQ(machine.ReadFile(L"C:\\appdata\\Foo.dll"), "lib");
  CDllFileInfo info;
  EXPECT_TRUE(info.UnzipToDataFolder(L"C:\\pkg.zip"));
  EXPECT_EQ(machine.ReadFile(L"C:\\prog\\data\\dx_32.dat"), "list");
  // A missing archive gives false from the data-folder unpack and an empty path from the
  // work-folder unpack.
  EXPECT_FALSE(info.UnzipToDataFolder(L"C:\\missing.zip"));
  EXPECT_EQ(UnzipToWorkFolder(L"C:\\missing.zip", L"foo.dll"), L"");
}

// The outside site's packages are anyone's zip files, unpacked into the folder that holds the
// program's own settings and lists: only the wanted library may come out of them.
TEST(DllFileInfo, APackageLeavesNothingButTheWantedLibraryInTheAppDataFolder) {
  // Each row first rewrites the program's own files, then unpacks a package made from the row's
  // entries. The own files must come through unchanged, and the folder listings may gain only the
  // library itself.
  testsupport::TestMachine machine;
  AppInfo().AppDataFolder = L"C:\\appdata";
  const std::string config = "[Setting]\r\nStandbyServer=0\r\nLCID=1033\r\n";
  const std::string cd_dat = std::string("\x01\x02switches\x00", 11);
  const std::string list = "the program's own list";
  struct Row {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;
    bool found;
  } rows[] = {
      {"settings before the library",
       {{"Config.ini", "[Setting]\r\nStandbyServer=1\r\n"}, {"cd.dat", "theirs"}, {"foo.dll", "lib"}}, true},
      {"the library first", {{"foo.dll", "lib"}, {"Config.ini", "[Setting]\r\nStandbyServer=1\r\n"}, {"cd.dat", "x"}},
       true},
      {"no library", {{"CONFIG.INI", "[Setting]\r\nStandbyServer=1\r\n"}, {"CD.DAT", "theirs"}}, false},
      {"nested paths into the program's folders",
       {{"data/dx_32.dat", "theirs"}, {"data\\list.dat", "theirs"}, {"x64/foo.dll", "64"},
        {"readme.txt", "r"}, {"Foo.DLL", "lib"}},
       true},
      {"the library in a folder only", {{"x64/foo.dll", "64"}, {"data/dx_32.dat", "theirs"}}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    machine.WriteFile(L"C:\\appdata\\Config.ini", config);
    machine.WriteFile(L"C:\\appdata\\cd.dat", cd_dat);
    machine.WriteFile(L"C:\\appdata\\data\\dx_32.dat", list);
    machine.WriteFile(L"C:\\appdata\\x64\\.keep", "");
    // ZipBytes builds the archive in memory from the row's name and content pairs, so entry order
    // and stored names (including "/" and "\" paths) are exactly the row's.
    machine.WriteFile(L"C:\\pkg.zip", testsupport::ZipBytes(r.entries));

    // Entries such as "x64/foo.dll" do not match because the whole stored name must equal
    // "foo.dll". In the last row this gives an empty result, although a foo.dll sits in a folder
    // of the archive.
    const std::wstring unpacked = UnzipToWorkFolder(L"C:\\pkg.zip", L"foo.dll");
    EXPECT_EQ(machine.ReadFile(L"C:\\appdata\\Config.ini"), config);
    EXPECT_EQ(machine.ReadFile(L"C:\\appdata\\cd.dat"), cd_dat);
    EXPECT_EQ(machine.ReadFile(L"C:\\appdata\\data\\dx_32.dat"), list);
    std::set<std::string> expected = {"Config.ini", "cd.dat", "data", "x64"};
    if (r.found) {
      EXPECT_EQ(text::ToLower(unpacked), L"c:\\appdata\\foo.dll");
      EXPECT_EQ(machine.ReadFile(unpacked), "lib");
      // The library is written under its stored name ("Foo.DLL" in the nested row), so the
      // expected listing takes the name from the returned path.
      expected.insert(text::WideToUtf8(unpacked.substr(unpacked.rfind(L'\\') + 1)));
    } else {
      EXPECT_EQ(unpacked, L"");
    }
    EXPECT_EQ(testsupport::NamesIn(machine.Host(L"C:\\appdata")), expected);
    EXPECT_EQ(testsupport::NamesIn(machine.Host(L"C:\\appdata\\data")), std::set<std::string>{"dx_32.dat"});
    EXPECT_EQ(testsupport::NamesIn(machine.Host(L"C:\\appdata\\x64")), std::set<std::string>{".keep"});
    // Removing the library lets the next row start from the same listing.
    if (!unpacked.empty()) DeleteFileW(unpacked);
  }
}

// The fixture points the service's host name at the local peer through the hosts file. It gives
// the settings the peer's signing key, host and CA bundle before building the endpoints. The
// product id and version set here are the 161 and 105 the tests look for in the query.
class ReportFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.ok());
    machine_.WriteFile(L"C:\\Windows\\System32\\drivers\\etc\\hosts",
                       std::string("127.0.0.1 ") + ConfigServicePeer::kHost + "\r\n");
    platform::DeploymentSettings s;
    s.sign_query_key = ConfigServicePeer::kSignKey;
    s.primary_service_host = text::Utf8ToWide(peer_.HostSetting());
    s.ca_bundle = peer_.ca().string();
    platform::SetSettingsForTest(s);
    SetupEndpoints();
    AppInfo().ProductId = 161;
    AppInfo().VersionNumber = 105;
    AppInfo().IsWow64 = true;
  }
  testsupport::TestMachine machine_;
  ConfigServicePeer peer_;
};

TEST_F(ReportFailureTest, KeyOrderSignatureAndEncodedPathLast) {
  CDllFileInfo info;
  info.dllName = L"foo.dll";
  // The "(x86)" folder leaves the flag at 0 even though the process is WOW64, hence os_bit=32 in
  // the query.
  info.SetTargetFolder(L"C:\\Program Files (x86)\\My App\\");
  EXPECT_TRUE(info.ReportFailure(1)) << peer_.Output();
  const std::string log = peer_.RequestLog();
  EXPECT_NE(log.find("\"query\": \"code=1&filename=foo.dll&os_bit=32&product_id=161&username=&version=105&s="),
            std::string::npos)
      << log;
  // The folder arrives percent-encoded after the signature: backslash as %5c and space as %20.
  EXPECT_NE(log.find("&filepath=C:%5cProgram%20Files%20(x86)%5cMy%20App%5c\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"order_ok\": true, \"signature_ok\": true"), std::string::npos) << log;
}

TEST_F(ReportFailureTest, NameCannotAddParameters) {
  CDllFileInfo info;
  info.dllName = L"a.dll&code=9";
  // "&" and "=" in the name arrive as %26 and %3d, so the service sees one filename and still one
  // code, and the signature still matches.
  EXPECT_TRUE(info.ReportFailure(1));
  const std::string log = peer_.RequestLog();
  EXPECT_NE(log.find("filename=a.dll%26code%3d9&os_bit=32"), std::string::npos) << log;
  EXPECT_NE(log.find("\"order_ok\": true, \"signature_ok\": true"), std::string::npos) << log;
}

TEST_F(ReportFailureTest, OnlyResultOneIsSuccess) {
  struct Row {
    const char* body;
    bool expected;
  } rows[] = {
      {R"({"result":1})", true},          {R"({"result":0,"errMsg":"no"})", false},
      {R"({"result":"1"})", false},       {"", false},
      {"<html>error</html>", false},      {R"({"result":1)", false},
      {R"( {"result":1})", false},        {R"({"result":1e300})", false},
  };
  // The peer answers each request with the row's body. The rows cover a string result, an empty
  // body, HTML, truncated JSON, a leading space and a non-integer number.
  for (const auto& r : rows) {
    peer_.SetAnswer("error", r.body);
    CDllFileInfo info;
    info.dllName = L"foo.dll";
    EXPECT_EQ(info.ReportFailure(1), r.expected) << r.body;
  }
  // Nesting deeper than the JSON reader allows is a refused answer, not the end of the program.
  peer_.SetAnswer("error", "{\"result\":1,\"errMsg\":" + std::string(5000, '['));
  CDllFileInfo info;
  info.dllName = L"foo.dll";
  EXPECT_FALSE(info.ReportFailure(1));
}

}  // namespace
