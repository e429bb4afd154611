// The toolbox's daily archive update against a loopback HTTPS toolbox server, on a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>

#include "core/app_identity.h"
#include "core/cipher.h"
#include "core/endpoint_table.h"
#include "core/oem_settings.h"
#include "platform/files/win_file.h"
#include "platform/kernel/clock.h"
#include "platform/registry/registry.h"
#include "services/peer_server.h"
#include "services/repair_services.h"
#include "tests/support/product_state.h"
#include "ui/toolbox.h"
#include "ui/toolbox_fixture.h"

namespace {

// The registry key under HKEY_CURRENT_USER where the toolbox code keeps ToolboxVersion and
// ToolboxDay.
constexpr wchar_t kKey[] = L"Software\\Quenlix";
// Serve sets AppInfo().AppDataFolder to this, so GetAppDataFilePath(L"toolbox.dat") resolves to
// kArchive.
constexpr wchar_t kAppData[] = L"C:\\users\\user\\AppData\\Roaming\\Quenlix";
constexpr wchar_t kArchive[] = L"C:\\users\\user\\AppData\\Roaming\\Quenlix\\toolbox.dat";
// The notify message handed to StartUpdate; Notifications counts only messages with this number.
constexpr UINT kReady = WM_TOOLBOX_READY;

using testsupport::Noon;
using testsupport::RegistryDword;
using testsupport::RegistryText;

// An archive that IsUsableArchive accepts: it holds a non-empty skin.xml and is built with the
// fixture's default password, unlike the wrong-password case below.
std::string NewArchive() {
  return toolbox_fixture::Archive(
      {{"skin.xml", toolbox_fixture::SkinXml("New tools", toolbox_fixture::kCaptions, {{"Cleaner", "url=https://x.test/"}})}});
}

class ToolboxUpdateTest : public ::testing::Test {
 protected:
  // A toolbox server whose version file and archive are the given answers (JSON objects).
  void Serve(const std::string& version_answer, const std::string& archive_answer) {
    // The previous site goes before the new one is built, so its machine is gone first; each call
    // therefore starts on a new machine with its own registry and files.
    site_.reset();  // one machine at a time
    // Drops messages that earlier checks posted, so they are not counted against this one.
    sink_.Drain();
    std::string error;
    // Loads the deployment settings first, so the copy taken below has the skin password and the
    // other values the code reads.
    ASSERT_TRUE(platform::LoadSettingsFile((testsupport::SourceDir() / "res" / "settings.example.ini").string(), &error));
    // Routes sit under /ravendel because Check passes the key L"ravendel" and the thread asks
    // ToolboxBaseUrl + "/" + key + "/version.html" and then "/toolbox.zip".
    site_ = std::make_unique<testsupport::LoopbackSite>(
        R"({"routes": {"/ravendel/version.html": )" + version_answer + R"(, "/ravendel/toolbox.zip": )" + archive_answer +
            "}}",
        std::vector<std::string>{"toolbox.ravendel.test"});
    ASSERT_TRUE(site_->ok()) << site_->peer.Output();
    platform::DeploymentSettings s = platform::Settings();
    // Points the toolbox host at the loopback HTTPS port; SetupEndpoints must run after
    // SetSettingsForTest so that ToolboxBaseUrl is rebuilt from it.
    s.toolbox_host = L"toolbox.ravendel.test:" + std::to_wstring(site_->peer.https_port());
    platform::SetSettingsForTest(s);
    SetupEndpoints();
    AppInfo().AppDataFolder = kAppData;
    // Writing a file here makes the AppData folder exist before the first download writes
    // toolbox.dat.tmp beside it.
    site_->machine.WriteFile(std::wstring(kAppData) + L"\\keep.txt", "");
    // From here GetLocalTimeNow reads clock_, so the day-of-month check in StartUpdate follows the
    // test; TearDown puts the real clock back.
    platform::SetClock(&clock_);
  }
  void TearDown() override { platform::SetClock(nullptr); }

