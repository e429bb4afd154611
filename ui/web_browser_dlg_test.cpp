// The web-view window on the headless web engine: pages from a loopback HTTPS site, the
// machine's loading page, the build's packed English skin and language file.
#include "ui/web_browser_dlg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "core/app_identity.h"
#include "core/endpoint_table.h"
#include "core/language.h"
#include "core/message_box.h"
#include "platform/machine/machine.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/text.h"
#include "services/peer_server.h"
#include "services/repair_services.h"
#include "services/test_machine.h"
#include "uilib/live/live_window.h"
#include "uilib/test_driver.h"
#include "uilib/web/web_view_scripted.h"

namespace {

// The folder the program is taken to live in: the loading page's address and the skin and language
// files below are all built from it, so the loading-page expectations in the tests hold only for
// this exact spelling.
constexpr wchar_t kProgramFolder[] = L"C:\\Program Files (x86)\\Ravendel";
constexpr DWORD kOpenStyle = 0x10CF0000;  // as the main window opens it
constexpr DWORD kWindowEdge = 0x100;

// Pumps the window's messages until `done` holds, sleeping about a millisecond between rounds;
// after 20000 rounds (at least about 20 seconds) it gives up and returns false, which the tests
// turn into a failed ASSERT instead of a hang.
bool PumpUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 20000; ++i) {
    uilib::UiDriver::Pump();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A minimal page whose title and only paragraph are both `title`, so a view's Title() tells which
// page it shows; a non-empty `script` is run inline at the end of the body.
std::string Page(const std::string& title, const std::string& script = "") {
  return "<html><head><title>" + title + "</title></head><body><p>" + title + "</p>" +
         (script.empty() ? "" : "<script>" + script + "</script>") + "</body></html>";
}

// A page whose inline frames try the bridge (one from its srcdoc, one from the text between its
// tags) before the page sizes the window itself.
std::string FramedPage() {
  // The srcdoc frame tries a resize to 640,420 and an alert; the src frame points at /second and
  // carries a CloseWindow between its tags. Only the top page's 800,600 may take effect.
  return "<html><head><title>Framed</title></head><body><p>Framed</p>"
         "<iframe srcdoc='<p>Ad</p><script>wkeCall(\"SetWindowSize\", \"640,420\"); alert(\"Your PC is infected\")</script>'>"
         "</iframe>"
         "<iframe src=\"/second\"><script>wkeCall(\"CloseWindow\")</script></iframe>"
         "<script>wkeCall(\"SetWindowSize\", \"800,600\");</script></body></html>";
}

// The routes of the site: a plain page, pages that call the bridge, a failing page and a page
// that fails once and then loads.
std::string SiteScript() {
  using testsupport::JsonText;
  // Each route is JSON for the loopback site. /flaky answers 503 once and then the page, which the
  // reload test relies on; /post echoes the request so its method and body can be checked; /broken
  // always answers 500.
  return R"({"routes": {)"
         R"("/msg/": {"body": )" + JsonText(Page("Feedback")) + R"(},)"
         R"("/second": {"body": )" + JsonText(Page("Second")) + R"(},)"
         R"("/broken": {"status": 500, "body": "down"},)"
         R"("/flaky": {"sequence": [{"status": 503, "body": "busy"}, {"body": )" + JsonText(Page("Flaky")) + R"(}]},)"
         R"("/post": {"echo": true},)"
         R"("/resize": {"body": )" + JsonText(Page("Resize", "wkeCall(\"SetWindowSize\", \"1024,768\");")) + R"(},)"
         R"("/closer": {"body": )" + JsonText(Page("Closer", "wkeCall(\"{close:1}\");")) + R"(},)"
         R"("/blank": {"body": )" + JsonText(Page("Blank", "location.href = \"about:blank\";")) + R"(},)"
         R"("/framed": {"body": )" + JsonText(FramedPage()) + R"(},)"
         R"("/scare": {"body": )" + JsonText(Page("Scare", "alert(\"Your PC is infected, call 555-0100\");")) + R"(})"
         R"(}})";
}

// Each test gets a fresh loopback HTTPS site, the scripted web engine and a message-box runner
// that records every box instead of showing it.
class WebBrowserDlgTest : public ::testing::Test {
 protected:
  // Order matters here: the settings file must load before the skin password is read from it, and
  // the site must exist before its machine can receive the skin and language files.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(platform::LoadSettingsFile((testsupport::SourceDir() / "res" / "settings.example.ini").string(), &error))
        << error;
    // The site answers for two host names: the one the window is opened for and a second one that
    // the bridge and the message box must refuse. The machine reports a 2560 by 1600 screen.
    site_ = std::make_unique<testsupport::LoopbackSite>(SiteScript(), std::vector<std::string>{"feedback.ravendel.test", "other.ravendel.test"},
                                                        "[Display]\nScreenWidth=2560\nScreenHeight=1600\n");
    ASSERT_TRUE(site_->ok()) << site_->peer.Output();
    AppInfo().ProgramFolder = kProgramFolder;
    AppInfo().AppDataFolder = L"C:\\users\\user\\AppData\\Roaming\\Quenlix";
    AppInfo().LanguageId = 0;
    SetupEndpoints();
    const auto build = testsupport::BuildDir();
    // The packed skin comes from the build tree; without it the window cannot load its layout, so
    // the test stops here with a hint.
    ASSERT_TRUE(std::filesystem::exists(build / "skin" / "skin_en.skin")) << "build the skins target";
    const auto skins = site_->machine.Host(std::wstring(kProgramFolder) + L"\\skin");
    std::filesystem::create_directories(skins);
    std::filesystem::copy_file(build / "skin" / "skin_en.skin", skins / "skin_en.skin",
                               std::filesystem::copy_options::overwrite_existing);
    site_->machine.WriteFile(std::wstring(kProgramFolder) + L"\\language\\en.dat",
                             testsupport::ReadHostFile(build / "program" / "language" / "en.dat"));
    CPaintManagerUI::SetSkinPath(std::wstring(kProgramFolder) + L"\\skin\\");
    CPaintManagerUI::SetResourceZip(L"skin_en.skin", platform::Settings().skin_archive_password);
    uilib::SetWebEngine(&engine_);
    // Every box is answered IDOK at once so that nothing blocks the modal loop, and its request is
    // kept in boxes_ for the tests to check its text, type, caption and owner.
    SetMessageDialogRunner([this](const MessageDialogRequest& r) {
      boxes_.push_back(r);
      return IDOK;
    });
  }
  // Undoes the global state each test may change: the box runner, the engine, the DPI (several
  // tests raise it) and the resource archive.
  void TearDown() override {
    SetMessageDialogRunner(nullptr);
    uilib::SetWebEngine(nullptr);
    CPaintManagerUI::SetAllDPI(96);
    CPaintManagerUI::SetResourceZip(L"", "");
  }

  std::wstring Url(const std::string& path, const std::string& name = "") const {
    std::wstring url = site_->WHttpsUrl(path, name);
    return url;
  }

  // Opens the window as the main window does, runs `step` once it is shown and returns the
  // modal result once the window has closed (`step` must close it).
  UINT Run(const std::wstring& url, bool post, const std::function<void(uilib::UiDriver&, CWebBrowserDlg&)>& step) {
    // The same arguments as the main window uses, so that the window's style, and with it the
    // frame that ResizeFromPage subtracts, match the real one.
    auto* dlg = new CWebBrowserDlg(url, post);
    EXPECT_TRUE(dlg->Create(nullptr, L"Feedback", kOpenStyle, kWindowEdge, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT));
    dlg->SetCaption(L"Feedback");
    // `step` runs once the window has been shown; if it leaves the window open, the frame is
    // closed for it so that ShowModal below returns instead of waiting forever.
    uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
      step(d, *dlg);
      if (IsWindow(d.window())) d.CloseFromFrame();
    });
    // The modal result: 1 after Close(1) (the close button, a missing engine), 0 after a posted
    // WM_CLOSE, as the bridge tests expect.
    UINT result = dlg->ShowModal();
    delete dlg;
    return result;
  }

  // The scripted view behind a named web control, or null when the skin has no control of that
  // name.
  static uilib::ScriptedWebView* View(uilib::UiDriver& d, const wchar_t* name) {
    auto* control = static_cast<CWkeWebkitUI*>(d.Find(name));
    return control ? uilib::AsScripted(control->GetWebView()) : nullptr;
  }

  uilib::ScriptedWebEngine engine_;
  std::unique_ptr<testsupport::LoopbackSite> site_;
  std::vector<MessageDialogRequest> boxes_;
};

