// The toolbox popup, headless: its archive from the machine's AppData folder, installers from a
// loopback HTTPS toolbox server, signed ones run under Wine.
#include "ui/toolbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "core/app_identity.h"
#include "core/cipher.h"
#include "core/endpoint_table.h"
#include "platform/files/win_file.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "services/code_signing.h"
#include "services/peer_server.h"
#include "services/repair_services.h"
#include "tests/support/required_tool.h"
#include "ui/toolbox_fixture.h"
#include "uilib/test_driver.h"

namespace {

namespace fs = std::filesystem;
using toolbox_fixture::Tool;

constexpr wchar_t kAppData[] = L"C:\\users\\user\\AppData\\Roaming\\Quenlix";
constexpr wchar_t kArchive[] = L"C:\\users\\user\\AppData\\Roaming\\Quenlix\\toolbox.dat";

bool PumpUntil(const std::function<bool()>& done, int ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    uilib::UiDriver::Pump();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::string BodyFile(const fs::path& file) { return R"({"file": )" + testsupport::JsonText(file.string()) + "}"; }

class ToolboxTest : public ::testing::Test {
 protected:
  // A machine with a toolbox server answering `routes` (JSON members) and the archive of `tools`.
  void Start(const std::string& routes, const std::vector<Tool>& tools, const std::string& size = "340,220") {
    std::string error;
    ASSERT_TRUE(platform::LoadSettingsFile((testsupport::SourceDir() / "res" / "settings.example.ini").string(), &error));
    site_ = std::make_unique<testsupport::LoopbackSite>(R"({"routes": {)" + routes + "}}",
                                                        std::vector<std::string>{"toolbox.ravendel.test"});
    ASSERT_TRUE(site_->ok()) << site_->peer.Output();
    platform::DeploymentSettings s = platform::Settings();
    s.toolbox_host = L"toolbox.ravendel.test:" + std::to_wstring(site_->peer.https_port());
    platform::SetSettingsForTest(s);
    SetupEndpoints();
    AppInfo().AppDataFolder = kAppData;
    AppInfo().ProgramFolder = L"C:\\Program Files (x86)\\Ravendel";
    AppInfo().LanguageId = 0;
    AppInfo().OsName = L"Windows10";
    std::string skin = toolbox_fixture::SkinXml("More tools", toolbox_fixture::kCaptions, tools);
    const auto at = skin.find("size=\"340,220\"");
    skin.replace(at, 14, "size=\"" + size + "\"");
    site_->machine.WriteFile(kArchive, toolbox_fixture::Archive({{"skin.xml", skin}}));
    platform::ClearShellExecuteCalls();
    platform::ClearLaunchedProcesses();
    // The owner: a window whose paint manager holds the toolbox button.
    owner_pm_.Init(sink_.hwnd());
    anchor_ = new CButtonUI;
    anchor_->SetName(L"btnToolbox");
    owner_pm_.AttachDialog(anchor_);
  }
  static CControlUI* Part(CToolbox& toolbox, int index, const wchar_t* name) {
    CControlUI* item = toolbox.List() ? toolbox.List()->GetItemAt(index) : nullptr;
    return item ? toolbox.PaintManager().FindSubControlByName(item, name) : nullptr;
  }
  static std::wstring Caption(CToolbox& toolbox, int index) {
    CControlUI* b = Part(toolbox, index, L"button");
    return b ? b->GetText() : L"<none>";
  }
  static int Progress(CToolbox& toolbox, int index) {
    return static_cast<CProgressUI*>(Part(toolbox, index, L"progress"))->GetValue();
  }
  bool Click(CToolbox& toolbox, int index) {
    uilib::UiDriver d(toolbox.GetHWND());
    return d.ClickControl(Part(toolbox, index, L"button"));
  }

  std::unique_ptr<testsupport::LoopbackSite> site_;
  testsupport::MessageSink sink_;
  CPaintManagerUI owner_pm_;
  CControlUI* anchor_ = nullptr;
};

TEST_F(ToolboxTest, ItemValues) {
  struct Case {
    const wchar_t* text;
    const wchar_t* key;
    const wchar_t* value;
  };
  const Case cases[] = {
      {L"url=https://a.test/?x=1&y=2;exe=a.exe", L"url", L"https://a.test/?x=1&y=2"},  // "=" inside the value
      {L";;EXE=Tool.exe;", L"exe", L"Tool.exe"},                                        // empty pieces, any case
      {L"exe=a.exe", L"EXE", L"a.exe"},
      {L"exe=;exe=b.exe", L"exe", L""},                                                  // the first piece counts
      {L"exec=a.exe", L"exe", L""},                                                      // not the key
      {L"installer", L"installer", L""},
      {L"", L"url", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(CToolbox::GetItemValue(c.text, c.key), c.value) << c.text << " " << c.key;
}

TEST_F(ToolboxTest, SkinFileOfTheLanguage) {
  const std::pair<std::int32_t, const wchar_t*> cases[] = {
      {0, L"skin.xml"}, {1255, L"skin_il.xml"}, {1141, L"skin_de.xml"}, {936, L"skin.xml"}, {12524, L"skin_dk.xml"}};
  for (const auto& [id, file] : cases) {
    AppInfo().LanguageId = id;
    EXPECT_EQ(CToolbox::SelectSkinFile(), file) << id;
  }
  AppInfo().LanguageId = 0;
}

TEST_F(ToolboxTest, NoArchiveShowsNothing) {
  Start("", {});
  DeleteFileW(kArchive);
  CToolbox toolbox;
  toolbox.ShowAt(anchor_, 10, 10);
  EXPECT_EQ(toolbox.GetHWND(), nullptr);
  site_->machine.WriteFile(kArchive, "");
  toolbox.ShowAt(anchor_, 10, 10);
  EXPECT_EQ(toolbox.GetHWND(), nullptr);
}

TEST_F(ToolboxTest, CaptionsFollowWhatEachToolIs) {
  Start("", {{"Site", "url=https://www.ravendel.test/cleaner;installer=c.exe"},
             {"Installed", "regedit=Quenlix\\Tuner;exe=tuner.exe"},
             {"Missing", "regedit=Quenlix\\Gone;exe=gone.exe;installer=gone.exe"},
             {"New", "installer=new.exe;setupcommond=new.exe /S"}});
  site_->machine.WriteFile(L"C:\\Program Files\\Tuner\\tuner.exe", "");
  SHSetValueString(HKEY_LOCAL_MACHINE, L"Software\\Quenlix\\Tuner", L"Path", L"C:\\Program Files\\Tuner");
  SHSetValueString(HKEY_LOCAL_MACHINE, L"Software\\Quenlix\\Gone", L"Path", L"C:\\Program Files\\Gone");
  CPaintManagerUI::SetResourceZip(L"skin_en.skin", "pw");
  CToolbox toolbox;
  toolbox.ShowAt(anchor_, 100, 60);
  ASSERT_NE(toolbox.GetHWND(), nullptr);
  EXPECT_TRUE(IsWindowVisible(toolbox.GetHWND()));
  EXPECT_EQ(Caption(toolbox, 0), L"Learn more");
  EXPECT_EQ(Caption(toolbox, 1), L"Open");
  EXPECT_EQ(Caption(toolbox, 2), L"Get");
  EXPECT_EQ(Caption(toolbox, 3), L"Get");
  RECT rc{};
  GetWindowRect(toolbox.GetHWND(), &rc);
  EXPECT_EQ(rc.left, 100);
  EXPECT_EQ(rc.top, 60);
  EXPECT_EQ(rc.right - rc.left, 340);
  // The popup reads its own archive: the other windows' archive is untouched.
  EXPECT_EQ(CPaintManagerUI::GetResourceZip(), L"skin_en.skin");
  EXPECT_TRUE(toolbox.PaintManager().HasOwnResourceZip());
  EXPECT_FALSE(owner_pm_.HasOwnResourceZip());
  CPaintManagerUI::SetResourceZip(L"", "");
  // A tool installed meanwhile shows open at the next show; one removed shows get again.
  site_->machine.WriteFile(L"C:\\Program Files\\Gone\\gone.exe", "");
  fs::remove_all(site_->machine.Host(L"C:\\Program Files\\Tuner"));
  toolbox.Hide();
  EXPECT_FALSE(IsWindowVisible(toolbox.GetHWND()));
  toolbox.ShowAt(anchor_, 100, 60);
  EXPECT_EQ(Caption(toolbox, 1), L"Get");
  EXPECT_EQ(Caption(toolbox, 2), L"Open");
}

TEST_F(ToolboxTest, ClicksOpenOnlyWebPagesAndBareProgramNames) {
  Start("", {{"Site", "url=https://www.ravendel.test/cleaner"},
             {"Script", "url=javascript:alert(1)"},
             {"Installed", "regedit=Quenlix\\Tuner;exe=tuner.exe"},
             {"Folder", "regedit=Quenlix\\Tuner"},
             {"Escaping", "regedit=Quenlix\\Tuner;exe=..\\..\\Windows\\evil.exe"}});
  site_->machine.WriteFile(L"C:\\Program Files\\Tuner\\tuner.exe", "");
  SHSetValueString(HKEY_LOCAL_MACHINE, L"Software\\Quenlix\\Tuner", L"Path", L"C:\\Program Files\\Tuner");
  CToolbox toolbox;
  toolbox.ShowAt(anchor_, 0, 0);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Click(toolbox, i)) << i;
  const auto calls = platform::ShellExecuteCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].file, L"https://www.ravendel.test/cleaner");
  EXPECT_EQ(calls[1].verb, L"open");
  EXPECT_EQ(calls[1].file, L"C:\\Program Files\\Tuner\\tuner.exe");
  EXPECT_EQ(calls[1].show, SW_SHOW);
  EXPECT_EQ(calls[2].file, L"C:\\Program Files\\Tuner\\");
  EXPECT_TRUE(site_->peer.Requests().empty());
}

TEST_F(ToolboxTest, PopupStaysInsideTheWorkArea) {
  Start("", {{"Tool", "installer=t.exe"}}, "340,5000");
  CToolbox tall;
  tall.ShowAt(anchor_, 1900, 300);
  RECT rc{};
  GetWindowRect(tall.GetHWND(), &rc);
  EXPECT_EQ(rc.top, 0);              // taller than the work area
  EXPECT_EQ(rc.right, 1920);         // moved left to end at the right edge
  EXPECT_EQ(rc.bottom - rc.top, 5000);
}

TEST_F(ToolboxTest, EscapeAndFocusLossHideOtherKeysDoNothing) {
  Start("", {{"Tool", "installer=t.exe"}});
  CToolbox toolbox;
  toolbox.ShowAt(anchor_, 0, 0);
  HWND popup = toolbox.GetHWND();
  EXPECT_EQ(SendMessageW(popup, WM_KEYDOWN, 'A', 0), 0);
  EXPECT_EQ(SendMessageW(popup, WM_MOUSEWHEEL, 120 << 16, 0), 0);
  EXPECT_TRUE(IsWindowVisible(popup));
  SendMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_FALSE(IsWindowVisible(popup));
  toolbox.ShowAt(anchor_, 0, 0);
  SendMessageW(popup, WM_KILLFOCUS, reinterpret_cast<WPARAM>(popup), 0);
  EXPECT_TRUE(IsWindowVisible(popup));
  SendMessageW(popup, WM_KILLFOCUS, reinterpret_cast<WPARAM>(sink_.hwnd()), 0);
  EXPECT_FALSE(IsWindowVisible(popup));
}

TEST_F(ToolboxTest, ProgressReportsAndTheirPercent) {
  Start("", {{"Tool", "installer=t.exe"}});
  CToolbox toolbox;
  toolbox.ShowAt(anchor_, 0, 0);
  EXPECT_EQ(toolbox.OnProgress(0, 0, 50, 200, 0), 0);
  uilib::UiDriver::Pump();
  EXPECT_EQ(Progress(toolbox, 0), 25);
  EXPECT_EQ(toolbox.OnProgress(0, 0, 50, 0, 0), 0);  // no total: 0 percent
  uilib::UiDriver::Pump();
  EXPECT_EQ(Progress(toolbox, 0), 0);
  EXPECT_EQ(toolbox.OnProgress(1, 0, 50, 200, 0), 1);  // a failed read cancels
  EXPECT_EQ(toolbox.OnStatus(404, 0), 0);
  uilib::UiDriver::Pump();
  EXPECT_EQ(Caption(toolbox, 0), L"Get");
  EXPECT_EQ(toolbox.OnFinished(0), 0);
  uilib::UiDriver::Pump();
  EXPECT_EQ(Caption(toolbox, 0), L"Installing...");
  EXPECT_FALSE(Part(toolbox, 0, L"button")->IsEnabled());
  // Reports for an item the list does not have change nothing.
  SendMessageW(toolbox.GetHWND(), WM_TOOLBOX_ITEM_INSTALLED, 0, 7);
  EXPECT_EQ(Caption(toolbox, 0), L"Installing...");
}

TEST_F(ToolboxTest, AnUnsignedOrMissingInstallerIsNeverStarted) {
  testsupport::TempDir files;
  std::ofstream(files.path() / "plain.exe", std::ios::binary) << testsupport::UnsignedDllBytes();
  Start(R"("/download/plain.exe": )" + BodyFile(files.path() / "plain.exe") + R"(, "/download/gone.exe": {"status": 404, "body": "no"})",
        {{"Plain", "installer=plain.exe;setupcommond=plain.exe /S"},
         {"Gone", "installer=gone.exe"},
         {"Sneaky", "installer=..\\plain.exe"},
         {"Elsewhere", "installer=https://evil.test/x.exe"}});
  CToolbox toolbox;
  toolbox.ShowAt(anchor_, 0, 0);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Click(toolbox, i));
  EXPECT_FALSE(Part(toolbox, 0, L"button")->IsVisible());
  EXPECT_TRUE(Part(toolbox, 0, L"progress")->IsVisible());
  ASSERT_TRUE(PumpUntil([&] { return toolbox.RunningInstalls() == 0; }));
  uilib::UiDriver::Pump();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Caption(toolbox, i), L"Get") << i;
    EXPECT_TRUE(Part(toolbox, i, L"button")->IsVisible()) << i;
    EXPECT_TRUE(Part(toolbox, i, L"button")->IsEnabled()) << i;
    EXPECT_FALSE(Part(toolbox, i, L"progress")->IsVisible()) << i;
  }
  EXPECT_TRUE(platform::LaunchedProcesses().empty());
  EXPECT_FALSE(fs::exists(site_->machine.Host(std::wstring(kAppData) + L"\\plain.exe")));
  EXPECT_FALSE(fs::exists(site_->machine.Host(std::wstring(kAppData) + L"\\gone.exe")));
  // Names that are not bare file names are never asked for.
  std::vector<std::string> paths;
  for (const auto& r : site_->peer.Requests()) paths.push_back(r.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/download/gone.exe", "/download/plain.exe"}));
}

