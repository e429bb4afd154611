// The update dialog, headless, against the update host peer (and the scripted server where a
// download must be slow or stall), with real signed and unsigned setups.
#include "ui/update_dlg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <memory>
#include <thread>

#include "core/app_config.h"
#include "core/endpoint_table.h"
#include "core/statistics.h"
#include "core/update.h"
#include "platform/machine/machine.h"
#include "platform/registry/registry.h"
#include "platform/text/format.h"
#include "services/code_signing.h"
#include "services/peer_server.h"
#include "services/stats_peers.h"
#include "ui/installed_program_test_fixture.h"
#include "uilib/controls.h"

namespace {

using dialog_test::kAppDataFolder;
using dialog_test::PumpUntil;

constexpr char kSetupPath[] = "ravendel/update/RavendelSetup.exe";

const std::string kThreeNewer =
    R"([{"version": "1.2", "date": "2024-05-01", "content": ["Faster scans", "New toolbox"]},
        {"version": "1.0.5.7", "date": "2024-01-01", "content": ["This version"]},
        {"version": "1.0.6", "date": "2024-02-01", "content": ["Fixes"]},
        {"version": "1.0.4", "date": "2023-12-01", "content": ["Older"]},
        {"version": "2.0", "date": "2024-09-09", "content": []}])";
// Each block is "- version (date)" plus CRLF, then its content lines joined by CRLF, and blocks
// are separated by a blank line; 2.0 has empty content, so its block is only its header and CRLF.
const std::wstring kThreeNewerLog =
    L"- 1.2 (2024-05-01)\r\nFaster scans\r\nNew toolbox\r\n\r\n"
    L"- 1.0.6 (2024-02-01)\r\nFixes\r\n\r\n"
    L"- 2.0 (2024-09-09)\r\n";

class UpdateDlgTest : public dialog_test::InstalledProgramTest {
 protected:
  void SetUp() override {
    InstalledProgramTest::SetUp();
    // The running version GetVersionText reports, as the assertion below confirms.
    SHSetValueString(HKEY_CURRENT_USER, L"Software\\Quenlix", L"SoftwareVersion", L"1.0.5.7");
    peer_ = std::make_unique<testsupport::UpdateServicesPeer>(machine_);
    ASSERT_TRUE(peer_->ok()) << peer_->Output();
    SetupEndpoints();
    // An update checker of the test's own: what one test's check announced stays with it.
    update_ = std::make_unique<CUpdate>();
    InstallUpdate(update_.get());
    AppConfig().Load();
    // The statistics client reports to the peer, where ActionRequests finds the reports.
    TheStatistics().statistics_host = Endpoints().StatisticsHost;
    TheStatistics().identity.app_id = 28;
    TheStatistics().identity.version = "1.0.5.7";
    ASSERT_EQ(TheUpdate().GetVersionText(false), L"1.0.5.7");
    peer_->Put("ravendel/update/newversion.htm", "version=<#2.0.1.0#> extdataVer=<#1.0#>");
    peer_->Put("ravendel/update/version.htm", kThreeNewer);
    ASSERT_TRUE(TheUpdate().HasNewVersion());  // the check that announced 2.0.1.0
    // Every message box is recorded and answered with IDOK instead of blocking the UI, so tests
    // can check its text, type and owner.
    SetMessageDialogRunner([this](const MessageDialogRequest& r) {
      boxes_.push_back(r);
      return IDOK;
    });
  }

  void TearDown() override {
    // The checker is uninstalled before update_ is destroyed with the fixture, so nothing is left
    // pointing at it.
    InstallUpdate(nullptr);
    InstalledProgramTest::TearDown();
  }

  std::wstring SetupPath() const { return std::wstring(kAppDataFolder) + L"\\QuenlixSetup.exe"; }
  // The name the downloader uses for its partial file beside the target.
  std::wstring Partial() const { return SetupPath() + L".upd"; }
  bool Exists(const std::wstring& path) const { return std::filesystem::exists(machine_.Host(path)); }