TEST_F(WebBrowserDlgTest, ShowsTheLoadingPageThenThePage) {
  int first_page = -1, loaded_page = -1;
  bool page_arrived_first = false;
  std::wstring loading_url, title, caption;
  float zoom = 0;
  Run(Url("/msg/?a=0&t=0&appid=7"), false, [&](uilib::UiDriver& d, CWebBrowserDlg& dlg) {
    // On a loaded machine the page may have arrived before this step runs; until then the
    // loading page must be the one shown.
    page_arrived_first = View(d, L"ie")->LoadsFinished() == 1;
    first_page = dlg.CurrentPage();
    caption = d.Text(L"caption");
    // Both views must finish once: the page view and the loading view each report their own load
    // to OnLoadingState.
    ASSERT_TRUE(PumpUntil([&] { return View(d, L"ie")->LoadsFinished() == 1 && View(d, L"ieLoading")->LoadsFinished() == 1; }));
    loaded_page = dlg.CurrentPage();
    loading_url = View(d, L"ieLoading")->GetUrl();
    title = View(d, L"ie")->Title();
    zoom = View(d, L"ie")->GetZoomFactor();
    EXPECT_NE(View(d, L"ieLoading")->Body().find("Loading"), std::string::npos);
    EXPECT_TRUE(View(d, L"ie")->Visible());
    EXPECT_FALSE(View(d, L"ieLoading")->Visible());
    EXPECT_TRUE(d.Click(L"btnClose"));
  });
  EXPECT_EQ(first_page, page_arrived_first ? CWebBrowserDlg::kPageView : CWebBrowserDlg::kPageLoading);
  EXPECT_EQ(loaded_page, CWebBrowserDlg::kPageView);
  EXPECT_EQ(caption, L"Feedback");
  // LoadingPageUrl joins the folder with a backslash and then "skin/loading.html", hence the mixed
  // separators; language id 0 gives the locale code en_GB.
  EXPECT_EQ(loading_url, L"file:///C:\\Program Files (x86)\\Ravendel\\skin/loading.html?lc=en_GB");
  EXPECT_EQ(title, L"Feedback");
  // ApplyDpiZoom only sets a zoom above 96 DPI, so the view keeps its default factor of 1.
  EXPECT_FLOAT_EQ(zoom, 1.0f);  // 96 DPI: no zoom set
  // SetProxyNone runs at the end of Init and again on each navigation and address change, leaving
  // the engine with proxy type 0.
  EXPECT_EQ(engine_.ProxyType(), 0);
  EXPECT_TRUE(boxes_.empty());
  // Exactly one request: the loading page is a local file and reaches no server.
  ASSERT_EQ(site_->peer.Requests().size(), 1u);
  EXPECT_EQ(site_->peer.Requests()[0].target, "/msg/?a=0&t=0&appid=7");
}