  // Runs one update check to its end; true when it ran (false: skipped for today).
  bool Check() {
    // A fresh CToolbox per check, because StartUpdate runs at most one thread per object.
    CToolbox toolbox;
    toolbox.StartUpdate(L"ravendel", sink_.hwnd(), kReady);
    // StartUpdate returns before creating a thread when the stored ToolboxDay matches today's day
    // of the month, so no thread means skipped.
    if (!toolbox.UpdateStarted()) return false;
    EXPECT_TRUE(toolbox.WaitUpdate(20000));
    return true;
  }
  // Counts the kReady messages received since the last call and clears them, so every call counts
  // only the newest check.
  int Notifications() {
    sink_.Drain();
    int n = 0;
    for (const MSG& m : sink_.messages) n += m.message == kReady;
    sink_.messages.clear();
    return n;
  }
  std::vector<std::string> Paths() const {
    std::vector<std::string> out;
    for (const auto& r : site_->peer.Requests()) out.push_back(r.path);
    return out;
  }
  bool Exists(const std::wstring& path) const { return std::filesystem::exists(site_->machine.Host(path)); }

  // The clock starts at noon on day 14 of a month, which is what a completed download writes as
  // ToolboxDay.
  platform::FakeClock clock_{Noon(2026, 3, 14)};
  std::unique_ptr<testsupport::LoopbackSite> site_;
  testsupport::MessageSink sink_;
};

std::string Body(const std::string& text) { return R"({"body": )" + testsupport::JsonText(text) + "}"; }
// The zip is binary, so it travels base64-encoded in the route's JSON.
std::string BodyBytes(const std::string& bytes) { return R"({"body_b64": ")" + Base64Encode(bytes) + R"("})"; }

TEST_F(ToolboxUpdateTest, AFirstArchiveArrivesWholeThenTheRegistryThenOneNotice) {
  const std::string archive = NewArchive();
  Serve(Body("version=1.0.3\n"), BodyBytes(archive));
  // No toolbox.dat exists yet, so IsToolboxAvailable is false and was_available will be false,
  // which is what lets the thread post its notice.
  EXPECT_FALSE(IsToolboxAvailable());
  ASSERT_TRUE(Check());
  EXPECT_EQ(site_->machine.ReadFile(kArchive), archive);
  // The download goes to toolbox.dat.tmp and the downloader keeps its partial file at that name
  // plus ".upd"; neither may remain after the move.
  EXPECT_FALSE(Exists(std::wstring(kArchive) + L".tmp"));
  EXPECT_FALSE(Exists(std::wstring(kArchive) + L".tmp.upd"));
  // The trailing line feed of the answer was dropped before "version=" was cut off, leaving
  // exactly 1.0.3.
  EXPECT_EQ(RegistryText(L"ToolboxVersion"), L"1.0.3");
  EXPECT_EQ(GetToolboxVersion(), L"1.0.3");
  // The version is stored without a terminating zero: 2 bytes a character.
  DWORD type = 0, size = 0;
  ASSERT_EQ(SHGetValueW(HKEY_CURRENT_USER, kKey, L"ToolboxVersion", &type, nullptr, &size), ERROR_SUCCESS);
  // "1.0.3" has 5 characters at 2 bytes each, 10 bytes in all, with no terminating zero counted.
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(RegistryDword(L"ToolboxDay"), 14u);
  EXPECT_TRUE(IsToolboxAvailable());
  EXPECT_EQ(Notifications(), 1);
  // Exactly one version request and then one archive request, in that order.
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/ravendel/version.html", "/ravendel/toolbox.zip"}));
}

TEST_F(ToolboxUpdateTest, AtMostOnceADayOfTheMonth) {
  Serve(Body("version=1.0.3"), BodyBytes(NewArchive()));
  ASSERT_TRUE(Check());
  // ToolboxDay is 14 and today is 14, so StartUpdate returns at once.
  EXPECT_FALSE(Check());  // same day
  clock_.SetUnixNow(Noon(2026, 4, 14));
  // Only the low 16 bits of ToolboxDay are compared with the day of the month, so the same day in
  // the next month is skipped as well.
  EXPECT_FALSE(Check());  // a month later, same day of the month
  // Still only the two requests of the first check.
  EXPECT_EQ(site_->peer.Requests().size(), 2u);
  clock_.SetUnixNow(Noon(2026, 4, 15));
  // Day 15 differs, so a check runs; 1.0.3 against the stored 1.0.3 gives no newer version and it
  // stops after version.html.
  ASSERT_TRUE(Check());  // the next day asks again (and finds nothing newer)
  EXPECT_EQ(Paths().back(), "/ravendel/version.html");
  // Only the successful download path writes ToolboxDay, so a check that finds nothing newer runs
  // again on the next day.
  EXPECT_EQ(RegistryDword(L"ToolboxDay"), 14u);  // only a download writes the day
}

// What the version file says decides whether anything is fetched.
TEST_F(ToolboxUpdateTest, VersionAnswers) {
  struct Case {
    const char* answer;
    const wchar_t* stored;    // ToolboxVersion before (nullptr: none)
    bool fetched;
    const wchar_t* after;     // ToolboxVersion after
  };
  // The answer has line feeds and tabs removed, must then start with lowercase "version=", and the
  // rest must compare newer (CompareVersions returns 1) than the stored version; a carriage return
  // is kept and becomes part of the stored version, and with nothing stored GetToolboxVersion
  // gives an empty text that any version beats.
  const Case cases[] = {
      {"version=2.0", L"2.0", false, L"2.0"},          // same version
      {"version=1.9", L"2.0", false, L"2.0"},          // older
      {"Version=3.0", L"2.0", false, L"2.0"},          // not recognised
      {"ver\tsion=3.0\n", L"2.0", true, L"3.0"},       // line feeds and tabs are dropped
      {"version=2.0\r\n", L"1.0", true, L"2.0\r"},     // the carriage return stays
      {"", L"2.0", false, L"2.0"},                     // no answer
      {"version=0.1", nullptr, true, L"0.1"},          // nothing stored: anything is newer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Serve(Body(c.answer), BodyBytes(NewArchive()));
    if (c.stored) SHSetValueString(HKEY_CURRENT_USER, kKey, L"ToolboxVersion", c.stored);
    // An archive already exists, so was_available is true and no case may post a notice;
    // availability checks only that the file exists, not its content.
    site_->machine.WriteFile(kArchive, "old archive");
    ASSERT_TRUE(Check());
    const auto paths = Paths();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/ravendel/toolbox.zip"), c.fetched ? 1 : 0);
    EXPECT_EQ(RegistryText(L"ToolboxVersion"), c.after);
    if (!c.fetched) {
      EXPECT_EQ(site_->machine.ReadFile(kArchive), "old archive");
      // ToolboxDay was never written on this fresh machine, and 0xFFFFFFFF is what RegistryDword
      // reads for it then.
      EXPECT_EQ(RegistryDword(L"ToolboxDay"), 0xFFFFFFFFu);
    }
    // The archive was there before: nobody is told.
    EXPECT_EQ(Notifications(), 0);
  }
}

// A download that fails, or brings something the popup cannot use, leaves the archive in use
// and the registry as they were, and nothing half-written behind.
TEST_F(ToolboxUpdateTest, ABadDownloadKeepsTheOldArchiveAndTheRegistry) {
  const std::string good = NewArchive();
  // Server error and cut short fail DownloadToFile; not a zip, wrong password and no skin download
  // whole but fail IsUsableArchive; every path deletes the .tmp file and returns before the move
  // or any registry write.
  const std::pair<const char*, std::string> cases[] = {
      {"server error", R"({"status": 500, "body": "down"})"},
      {"cut short", R"({"body_size": 4000, "close_after": 1000})"},
      {"not a zip", Body("<html>maintenance</html>")},
      {"wrong password", BodyBytes(toolbox_fixture::Archive({{"skin.xml", "<Window/>"}}, "another password"))},
      {"no skin", BodyBytes(toolbox_fixture::Archive({{"readme.txt", "hello"}}))},
  };
  for (const auto& [what, answer] : cases) {
    SCOPED_TRACE(what);
    Serve(Body("version=5.0"), answer);
    SHSetValueString(HKEY_CURRENT_USER, kKey, L"ToolboxVersion", L"1.0");
    site_->machine.WriteFile(kArchive, good);
    ASSERT_TRUE(Check());
    // One version request and one archive request: a failed download is not retried.
    EXPECT_EQ(site_->peer.Requests().size(), 2u);
    EXPECT_EQ(site_->machine.ReadFile(kArchive), good);
    EXPECT_FALSE(Exists(std::wstring(kArchive) + L".tmp"));
    EXPECT_FALSE(Exists(std::wstring(kArchive) + L".tmp.upd"));
    EXPECT_EQ(RegistryText(L"ToolboxVersion"), L"1.0");
    EXPECT_EQ(RegistryDword(L"ToolboxDay"), 0xFFFFFFFFu);
    // The old archive stays in place, so the toolbox is still available.
    EXPECT_TRUE(IsToolboxAvailable());
    EXPECT_EQ(Notifications(), 0);
  }
}

TEST_F(ToolboxUpdateTest, ANewerArchiveReplacesTheOldOneWithoutANotice) {
  const std::string archive = NewArchive();
  // 1.1 against the stored 1.0 is newer, so the archive is fetched and replaces the one in use.
  Serve(Body("version=1.1"), BodyBytes(archive));
  SHSetValueString(HKEY_CURRENT_USER, kKey, L"ToolboxVersion", L"1.0");
  site_->machine.WriteFile(kArchive, "old archive");
  ASSERT_TRUE(Check());
  EXPECT_EQ(site_->machine.ReadFile(kArchive), archive);
  EXPECT_EQ(RegistryText(L"ToolboxVersion"), L"1.1");
  // The toolbox was already available before the check, so no notice is posted.
  EXPECT_EQ(Notifications(), 0);
}

TEST_F(ToolboxUpdateTest, AvailabilityFollowsTheDistributorAndTheRemoteSwitch) {
  // No check runs in this test; the routes only have to exist for Serve.
  Serve(Body(""), Body(""));
  // oem.ini is read from the program folder, so the test sets it to a known path.
  AppInfo().ProgramFolder = L"C:\\Program Files (x86)\\Ravendel";
  struct Case {
    const char* oem;     // oem.ini, nullptr: none
    const char* cd_dat;  // cd.dat, nullptr: none
    bool archive;
    bool available;
  } cases[] = {
      {nullptr, nullptr, true, true},
      {"[UI]\r\nToolbox=1\r\n", "[Config]\r\nToolbox=1\r\n", true, true},
      {"[UI]\r\nToolbox=0\r\n", "[Config]\r\nToolbox=1\r\n", true, false},
      {"[UI]\r\nToolbox=0\r\n", nullptr, true, false},
      {nullptr, "[Config]\r\nToolbox=0\r\n", true, false},
      {"[UI]\r\nToolbox=1\r\n", "[Config]\r\nToolbox=1\r\n", false, false},
  };
  const std::wstring oem_ini = AppInfo().ProgramFolder + L"\\oem.ini";
  const std::wstring cd_dat = std::wstring(kAppData) + L"\\cd.dat";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.oem ? c.oem : "-") + " / " + (c.cd_dat ? c.cd_dat : "-") + " / " +
                 (c.archive ? "archive" : "no archive"));
    // Files from the previous row are removed first, so each row stands alone.
    DeleteFileW(oem_ini);
    DeleteFileW(cd_dat);
    DeleteFileW(kArchive);
    if (c.oem) site_->machine.WriteFile(oem_ini, c.oem);
    if (c.cd_dat) site_->machine.WriteFile(cd_dat, c.cd_dat);
    if (c.archive) site_->machine.WriteFile(kArchive, NewArchive());
    // OemSettings is read again after the files change; IsToolboxAvailable uses what was loaded
    // here.
    OemSettings().Load();
    EXPECT_EQ(IsToolboxAvailable(), c.available);
  }
  DeleteFileW(oem_ini);
  // Reloading after oem.ini is removed returns OemSettings to its state without that file for
  // whatever runs next.
  OemSettings().Load();
}

}  // namespace