  // Port-80 traffic of the update host goes to the scripted server instead (for setups that
  // come slowly or stall); the change log and version files are served there too.
  void ServeSetupFrom(const std::string& setup_answer, const std::string& change_log = "[]") {
    // The change log defaults to "[]", an empty array, so LoadChangeLog finds no newer versions on
    // this server unless a test passes one.
    const std::string script =
        R"({"routes": {"/ravendel/update/RavendelSetup.exe": )" + setup_answer +
        R"(, "/ravendel/update/newversion.htm": {"body": "version=<#2.0.1.0#>"},
             "/ravendel/update/version.htm": {"body": )" + testsupport::JsonText(change_log) + "}}}";
    slow_ = std::make_unique<testsupport::HttpPeer>(script);
    ASSERT_TRUE(slow_->ok()) << slow_->Output();
    // HttpPortOverride sends the update host's port-80 traffic to the scripted server, so the
    // setup request reaches it.
    machine_.SetIni("Network", "HttpPortOverride", std::to_string(slow_->http_port()));
  }
  // A file of the test's own for the scripted server to send.
  std::string HostFile(const std::string& name, const std::string& bytes) {
    const auto path = files_.path() / name;
    // The file is written in the test's temporary folder, for the scripted server to send by path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // Creates the dialog as ShowUpdateDialog does, runs `step` once it is up, and returns the
  // result once its modal loop has ended and it is deleted. `dlg_out` sees the object while
  // it lives.
  bool Run(std::function<void(uilib::UiDriver&, CUpdateDlg*)> step) {
    // The same steps as ShowUpdateDialog, but with `step` run inside the modal loop; the step or
    // the dialog itself must close the window, or ShowModal never returns.
    auto* dlg = new CUpdateDlg;
    EXPECT_TRUE(dlg->Create(nullptr, L"", kDialogStyle, DialogExStyle(true), 0, 0, 0, 0));
    dlg->CenterWindow();
    uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) { step(d, dlg); });
    dlg->ShowModal();
    // result is read before delete; the destructor cancels a running thread and waits for it,
    // which the weak_ptr expiry checks rely on.
    const bool result = dlg->result;
    delete dlg;
    return result;
  }

  int ActionRequests(int type) {
    int n = 0;
    for (const auto& r : peer_->Log()) {
      if (r["service"].asString() != "action") continue;
      // A report counts when its plain JSON text holds "TypeId" : n; CSetupDownload::Run sends
      // action 4 once a verified setup has arrived.
      n += r["plain"].asString().find("\"TypeId\" : " + std::to_string(type)) != std::string::npos;
    }
    return n;
  }
  int SetupRequests() const { return peer_->RequestsFor("/" + std::string(kSetupPath)); }
  static int Progress(uilib::UiDriver& d) {
    // The static_cast assumes the skin's control named "progress" is a CProgressUI.
    return static_cast<CProgressUI*>(d.Find(L"progress"))->GetValue();
  }

  std::unique_ptr<testsupport::UpdateServicesPeer> peer_;
  std::unique_ptr<CUpdate> update_;
  std::unique_ptr<testsupport::HttpPeer> slow_;
  testsupport::TempDir files_;
  std::vector<MessageDialogRequest> boxes_;
};

TEST_F(UpdateDlgTest, ProgressPercentRoundsHalfUp) {
  struct Case {
    std::uint32_t received, total;
    unsigned percent;
  };
  // The value is received × 100 / total + 0.5 in float, then truncated: 1/3 gives 33.83 and so 33,
  // 2/3 gives 67.17 and so 67, 1/200 gives exactly 1.0, 8192/20000 gives 41.46 and so 41; a total
  // of 0 returns 0 before dividing; 4294967295 becomes 4294967296.0f on both sides, so the ratio
  // is still 1 and the result 100.
  const Case cases[] = {{1, 3, 33},   {2, 3, 67},    {0, 100, 0},   {100, 100, 100}, {1, 200, 1},
                        {0, 0, 0},    {5, 0, 0},     {8192, 20000, 41},
                        {4000000000u, 4000000000u, 100}, {4294967295u, 4294967295u, 100}};
  for (const Case& c : cases) {
    EXPECT_EQ(SetupProgressPercent(c.received, c.total), c.percent) << c.received << "/" << c.total;
  }
}