// The first answer of /flaky fails, so the error page is shown. A click on Refresh from there goes
// back to the loading page before the reload, and the page that now loads brings the view back.
TEST_F(WebBrowserDlgTest, AFailedPageShowsTheErrorPageAndReloadBringsThePageBack) {
  int failed_page = -1, after_reload = -1, page_while_reloading = -1;
  Run(Url("/flaky"), false, [&](uilib::UiDriver& d, CWebBrowserDlg& dlg) {
    ASSERT_TRUE(PumpUntil([&] { return View(d, L"ie")->LoadsFinished() == 1; }));
    failed_page = dlg.CurrentPage();
    EXPECT_TRUE(d.Visible(L"labLoadFailed"));
    // The switch to the loading page happens inside the click handler, so it can be seen before
    // any message is pumped.
    EXPECT_TRUE(d.Click(L"btnRefresh"));
    page_while_reloading = dlg.CurrentPage();
    ASSERT_TRUE(PumpUntil([&] { return View(d, L"ie")->LoadsFinished() == 2; }));
    after_reload = dlg.CurrentPage();
  });
  EXPECT_EQ(failed_page, CWebBrowserDlg::kPageError);
  EXPECT_EQ(page_while_reloading, CWebBrowserDlg::kPageLoading);
  EXPECT_EQ(after_reload, CWebBrowserDlg::kPageView);
}

// OnNewWindow sets newWindowFlag to 0 and sends the address to the new-window view, so that view's
// successful load selects the new-tab page. A failed load in that view selects the error page, as
// in the page view.
TEST_F(WebBrowserDlgTest, APageOpeningANewWindowSwitchesToTheNewView) {
  int page = -1;
  std::wstring new_url;
  Run(Url("/msg/"), false, [&](uilib::UiDriver& d, CWebBrowserDlg& dlg) {
    ASSERT_TRUE(PumpUntil([&] { return View(d, L"ie")->LoadsFinished() == 1; }));
    ASSERT_EQ(dlg.CurrentPage(), CWebBrowserDlg::kPageView);
    const std::wstring target = Url("/second", "other.ravendel.test");
    // The new window's address names the other host: what the new view loads is not limited to the
    // opened site.
    View(d, L"ie")->RequestNewWindow(&target);
    ASSERT_TRUE(PumpUntil([&] { return View(d, L"ieNewTab")->LoadsFinished() == 1; }));
    page = dlg.CurrentPage();
    new_url = View(d, L"ieNewTab")->GetUrl();
    // A request without a readable address changes nothing.
    View(d, L"ie")->RequestNewWindow(nullptr);
    EXPECT_EQ(View(d, L"ieNewTab")->GetUrl(), new_url);
    // The new view failing shows the error page.
    const std::wstring broken = Url("/broken", "other.ravendel.test");
    View(d, L"ie")->RequestNewWindow(&broken);
    ASSERT_TRUE(PumpUntil([&] { return View(d, L"ieNewTab")->LoadsFinished() == 2; }));
    EXPECT_EQ(dlg.CurrentPage(), CWebBrowserDlg::kPageError);
  });
  EXPECT_EQ(page, CWebBrowserDlg::kPageNewTab);
  EXPECT_EQ(new_url, Url("/second", "other.ravendel.test"));
}