TEST_F(ToolboxTest, InstallsAreBoundedAndDestructionStopsThem) {
  std::vector<Tool> tools;
  for (int i = 0; i < 10; ++i) tools.push_back({"Tool " + std::to_string(i), "installer=slow" + std::to_string(i) + ".exe"});
  Start(R"("/download/*": {"body_size": 10000000, "piece_bytes": 1000, "piece_delay_ms": 20})", tools);
  auto toolbox = std::make_unique<CToolbox>();
  toolbox->ShowAt(anchor_, 0, 0);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(Click(*toolbox, i)) << i;
  EXPECT_EQ(toolbox->RunningInstalls(), 8);
  // Past the bound the item is refused at once.
  EXPECT_TRUE(Part(*toolbox, 9, L"button")->IsVisible());
  EXPECT_EQ(Caption(*toolbox, 9), L"Get");
  ASSERT_TRUE(PumpUntil([&] { return Progress(*toolbox, 0) > 0 || site_->peer.Requests().size() >= 8; }));
  // A second click on an item whose install runs starts nothing.
  TNotifyUI click;
  click.sType = DUI_MSGTYPE_CLICK;
  click.pSender = Part(*toolbox, 0, L"button");
  toolbox->Notify(click);
  EXPECT_EQ(toolbox->RunningInstalls(), 8);
  const auto start = std::chrono::steady_clock::now();
  toolbox.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

class ToolboxWineTest : public ToolboxTest {
 protected:
  static const testsupport::CodeSigner& Signer() {
    static testsupport::TempDir dir;
    static const testsupport::CodeSigner signer = testsupport::MakeCodeSigner(dir.path() / "tools", "Tools");
    return signer;
  }
};

TEST_F(ToolboxWineTest, ASignedInstallerRunsAndTheStopEventEndsTheWait) {
  REQUIRE_TOOL(!testsupport::FindWindowsRunner().empty(), testsupport::kNoWindowsRunner);
  testsupport::TempDir files;
  std::ofstream(files.path() / "setup.exe", std::ios::binary) << testsupport::SignedInstallerBytes(Signer());
  Start(R"("/download/*": )" + BodyFile(files.path() / "setup.exe"),
        {{"Quick", "installer=quick.exe;setupcommond=quick.exe /S /place:C:\\Tools\\quick.txt"},
         {"Busy", "installer=busy.exe;setupcommond=busy.exe /S /sleep:60000"}});
  testsupport::WindowsRunner runner(site_->machine);
  testsupport::TrustRoot(site_->machine, Signer());
  site_->machine.WriteFile(L"C:\\Tools\\readme.txt", "");
  auto toolbox = std::make_unique<CToolbox>();
  toolbox->ShowAt(anchor_, 0, 0);
  ASSERT_TRUE(Click(*toolbox, 0));
  ASSERT_TRUE(PumpUntil([&] { return Caption(*toolbox, 0) == L"Open"; }, 120000)) << Caption(*toolbox, 0);
  EXPECT_EQ(site_->machine.ReadFile(L"C:\\Tools\\quick.txt"), "placed by the installer\n");
  auto launches = platform::LaunchedProcesses();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].application, std::wstring(kAppData) + L"\\quick.exe");
  EXPECT_EQ(launches[0].command_line, L"quick.exe /S /place:C:\\Tools\\quick.txt");

  ASSERT_TRUE(Click(*toolbox, 1));
  ASSERT_TRUE(PumpUntil([&] { return testsupport::InstallerRuns(site_->machine).size() == 2; }, 120000));
  ASSERT_TRUE(PumpUntil([&] { return Caption(*toolbox, 1) == L"Installing..."; }));
  EXPECT_EQ(toolbox->RunningInstalls(), 1);
  // The popup goes while the installer still runs: the stop event ends the install's wait.
  const auto start = std::chrono::steady_clock::now();
  toolbox.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Pictures of the popup in English and Hebrew, each from its own skin file of the archive, with a
// link, an installed tool, one to get and one downloading.
TEST_F(ToolboxTest, PicturesInEnglishAndHebrew) {
  Start("", {});
  const std::vector<Tool> english = {{"Ravendel Site", "url=https://www.ravendel.test/"},
                                     {"Disk Tuner", "regedit=Quenlix\\Tuner;exe=tuner.exe"},
                                     {"Driver Keeper", "installer=keeper.exe"},
                                     {"Photo Rescue", "installer=rescue.exe"}};
  const std::vector<Tool> hebrew = {{"\u05D0\u05EA\u05E8 Ravendel", "url=https://www.ravendel.test/"},
                                    {"\u05DB\u05D5\u05D5\u05E0\u05D5\u05DF \u05D3\u05D9\u05E1\u05E7", "regedit=Quenlix\\Tuner;exe=tuner.exe"},
                                    {"\u05E9\u05D5\u05DE\u05E8 \u05D3\u05E8\u05D9\u05D9\u05D1\u05E8\u05D9\u05DD", "installer=keeper.exe"},
                                    {"\u05E9\u05D7\u05D6\u05D5\u05E8 \u05EA\u05DE\u05D5\u05E0\u05D5\u05EA", "installer=rescue.exe"}};
  const std::string hebrew_captions =
      "open=\u05E4\u05EA\u05D7;get=\u05D4\u05D5\u05E8\u05D3;learn=\u05DC\u05DE\u05D9\u05D3\u05E2 "
      "\u05E0\u05D5\u05E1\u05E3;installing=\u05DE\u05EA\u05E7\u05D9\u05DF...";
  site_->machine.WriteFile(
      kArchive,
      toolbox_fixture::Archive(
          {{"skin.xml", toolbox_fixture::SkinXml("More tools", toolbox_fixture::kCaptions, english)},
           {"skin_il.xml", toolbox_fixture::SkinXml("\u05DB\u05DC\u05D9\u05DD \u05E0\u05D5\u05E1\u05E4\u05D9\u05DD",
                                                    hebrew_captions, hebrew, "right")}}));
  site_->machine.WriteFile(L"C:\\Program Files\\Tuner\\tuner.exe", "");
  SHSetValueString(HKEY_LOCAL_MACHINE, L"Software\\Quenlix\\Tuner", L"Path", L"C:\\Program Files\\Tuner");
  const auto dir = testsupport::BuildDir() / "artifacts";
  fs::create_directories(dir);
  for (const auto& [code, id] : {std::pair<const char*, std::int32_t>{"en", 0}, {"il", 1255}}) {
    AppInfo().LanguageId = id;
    CToolbox toolbox;
    toolbox.ShowAt(anchor_, 0, 0);
    ASSERT_NE(toolbox.List(), nullptr);
    // The last tool is downloading.
    Part(toolbox, 3, L"button")->SetVisible(false);
    Part(toolbox, 3, L"progress")->SetVisible(true);
    SendMessageW(toolbox.GetHWND(), WM_TOOLBOX_ITEM_PROGRESS, 40, 3);
    const std::string png = (dir / (std::string("toolbox_") + code + ".png")).string();
    ASSERT_TRUE(toolbox.PaintManager().RenderToPng(png));
    EXPECT_GT(fs::file_size(png), 1000u);
    EXPECT_EQ(Caption(toolbox, 1), id ? L"\u05E4\u05EA\u05D7" : L"Open");
  }
  AppInfo().LanguageId = 0;
}

}  // namespace