TEST_F(UpdateDlgTest, ChangeLogHoldsTheNewerVersionsInFileOrder) {
  struct Case {
    const char* what;
    std::string file;  // empty: no file (404)
    std::wstring log;
  };
  // A leading blank fails the first-character '[' check, an object fails isArray and a cut text
  // fails to parse; a non-object element returns from the loop, so 1.1 before the 7 is kept and
  // 1.3 after it is lost; UTF-8 lines arrive as the matching UTF-16 text, and percent signs pass
  // through because versions, dates and lines are format arguments, never formats.
  const Case cases[] = {
      {"three newer among older ones", kThreeNewer, kThreeNewerLog},
      {"only equal and older",
       R"([{"version": "1.0.5.7", "date": "a", "content": ["x"]}, {"version": "0.9", "date": "b", "content": ["y"]}])",
       L""},
      {"UTF-8 lines", R"([{"version": "1.1", "date": "d", "content": ["שיפורים", "Größer"]}])",
       L"- 1.1 (d)\r\n\x05E9\x05D9\x05E4\x05D5\x05E8\x05D9\x05DD\r\nGr\x00F6\x00DF" L"er"},
      {"no content member", R"([{"version": "1.1", "date": "d"}])", L"- 1.1 (d)\r\n"},
      {"a broken element ends the log",
       R"([{"version": "1.1", "date": "d", "content": ["a"]}, 7, {"version": "1.3", "date": "e", "content": ["b"]}])",
       L"- 1.1 (d)\r\na"},
      {"not an array", R"({"version": "1.1", "date": "d", "content": ["a"]})", L""},
      {"leading blank", R"( [{"version": "1.1", "date": "d", "content": ["a"]}])", L""},
      {"not JSON", "[{\"version\": \"1.1\",", L""},
      {"formats in the texts stay texts", R"([{"version": "9.0", "date": "%s%n", "content": ["%d"]}])",
       L"- 9.0 (%s%n)\r\n%d"},
      {"missing file", "", L""},
  };
  for (const Case& c : cases) {
    if (c.file.empty()) {
      // Removing the file makes the host answer 404, so HttpGetString returns nothing and the log
      // stays empty.
      peer_->Remove("ravendel/update/version.htm");
    } else {
      peer_->Put("ravendel/update/version.htm", c.file);
    }
    // LoadChangeLog needs no window, so a dialog object that was never created is enough.
    CUpdateDlg dlg;
    dlg.LoadChangeLog();
    EXPECT_EQ(dlg.changeLog(), c.log) << c.what;
  }
}