TEST_F(WebBrowserDlgTest, OnlyWebAddressesAndTheLoadingPageAreOpened) {
  struct Case {
    std::wstring address;
    bool opened;
  };
  std::vector<Case> cases = {
      {L"about:blank", false},
      {L"file:///C:\\Windows\\win.ini", false},
      {L"file:///C:\\Program Files (x86)\\Ravendel\\skin/loading.html.bak", false},
      {L"file:///c:\\program files (x86)\\ravendel\\SKIN\\loading.html?lc=he_IL", true},  // the loading page
      {L"javascript:alert(1)", false},
      {L"ftp://feedback.ravendel.test/", false},
      {L"C:\\Windows\\notepad.exe", false},
      {Url("/second"), true},
      {L"HTTPS://feedback.ravendel.test:1/", true},  // a web address, whatever its case
  };
  // The refused addresses are expected in the order of the cases, which also shows that each
  // refusal came from its own Go.
  std::vector<std::wstring> refused;
  Run(Url("/msg/"), false, [&](uilib::UiDriver& d, CWebBrowserDlg&) {
    ASSERT_TRUE(PumpUntil([&] { return View(d, L"ie")->LoadsFinished() == 1; }));
    for (const auto& c : cases) {
      static_cast<CEditUI*>(d.Find(L"urlEdit"))->SetText(c.address);
      EXPECT_TRUE(d.Click(L"btnGo"));
    }
    refused = View(d, L"ie")->Refused();
  });
  std::vector<std::wstring> expected;
  for (const auto& c : cases)
    if (!c.opened) expected.push_back(c.address);
  EXPECT_EQ(refused, expected);
}

// The page's own script sends the view to about:blank; OnNavigation refuses it, and the page stays
// on the view page.
TEST_F(WebBrowserDlgTest, APageThatNavigatesToBlankIsRefused) {
  std::vector<std::wstring> refused;
  Run(Url("/blank"), false, [&](uilib::UiDriver& d, CWebBrowserDlg& dlg) {
    ASSERT_TRUE(PumpUntil([&] { return View(d, L"ie")->LoadsFinished() == 1; }));
    refused = View(d, L"ie")->Refused();
    EXPECT_EQ(dlg.CurrentPage(), CWebBrowserDlg::kPageView);
  });
  EXPECT_EQ(refused, std::vector<std::wstring>{L"about:blank"});
}

// 120 DPI over the base 96 gives 1.25. The new-window view is zoomed in Init even though it has
// loaded nothing yet.
TEST_F(WebBrowserDlgTest, ViewsAreZoomedByTheWindowsDpi) {
  CPaintManagerUI::SetAllDPI(120);
  std::vector<float> zooms;
  Run(Url("/msg/"), false, [&](uilib::UiDriver& d, CWebBrowserDlg&) {
    for (const wchar_t* name : {L"ieLoading", L"ie", L"ieNewTab"}) zooms.push_back(View(d, name)->GetZoomFactor());
  });
  EXPECT_EQ(zooms, (std::vector<float>{1.25f, 1.25f, 1.25f}));
}

// At 144 DPI the page's 1024 by 768 becomes a 1536 by 1152 client area, as ResizeClientDpi takes
// the size in 96-DPI units. The test also expects the resized window centred on the work area.
TEST_F(WebBrowserDlgTest, SetWindowSizeFromThePageScalesByDpiAndCentres) {
  CPaintManagerUI::SetAllDPI(144);
  RECT client{}, window{}, work{};
  Run(Url("/resize"), false, [&](uilib::UiDriver& d, CWebBrowserDlg&) {
    ASSERT_TRUE(PumpUntil([&] { return View(d, L"ie")->BridgeAnswers().size() == 1; }));
    GetClientRect(d.window(), &client);
    GetWindowRect(d.window(), &window);
  });
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_EQ(client.right - client.left, 1536);
  EXPECT_EQ(client.bottom - client.top, 1152);
  EXPECT_EQ((window.left + window.right) / 2, (work.left + work.right) / 2);
  EXPECT_EQ((window.top + window.bottom) / 2, (work.top + work.bottom) / 2);
}