TEST_F(UpdateDlgTest, OfferShowsTheVersionsAndTheChangeLogAndLaterCloses) {
  std::wstring title, description, new_version, content;
  bool download_shown = true, cancel_shown = true;
  // The request count before the dialog opens, to show that opening it does not ask again.
  const int asked = peer_->RequestsFor("/ravendel/update/newversion.htm");
  const bool result = Run([&](uilib::UiDriver& d, CUpdateDlg*) {
    title = d.Text(L"Title");
    description = d.Text(L"Description");
    new_version = d.Text(L"newVersion");
    content = d.Text(L"Content");
    download_shown = d.Visible(L"layDownload");
    cancel_shown = d.Visible(L"btnCancle");
    EXPECT_TRUE(d.Snapshot(dialog_test::ScreenPath("dlg_update_en")));
    // btnLaterReminder closes without a download, so result stays false.
    EXPECT_TRUE(d.Click(L"btnLaterReminder"));
  });
  EXPECT_FALSE(result);
  EXPECT_EQ(title, LoadLanguageString(L"ProductName", L"UI"));
  EXPECT_FALSE(title.empty());
  // The skin's Description format with the running version filled in.
  EXPECT_EQ(description, L"You are using version 1.0.5.7.");
  // The newVersion label's format with the announced 2.0.1.0.
  EXPECT_EQ(new_version, L"Version 2.0.1.0 is available");
  // The version is the one the check announced: the host is not asked a second time.
  EXPECT_EQ(peer_->RequestsFor("/ravendel/update/newversion.htm"), asked);
  EXPECT_EQ(content, kThreeNewerLog);
  EXPECT_FALSE(download_shown);
  EXPECT_FALSE(cancel_shown);
  // No setup is requested until btnUpdate is clicked.
  EXPECT_EQ(SetupRequests(), 0);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(UpdateDlgTest, LabelFormatsOfTheSkinCanReadNoWrongArgument) {
  struct Case {
    std::wstring description, new_version;  // the labels' texts in the skin
    std::wstring shown_description, shown_new_version;
  };
  // Going by the rows: only a %s that comes before any other conversion gets the text, every later
  // conversion stays as written, and a text whose first conversion is not %s is shown unchanged.
  const Case cases[] = {
      {L"Version %s.", L"New: %s", L"Version 1.0.5.7.", L"New: 2.0.1.0"},
      {L"%s|%d|%n|%ls", L"%d %s", L"1.0.5.7|%d|%n|%ls", L"%d %s"},
      {L"%s %s %s", L"%x%p", L"1.0.5.7 %s %s", L"%x%p"},
      {L"no format", L"100%", L"no format", L"100%"},
  };
  // Each case writes both labels' texts again before calling OnWindowInit, because the previous
  // call replaced them.
  Run([&](uilib::UiDriver& d, CUpdateDlg* dlg) {
    for (const Case& c : cases) {
      d.Find(L"Description")->SetText(c.description);
      d.Find(L"newVersion")->SetText(c.new_version);
      TNotifyUI init;
      dlg->OnWindowInit(init);
      EXPECT_EQ(d.Text(L"Description"), c.shown_description);
      EXPECT_EQ(d.Text(L"newVersion"), c.shown_new_version);
      // LoadChangeLog clears changeLog_ first, so a second OnWindowInit shows the same log instead
      // of a doubled one.
      EXPECT_EQ(d.Text(L"Content"), kThreeNewerLog);  // built anew, not appended
    }
    // Closed from the frame with no download started, so there is nothing to cancel and result
    // stays false.
    d.CloseFromFrame();
  });
}

TEST_F(UpdateDlgTest, WithoutAnAnnouncedVersionItsLabelIsHiddenAndTheOfferStands) {
  // The new checker has run no check, so GetAnnouncedVersion returns an empty text.
  update_ = std::make_unique<CUpdate>();  // a checker that has announced nothing
  InstallUpdate(update_.get());
  peer_->Remove("ravendel/update/newversion.htm");
  peer_->Remove("ravendel/update/version.htm");
  bool new_version_shown = true, update_shown = false;
  std::wstring content = L"x";
  EXPECT_FALSE(Run([&](uilib::UiDriver& d, CUpdateDlg* dlg) {
    new_version_shown = d.Visible(L"newVersion");
    update_shown = d.Visible(L"btnUpdate");
    content = d.Text(L"Content");
    // An empty announced version hides the newVersion label, yet btnUpdate stays visible.
    EXPECT_TRUE(dlg->newVersion().empty());
    // With no download, btnClose goes straight to Close(1).
    EXPECT_TRUE(d.Click(L"btnClose"));
  }));
  EXPECT_FALSE(new_version_shown);
  EXPECT_TRUE(update_shown);
  EXPECT_EQ(content, L"");
}

TEST_F(UpdateDlgTest, SignedSetupArrivesAndTheDialogSaysSo) {
  const std::string setup = testsupport::SignedDllBytes(machine_);
  peer_->Put(kSetupPath, setup);
  // An older setup at the target is deleted by Run before the download starts.
  machine_.WriteFile(SetupPath(), "an older setup");
  struct Layout {
    bool name, content, later, update, cancel, download;
  } layout{};
  int height_before = 0, height_after = 0;
  const bool result = Run([&](uilib::UiDriver& d, CUpdateDlg*) {
    RECT rc{};
    GetWindowRect(d.window(), &rc);
    height_before = rc.bottom - rc.top;
    EXPECT_TRUE(d.Click(L"btnUpdate"));
    // OnClick switches the layout before it starts the thread, so the controls are read right
    // after the click.
    layout = {d.Visible(L"layName"),  d.Visible(L"layContent"), d.Visible(L"btnLaterReminder"),
              d.Visible(L"btnUpdate"), d.Visible(L"btnCancle"), d.Visible(L"layDownload")};
    GetWindowRect(d.window(), &rc);
    height_after = rc.bottom - rc.top;
    EXPECT_TRUE(d.Snapshot(dialog_test::ScreenPath("dlg_update_download_en")));
    // The dialog closes itself once the setup is in.
  });
  EXPECT_TRUE(result);
  EXPECT_FALSE(layout.name || layout.content || layout.later || layout.update);
  EXPECT_TRUE(layout.cancel && layout.download);
  // At 96 DPI the window is 200 pixels shorter.
  EXPECT_EQ(height_before - height_after, 200);
  EXPECT_TRUE(machine_.ReadFile(SetupPath()) == setup);
  EXPECT_FALSE(Exists(Partial()));
  // One setup request and one action-4 report for one successful download.
  EXPECT_EQ(SetupRequests(), 1);
  EXPECT_EQ(ActionRequests(4), 1);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(UpdateDlgTest, FailuresShowTheDownloadErrorAndLeaveNoFile) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  // Unsigned and untrusted setups download whole but fail VerifyFileSignature; 404 and a refused
  // port fail DownloadToFile; every case posts WM_SETUP_FAILED, so the dialog shows DownloadErr
  // and closes itself.
  const Case cases[] = {
      {"unsigned setup", [&] { peer_->Put(kSetupPath, testsupport::UnsignedDllBytes()); }},
      {"signed by an untrusted publisher",
       [&] {
         testsupport::TempDir dir;
         // A signer that is never made trusted on the test machine, so its signature does not
         // verify.
         const auto other = testsupport::MakeCodeSigner(dir.path(), "Other");
         std::ofstream(dir.path() / "in.dll", std::ios::binary) << testsupport::UnsignedDllBytes();
         testsupport::SignFile(other, dir.path() / "in.dll", dir.path() / "out.dll");
         peer_->Put(kSetupPath, testsupport::ReadHostFile(dir.path() / "out.dll"));
       }},
      {"no setup on the host (404)", [&] { peer_->Remove(kSetupPath); }},
      {"no connection", [&] { machine_.SetIni("Network", "HttpPortOverride", std::to_string(
                                                  testsupport::HttpPeer("{}").refused_port())); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    boxes_.clear();
    // The older setup is deleted by Run before the download, so no file is left at the target
    // afterwards either.
    machine_.WriteFile(SetupPath(), "an older setup");
    HWND dialog = nullptr;
    const bool result = Run([&](uilib::UiDriver& d, CUpdateDlg*) {
      dialog = d.window();
      EXPECT_TRUE(d.Click(L"btnUpdate"));
    });
    EXPECT_FALSE(result);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, LoadLanguageString(L"DownloadErr", L"Message"));
    EXPECT_FALSE(boxes_[0].text.empty());
    EXPECT_EQ(boxes_[0].type, static_cast<UINT>(MB_ICONINFORMATION));
    // The error box is owned by the dialog window, as ShowStoredKeyMessageBox is given GetHWND().
    EXPECT_EQ(boxes_[0].owner, dialog);
    EXPECT_FALSE(Exists(SetupPath()));
    EXPECT_FALSE(Exists(Partial()));
  }
  // No case reached the statistics report, which follows only a verified setup.
  EXPECT_EQ(ActionRequests(4), 0);
}

TEST_F(UpdateDlgTest, DownloadThatCannotStartItsThreadIsAFailedDownload) {
  peer_->Put(kSetupPath, testsupport::SignedDllBytes(machine_));
  // With the hook set, the new ThreadHandle is invalid and OnClick posts WM_SETUP_FAILED itself;
  // the hook is cleared once the dialog is gone.
  platform::SetHook(L"ThreadStartFails", true);
  const bool result = Run([&](uilib::UiDriver& d, CUpdateDlg*) { EXPECT_TRUE(d.Click(L"btnUpdate")); });
  platform::SetHook(L"ThreadStartFails", false);
  EXPECT_FALSE(result);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, LoadLanguageString(L"DownloadErr", L"Message"));
  // No thread ran, so the host was never asked for the setup.
  EXPECT_EQ(SetupRequests(), 0);
  EXPECT_FALSE(Exists(SetupPath()));
}

TEST_F(UpdateDlgTest, ProgressGrowsToTheEndOfASlowDownload) {
  // A setup of some size (a signed library with 100000 bytes behind its image), so that it
  // comes in a dozen blocks.
  const auto signer = testsupport::MakeCodeSigner(files_.path(), "Setup");
  // The signer's root is trusted on the machine, so this setup verifies.
  testsupport::TrustRoot(machine_, signer);
  // 100000 padding bytes make the file span about a dozen 8192-byte pieces, sent 15 ms apart so
  // that progress messages are seen between them.
  HostFile("unsigned.exe", testsupport::UnsignedDllBytes() + std::string(100000, '\x5A'));
  testsupport::SignFile(signer, files_.path() / "unsigned.exe", files_.path() / "setup.exe");
  const std::string setup = testsupport::ReadHostFile(files_.path() / "setup.exe");
  ServeSetupFrom(R"({"file": ")" + (files_.path() / "setup.exe").string() +
                 R"(", "piece_bytes": 8192, "piece_delay_ms": 15})");
  std::vector<int> seen;
  EXPECT_TRUE(Run([&](uilib::UiDriver& d, CUpdateDlg*) {
    EXPECT_TRUE(d.Click(L"btnUpdate"));
    // Progress is sampled until the dialog closes itself after WM_SETUP_DOWNLOADED; only changes
    // in the value are recorded.
    PumpUntil([&] {
      if (!IsWindow(d.window())) return true;
      const int value = Progress(d);
      if (seen.empty() || seen.back() != value) seen.push_back(value);
      return false;
    });
  }));
  // At least five distinct values, from the bar's starting 0 up to 100, never falling.
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_TRUE(machine_.ReadFile(SetupPath()) == setup);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(UpdateDlgTest, CancelDuringTheDownloadLeavesNoFileAndNoMessage) {
  for (const wchar_t* button : {L"btnCancle", L"btnClose"}) {
    SCOPED_TRACE(std::string(button, button + wcslen(button)));
    // The body is not a signed setup, but the download is cancelled long before the signature
    // would be checked.
    ServeSetupFrom(R"({"body_size": 400000, "piece_bytes": 8192, "piece_delay_ms": 20})");
    machine_.WriteFile(SetupPath(), "an older setup");
    int progress_at_cancel = -1;
    std::weak_ptr<CSetupDownload> download;
    const bool result = Run([&](uilib::UiDriver& d, CUpdateDlg* dlg) {
      EXPECT_TRUE(d.Click(L"btnUpdate"));
      download = dlg->download();
      // Progress above zero means the transfer has started and the thread is inside
      // DownloadToFile.
      ASSERT_TRUE(PumpUntil([&] { return Progress(d) > 0; }));
      progress_at_cancel = Progress(d);
      // Both buttons go to StopDownloadAndClose, which sets the cancel flag; the next OnProgress
      // returns 1 and the thread ends, posting nothing because it was cancelled.
      EXPECT_TRUE(d.Click(button));  // waits for the thread, which stops at its next block
      const std::shared_ptr<CSetupDownload> cancelled = download.lock();
      ASSERT_TRUE(cancelled);
      EXPECT_TRUE(cancelled->Cancelled());
    });
    EXPECT_FALSE(result);
    EXPECT_GT(progress_at_cancel, 0);
    // Cancelled partway, so the value is strictly between 0 and 100.
    EXPECT_LT(progress_at_cancel, 100);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_FALSE(Exists(SetupPath()));
    EXPECT_FALSE(Exists(Partial()));
    // The thread released its share when it ended and the destructor released the dialog's, so no
    // owner is left.
    EXPECT_TRUE(download.expired());  // the thread ended within the wait
  }
}