// The calls go straight to OnJsCall with the page view, so BridgeAllowed passes and only
// ParseWindowSize and the clamp decide. Each case starts from the size the previous one left.
TEST_F(WebBrowserDlgTest, SetWindowSizeArgumentsAreBoundedAndClampedToTheWorkArea) {
  CPaintManagerUI::SetAllDPI(144);
  struct Case {
    std::wstring argument;
    int width, height;  // client size afterwards; -1: unchanged
  };
  // 400x300 times 1.5 gives 600 by 450. "500" gives 750 and keeps the 450. 9000 is cut to the work
  // area less the frame, divided back by the scale. Each other argument fails in ParseWindowSize:
  // no digits, nothing after the separator, a second separator, a zero, six digits, a trailing
  // unit or a sign.
  const std::vector<Case> cases = {
      {L"400x300", 600, 450},     // any one separator
      {L"500", 750, -1},          // no height: the height stays
      {L"9000,9000", -2, -2},     // clamped: the window fits the work area
      {L"", -1, -1},
      {L"abc", -1, -1},
      {L"640,", -1, -1},
      {L"640,,480", -1, -1},
      {L"0,480", -1, -1},
      {L"123456,480", -1, -1},    // more digits than any screen
      {L"640,480px", -1, -1},
      {L"-640,480", -1, -1},
  };
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  Run(Url("/msg/"), false, [&](uilib::UiDriver& d, CWebBrowserDlg& dlg) {
    ASSERT_TRUE(PumpUntil([&] { return View(d, L"ie")->LoadsFinished() == 1; }));
    auto* ie = static_cast<CWkeWebkitUI*>(d.Find(L"ie"));
    for (const auto& c : cases) {
      RECT before{}, after{}, window{};
      GetClientRect(d.window(), &before);
      const std::wstring command = L"SetWindowSize";
      EXPECT_EQ(dlg.OnJsCall(ie, command.c_str(), c.argument), L"");
      GetClientRect(d.window(), &after);
      GetWindowRect(d.window(), &window);
      // The clamped size depends on the machine's work area, so only the fit is checked, not the
      // exact numbers.
      if (c.width == -2) {
        EXPECT_LE(window.right - window.left, work.right - work.left) << text::WideToUtf8(c.argument);
        EXPECT_LE(window.bottom - window.top, work.bottom - work.top) << text::WideToUtf8(c.argument);
        EXPECT_GE(window.left, work.left);
        EXPECT_GE(window.top, work.top);
        continue;
      }
      // GetClientRect always starts at 0,0, so right and bottom are the client width and height.
      EXPECT_EQ(after.right, c.width == -1 ? before.right : c.width) << text::WideToUtf8(c.argument);
      EXPECT_EQ(after.bottom, c.height == -1 ? before.bottom : c.height) << text::WideToUtf8(c.argument);
    }
  });
}

// Any command that starts with '{' closes the window, whatever follows, and so does CloseWindow.
// Each closes through a posted WM_CLOSE, so the window is gone only after a pump.
TEST_F(WebBrowserDlgTest, BridgeCommandsThatClose) {
  for (const std::string command : {"{\"action\":1}", "{", "CloseWindow"}) {
    bool closed = false;
    Run(Url("/msg/"), false, [&](uilib::UiDriver& d, CWebBrowserDlg&) {
      ASSERT_TRUE(PumpUntil([&] { return View(d, L"ie")->LoadsFinished() == 1; }));
      const std::wstring cmd = text::Utf8ToWide(command);
      View(d, L"ie")->JsCall(&cmd, L"");
      HWND hwnd = d.window();
      closed = PumpUntil([&] { return !IsWindow(hwnd); });
    });
    EXPECT_TRUE(closed) << command;
  }
  // A page's own script does it too.
  EXPECT_EQ(Run(Url("/closer"), false, [&](uilib::UiDriver& d, CWebBrowserDlg&) {
              // The /closer page calls "{close:1}" as it loads; the posted WM_CLOSE makes
              // ShowModal return 0.
              HWND hwnd = d.window();
              EXPECT_TRUE(PumpUntil([&] { return !IsWindow(hwnd); }));
            }),
            0u);
}

// BridgeAllowed needs the page view itself and a page of the opened host. The new-window view
// fails the first test even on that host, and the page view fails the second once it shows the
// other host. A null command returns before either check.
TEST_F(WebBrowserDlgTest, TheBridgeAnswersOnlyThePageTheWindowWasOpenedFor) {
  bool open_after_foreign = false, open_after_null = false, closed_after_own = false;
  std::vector<MessageDialogRequest> alerts;
  Run(Url("/msg/"), false, [&](uilib::UiDriver& d, CWebBrowserDlg&) {
    ASSERT_TRUE(PumpUntil([&] { return View(d, L"ie")->LoadsFinished() == 1; }));
    HWND hwnd = d.window();
    const std::wstring close = L"CloseWindow", alert = L"alert";
    // A page of another site in the new-window view.
    const std::wstring other = Url("/second", "other.ravendel.test");
    View(d, L"ie")->RequestNewWindow(&other);
    ASSERT_TRUE(PumpUntil([&] { return View(d, L"ieNewTab")->LoadsFinished() == 1; }));
    // Neither the close nor the alert from the new-window view on the other host has any effect:
    // the window stays open and no box appears.
    View(d, L"ieNewTab")->JsCall(&close, L"");
    View(d, L"ieNewTab")->JsCall(&alert, L"from elsewhere");
    // The main view itself, once it shows another site.
    static_cast<CEditUI*>(d.Find(L"urlEdit"))->SetText(other);
    EXPECT_TRUE(d.Click(L"btnGo"));
    ASSERT_TRUE(PumpUntil([&] { return View(d, L"ie")->LoadsFinished() == 2; }));
    View(d, L"ie")->JsCall(&close, L"");
    uilib::UiDriver::Pump();
    open_after_foreign = IsWindow(hwnd);
    // A null command is answered with an empty string and does nothing.
    View(d, L"ie")->JsCall(nullptr, L"");
    open_after_null = IsWindow(hwnd);
    alerts = boxes_;
    // Back on the site it was opened for, the page is answered.
    EXPECT_TRUE(d.Click(L"btnBack"));
    // Back brings the page view to the opened host again, so both the alert and the close are
    // answered there.
    ASSERT_TRUE(PumpUntil([&] { return View(d, L"ie")->LoadsFinished() == 3; }));
    View(d, L"ie")->JsCall(&alert, L"from the page");
    View(d, L"ie")->JsCall(&close, L"");
    closed_after_own = PumpUntil([&] { return !IsWindow(hwnd); });
  });
  EXPECT_TRUE(open_after_foreign);
  EXPECT_TRUE(open_after_null);
  EXPECT_TRUE(alerts.empty());
  EXPECT_TRUE(closed_after_own);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, L"from the page");
  EXPECT_EQ(boxes_[0].type, 0x10u);
  EXPECT_FALSE(boxes_[0].html);
  EXPECT_EQ(boxes_[0].caption, LoadLanguageString(L"Error", L"Message"));
}

// OnAlert asks ShowsOpenedSite, which accepts the page view and the new-window view alike, so the
// host alone decides here. This differs from the bridge, which hears only the page view.
TEST_F(WebBrowserDlgTest, OnlyPagesOfTheOpenedSiteRaiseTheProgramsMessageBox) {
  // A page that alerts as it loads, reached in the page view (as a frame that takes the top or
  // a link would send it) or in the new-window view, on the opened site or another one.
  struct Case {
    const wchar_t* view;
    const char* host;
    bool shown;
  } cases[] = {
      {L"ie", "feedback.ravendel.test", true},
      {L"ie", "other.ravendel.test", false},
      {L"ieNewTab", "feedback.ravendel.test", true},
      {L"ieNewTab", "other.ravendel.test", false},
  };
  // Each case opens a fresh window, so boxes from one case cannot leak into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(uilib::ToUtf8(c.view) + " " + c.host);
    boxes_.clear();
    bool loaded = false;
    Run(Url("/msg/"), false, [&](uilib::UiDriver& d, CWebBrowserDlg&) {
      ASSERT_TRUE(PumpUntil([&] { return View(d, L"ie")->LoadsFinished() == 1; }));
      const std::wstring scare = Url("/scare", c.host);
      if (std::wstring(c.view) == L"ie") {
        static_cast<CEditUI*>(d.Find(L"urlEdit"))->SetText(scare);
        EXPECT_TRUE(d.Click(L"btnGo"));
      } else {
        View(d, L"ie")->RequestNewWindow(&scare);
      }
      // The wait is over only once the scare page is the one shown and has stopped loading, so its
      // alert has already been raised or refused.
      loaded = PumpUntil([&] { return View(d, c.view)->Title() == L"Scare" && !View(d, c.view)->Loading(); });
      uilib::UiDriver::Pump();
    });
    EXPECT_TRUE(loaded);
    std::vector<std::wstring> texts;
    for (const auto& box : boxes_) texts.push_back(box.text);
    EXPECT_EQ(texts, c.shown ? std::vector<std::wstring>{L"Your PC is infected, call 555-0100"}
                             : std::vector<std::wstring>{});
  }
}

// The engine passes on no frame's bridge call, so only the top page's resize is answered. At 96
// DPI that gives an 800 by 600 client area, and the frame's alert raises no box.
TEST_F(WebBrowserDlgTest, TheBridgeHearsThePageAndNotTheScriptsOfItsFrames) {
  RECT client{};
  bool open = false;
  std::size_t calls = 0;
  Run(Url("/framed"), false, [&](uilib::UiDriver& d, CWebBrowserDlg&) {
    HWND hwnd = d.window();
    // The wait also ends if the window closes, so a leaked CloseWindow from a frame fails the
    // checks below instead of stalling until the time-out.
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(hwnd) || View(d, L"ie")->LoadsFinished() == 1; }));
    uilib::UiDriver::Pump();
    open = IsWindow(hwnd);
    if (!open) return;
    calls = View(d, L"ie")->BridgeAnswers().size();
    GetClientRect(hwnd, &client);
  });
  EXPECT_EQ(calls, 1u);
  EXPECT_TRUE(open);
  EXPECT_EQ(client.right, 800);
  EXPECT_EQ(client.bottom, 600);
  EXPECT_TRUE(boxes_.empty());
}