TEST_F(UpdateDlgTest, AStopBeforeTheResultIsDecidedWinsOverASetupThatArrived) {
  const std::string setup = testsupport::SignedDllBytes(machine_);
  peer_->Put(kSetupPath, setup);
  struct Case {
    const char* what;
    // The stop comes either while the arrival report waits at the host, or after
    // WM_SETUP_DOWNLOADED is queued but before the dialog takes it.
    bool during_report;  // else: after the news of the arrived setup was posted
  } cases[] = {{"during the final statistics request", true}, {"with the news of the setup queued", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own hold file, so a file written by the first case cannot release the
    // second.
    const std::filesystem::path hold = files_.path() / (std::string("hold") + (c.during_report ? "1" : "2"));
    peer_->SetConfig(c.during_report ? R"({"hold_file": )" + testsupport::JsonText(hold.string()) + "}" : "{}");
    const int reports = ActionRequests(4);
    platform::ThreadHandle releaser;
    const bool result = Run([&](uilib::UiDriver& d, CUpdateDlg* dlg) {
      EXPECT_TRUE(d.Click(L"btnUpdate"));
      if (c.during_report) {
        // The setup is in and verified; the report of the arrival waits at the host.
        ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(hold.string() + ".held"); }));
        // The host answers once the stop has been pressed.
        std::shared_ptr<CSetupDownload> download = dlg->download();
        // The releaser writes the hold file once the cancel flag is set, or after 30 s, so the
        // report ends and Run's second cancel check sees the stop and deletes the setup.
        releaser = platform::ThreadHandle([download, hold] {
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          while (!download->Cancelled() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          std::ofstream(hold).put('x');
        });
      } else {
        // Nothing is taken from the queue until the news is there.
        ASSERT_TRUE(dialog_test::WaitUntilQueued(d.window(), WM_SETUP_DOWNLOADED));
      }
      // With the result not yet decided, StopDownloadAndClose deletes whatever setup arrived; the
      // queued news then finds the download cancelled and leaves result false.
      EXPECT_TRUE(d.Click(L"btnCancle"));
    });
    // The releaser must end before the next case or the fixture goes.
    if (releaser.Valid()) { EXPECT_EQ(releaser.Wait(30000), WAIT_OBJECT_0); }
    EXPECT_FALSE(result);
    EXPECT_FALSE(Exists(SetupPath()));
    EXPECT_FALSE(Exists(Partial()));
    // The report was already sent when the stop came, so it still counts once.
    EXPECT_EQ(ActionRequests(4), reports + 1);  // the report went out all the same
    EXPECT_TRUE(boxes_.empty());
  }
}

TEST_F(UpdateDlgTest, DialogClosedFromItsFrameMidDownloadEndsItsThreadBeforeItGoes) {
  const struct {
    const char* what;
    std::string answer;
  } cases[] = {
      {"slow body", R"({"body_size": 400000, "piece_bytes": 8192, "piece_delay_ms": 20})"},
      // Nothing arrives after the first bytes until the server gives up: the thread waits in its
      // read after the dialog was closed.
      {"stalled body", R"({"body_size": 400000, "stall_after": 10000, "stall_ms": 1500})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServeSetupFrom(c.answer);
    std::weak_ptr<CSetupDownload> download;
    const bool result = Run([&](uilib::UiDriver& d, CUpdateDlg* dlg) {
      EXPECT_TRUE(d.Click(L"btnUpdate"));
      download = dlg->download();
      ASSERT_TRUE(PumpUntil([&] { return Progress(d) > 0; }));
      // A close from the frame bypasses StopDownloadAndClose; the destructor detaches, cancels,
      // waits and, with no result decided, deletes the setup.
      d.CloseFromFrame();
    });
    EXPECT_FALSE(result);
    // The dialog cancelled its thread and waited for it within the stop's bound before it went:
    // nothing of the download runs on into what follows the dialog.
    EXPECT_TRUE(download.expired());
    // Pumping afterwards lets any late post be seen; a detached download posts nowhere, so no box
    // appears.
    uilib::UiDriver::Pump();
    EXPECT_TRUE(boxes_.empty());
    EXPECT_FALSE(Exists(SetupPath()));
    EXPECT_FALSE(Exists(Partial()));
  }
}

TEST_F(UpdateDlgTest, DownloadLayoutShrinksByTwoHundredScaledPixels) {
  // Scale(200) gives 200 at 96 DPI and 300 at 144 DPI.
  for (const auto& [dpi, shrink] : {std::pair{96, 200}, std::pair{144, 300}}) {
    CPaintManagerUI::SetAllDPI(dpi);
    // Without a setup the download fails quickly; the error box is answered by the runner and the
    // dialog closes itself, ending Run.
    peer_->Remove(kSetupPath);
    int before = 0, after = 0;
    Run([&](uilib::UiDriver& d, CUpdateDlg*) {
      RECT rc{};
      GetWindowRect(d.window(), &rc);
      before = rc.bottom - rc.top;
      EXPECT_TRUE(d.Click(L"btnUpdate"));
      GetWindowRect(d.window(), &rc);
      after = rc.bottom - rc.top;
    });
    EXPECT_EQ(before - after, shrink) << dpi;
  }
  // The DPI is set back to 96 for the tests after this one.
  CPaintManagerUI::SetAllDPI(96);
}

TEST_F(UpdateDlgTest, HebrewDialogIsRightToLeft) {
  UseLanguage(1255);
  ServeSetupFrom(R"({"body_size": 400000, "piece_bytes": 8192, "piece_delay_ms": 20})",
                 R"([{"version": "2.0.1.0", "date": "2024-09-09", "content": ["סריקה מהירה יותר", "ארגז כלים חדש"]}])");
  std::wstring content;
  DWORD ex_style = 0;
  Run([&](uilib::UiDriver& d, CUpdateDlg*) {
    ex_style = static_cast<DWORD>(GetWindowLongPtrW(d.window(), GWL_EXSTYLE));
    content = d.Text(L"Content");
    EXPECT_TRUE(d.Snapshot(dialog_test::ScreenPath("dlg_update_il")));
    EXPECT_TRUE(d.Click(L"btnUpdate"));
    ASSERT_TRUE(PumpUntil([&] { return Progress(d) > 0; }));
    EXPECT_TRUE(d.Snapshot(dialog_test::ScreenPath("dlg_update_download_il")));
    EXPECT_TRUE(d.Click(L"btnCancle"));
  });
  // DialogExStyle(true) follows the right-to-left rule for this language.
  EXPECT_EQ(ex_style & WS_EX_RTLREADING, static_cast<DWORD>(WS_EX_RTLREADING));
  EXPECT_EQ(content.substr(0, 22), L"- 2.0.1.0 (2024-09-09)");
}

TEST_F(UpdateDlgTest, ShowUpdateDialogAnswersWhatTheDialogGot) {
  peer_->Put(kSetupPath, testsupport::SignedDllBytes(machine_));
  // A verified setup arrives and the dialog closes itself, so ShowUpdateDialog returns true.
  uilib::RunWhenReady(L"QuenlixDlg", [](uilib::UiDriver& d) { EXPECT_TRUE(d.Click(L"btnUpdate")); });
  EXPECT_TRUE(ShowUpdateDialog(nullptr));
  // Closing with btnLaterReminder leaves result false.
  uilib::RunWhenReady(L"QuenlixDlg", [](uilib::UiDriver& d) { EXPECT_TRUE(d.Click(L"btnLaterReminder")); });
  EXPECT_FALSE(ShowUpdateDialog(nullptr));
}

}  // namespace