// WebHostOf keeps the host and drops scheme, port, user information, path, query and fragment,
// then lowers its case. Anything other than digits after the colon yields an empty host, as does a
// scheme other than http or https.
TEST_F(WebBrowserDlgTest, TheBridgeKnowsTheSiteByItsHostOverHttpAndHttps) {
  struct Case {
    const wchar_t* page;
    bool answered;
  } cases[] = {
      {L"https://feedback.ravendel.test/msg/?a=1", true},
      {L"http://feedback.ravendel.test/msg/", true},          // moved from https to http
      {L"https://feedback.ravendel.test:443/msg/", true},     // the default port named
      {L"http://Feedback.Ravendel.Test:8080/", true},          // another port, letters in capitals
      {L"https://user:pw@feedback.ravendel.test/", true},     // user information is no host
      {L"https://other.ravendel.test/msg/", false},
      {L"https://feedback.ravendel.test.example.test/", false},
      {L"https://feedback.ravendel.test@example.test/", false},
      {L"https://feedback.ravendel.test:443.example.test/", false},  // no port, another name
      {L"https://feedback.ravendel.test:x/", false},
      {L"https://feedback.ravendel.test./", false},            // another spelling is not answered
      {L"http://feedback.ravendel.test:/", true},              // an empty port is the default one
      {L"https://example.test/?feedback.ravendel.test", false},
      {L"https://example.test#feedback.ravendel.test", false},
      {L"ftp://feedback.ravendel.test/", false},
      {L"file:///C:/feedback.ravendel.test/", false},
      {L"feedback.ravendel.test", false},
  };
  // The opened host is taken from the same kind of address the window is opened with, query and
  // all.
  const std::wstring opened = CWebBrowserDlg::WebHostOf(L"https://feedback.ravendel.test/msg/?a=0&t=0&appid=7");
  EXPECT_EQ(opened, L"feedback.ravendel.test");
  for (const Case& c : cases) {
    const std::wstring host = CWebBrowserDlg::WebHostOf(c.page);
    EXPECT_EQ(!host.empty() && host == opened, c.answered) << c.page << " -> " << host;
  }
  // A bracketed host ends at its closing bracket and keeps the brackets. A character after the
  // bracket that is not a colon makes the address yield no host.
  EXPECT_EQ(CWebBrowserDlg::WebHostOf(L"http://[::1]:8080/x"), L"[::1]");
  EXPECT_EQ(CWebBrowserDlg::WebHostOf(L"http://[::1]x/"), L"");

  // Through the window: opened over https, the page moves to http on another port of the same
  // host and still closes the window.
  bool closed = false;
  // Opened over https, the page view moves to the site's http address on another port;
  // ShowsOpenedSite compares hosts only, so CloseWindow is still answered.
  Run(Url("/msg/"), false, [&](uilib::UiDriver& d, CWebBrowserDlg&) {
    ASSERT_TRUE(PumpUntil([&] { return View(d, L"ie")->LoadsFinished() == 1; }));
    HWND hwnd = d.window();
    static_cast<CEditUI*>(d.Find(L"urlEdit"))->SetText(site_->WHttpUrl("/msg/"));
    EXPECT_TRUE(d.Click(L"btnGo"));
    ASSERT_TRUE(PumpUntil([&] { return View(d, L"ie")->LoadsFinished() == 2; }));
    const std::wstring close = L"CloseWindow";
    View(d, L"ie")->JsCall(&close, L"");
    closed = PumpUntil([&] { return !IsWindow(hwnd); });
  });
  EXPECT_TRUE(closed);
}

// In post mode Init cuts the address at its first '?': the part before it is requested and the
// query goes out as the request body, unchanged.
TEST_F(WebBrowserDlgTest, PostModeSendsTheQueryAsTheBody) {
  std::string body;
  Run(Url("/post?name=a%20b&text=hi"), true, [&](uilib::UiDriver& d, CWebBrowserDlg& dlg) {
    ASSERT_TRUE(PumpUntil([&] { return View(d, L"ie")->LoadsFinished() == 1; }));
    EXPECT_EQ(dlg.CurrentPage(), CWebBrowserDlg::kPageView);
  });
  ASSERT_EQ(site_->peer.Requests().size(), 1u);
  EXPECT_EQ(site_->peer.Requests()[0].method, "POST");
  EXPECT_EQ(site_->peer.Requests()[0].target, "/post");
  EXPECT_EQ(site_->peer.Requests()[0].body, "name=a%20b&text=hi");
}

// Without a '?' Init returns before it navigates any view and before it zooms them or turns the
// proxy off, so the loading view stays empty, the first tab stays selected and no request is sent.
TEST_F(WebBrowserDlgTest, PostModeWithoutAQueryLoadsNothing) {
  int page = -1;
  std::wstring loading_url;
  Run(Url("/post"), true, [&](uilib::UiDriver& d, CWebBrowserDlg& dlg) {
    // Pumping a fixed number of times gives any load that was started the chance to show up.
    for (int i = 0; i < 50; ++i) uilib::UiDriver::Pump();
    page = dlg.CurrentPage();
    loading_url = View(d, L"ieLoading")->GetUrl();
    EXPECT_EQ(View(d, L"ie")->GetUrl(), L"");
  });
  EXPECT_EQ(page, CWebBrowserDlg::kPageLoading);
  EXPECT_EQ(loading_url, L"");
  EXPECT_TRUE(site_->peer.Requests().empty());
}

// Each case leaves LoadWebEngine failing in its own way. Init then posts kMsgEngineMissing, and
// its handler shows the box and closes with 1.
TEST_F(WebBrowserDlgTest, WithoutItsEngineTheWindowSaysSoAndCloses) {
  struct Case {
    const char* what;
    std::function<void(uilib::ScriptedWebEngine&)> arrange;
  };
  const std::vector<Case> cases = {
      {"no engine", [](uilib::ScriptedWebEngine&) { uilib::SetWebEngine(nullptr); }},
      {"engine cannot start", [](uilib::ScriptedWebEngine& e) { e.fail_initialize = true; }},
      {"library missing", [](uilib::ScriptedWebEngine&) { platform::SetHook(L"FailLoad:node.dll", true); }},
  };
  // The box comes once the window has been created and shown, not from inside its creation.
  bool created = false;
  // Records, for each box, whether its owner window had already been created and was visible when
  // the box was raised.
  std::vector<bool> over_a_shown_window;
  SetMessageDialogRunner([&](const MessageDialogRequest& r) {
    boxes_.push_back(r);
    over_a_shown_window.push_back(created && IsWindowVisible(r.owner));
    return IDOK;
  });
  for (const auto& c : cases) {
    // A process whose live face runs (a live test ran before in this process) always has WebKit.
    if (uilib::live::IsLive() && std::string(c.what) == "no engine") continue;
    uilib::ScriptedWebEngine engine;
    uilib::SetWebEngine(&engine);
    c.arrange(engine);
    boxes_.clear();
    over_a_shown_window.clear();
    created = false;
    auto* dlg = new CWebBrowserDlg(Url("/msg/"), false);
    // created is set only after Create returns, so a box raised from inside Init during creation
    // would be recorded as false.
    ASSERT_TRUE(dlg->Create(nullptr, L"Feedback", kOpenStyle, kWindowEdge));
    created = true;
    const UINT result = dlg->ShowModal();
    delete dlg;
    platform::SetHook(L"FailLoad:node.dll", false);
    // Close(1) in the handler gives the modal result of 1.
    EXPECT_EQ(result, 1u) << c.what;
    ASSERT_EQ(boxes_.size(), 1u) << c.what;
    EXPECT_EQ(boxes_[0].text, LoadLanguageString(L"InitNodeDllFailed", L"Message")) << c.what;
    EXPECT_FALSE(boxes_[0].text.empty());
    // Exactly one box, raised only once the window existed and was visible.
    EXPECT_EQ(over_a_shown_window, std::vector<bool>{true}) << c.what;
    uilib::SetWebEngine(&engine_);
  }
  EXPECT_TRUE(site_->peer.Requests().empty());
}

// Pictures of the window in English and Hebrew: the page, and the error page.
TEST_F(WebBrowserDlgTest, PicturesInEnglishAndHebrew) {
  struct Case {
    const char* code;
    std::int32_t language_id;
    const wchar_t* caption;
  };
  // Each case brings its own packed skin and language id; the Hebrew case has a caption of its
  // own.
  const Case cases[] = {{"en", 0, L"Feedback"}, {"il", 1255, L"\u05DE\u05E9\u05D5\u05D1"}};
  const auto dir = testsupport::BuildDir() / "artifacts";
  std::filesystem::create_directories(dir);
  for (const auto& c : cases) {
    const std::string skin = std::string("skin_") + c.code + ".skin";
    std::filesystem::copy_file(testsupport::BuildDir() / "skin" / skin,
                               site_->machine.Host(std::wstring(kProgramFolder) + L"\\skin") / skin,
                               std::filesystem::copy_options::overwrite_existing);
    // The resource archive is switched before the window is created, since the window loads its
    // layout from it.
    CPaintManagerUI::SetResourceZip(text::Utf8ToWide(skin), platform::Settings().skin_archive_password);
    AppInfo().LanguageId = c.language_id;
    SetupEndpoints();
    const std::string page = dir.string() + "/dlg_webbrowser_" + c.code + ".png";
    const std::string error = dir.string() + "/dlg_webbrowser_error_" + c.code + ".png";
    std::wstring loading_url;
    auto* dlg = new CWebBrowserDlg(Url("/msg/"), false);
    ASSERT_TRUE(dlg->Create(nullptr, c.caption, kOpenStyle, kWindowEdge, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT));
    dlg->SetCaption(c.caption);
    uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
      ASSERT_TRUE(PumpUntil([&] { return View(d, L"ie")->LoadsFinished() == 1; }));
      // One picture of the loaded page and one of the error page after /broken fails in the page
      // view.
      EXPECT_TRUE(d.Snapshot(page));
      static_cast<CEditUI*>(d.Find(L"urlEdit"))->SetText(Url("/broken"));
      EXPECT_TRUE(d.Click(L"btnGo"));
      ASSERT_TRUE(PumpUntil([&] { return View(d, L"ie")->LoadsFinished() == 2; }));
      EXPECT_TRUE(d.Snapshot(error));
      loading_url = View(d, L"ieLoading")->GetUrl();
      d.CloseFromFrame();
    });
    dlg->ShowModal();
    delete dlg;
    // A file above 1000 bytes is taken as proof that a picture was written.
    EXPECT_GT(std::filesystem::file_size(page), 1000u);
    EXPECT_GT(std::filesystem::file_size(error), 1000u);
    // The loading page's address ends with the locale code: en_GB for language id 0, he_IL for the
    // Hebrew case.
    EXPECT_EQ(loading_url.substr(loading_url.size() - 6), c.language_id ? L"=he_IL" : L"=en_GB");
  }
  // Later tests expect language id 0 again.
  AppInfo().LanguageId = 0;
}

}  // namespace
