// The web-view window on the live face under a private X server: WebKitGTK shows the machine's
// loading page, the error page when the loopback web server drops the first request, and, after
// the error page's refresh, the server's page, whose script bridge call resizes the window; the
// bridge obeys that page's own document and no frame in it, nor a page of another site that runs
// on while the window's site loads; the page's message boxes come on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/app_identity.h"
#include "core/endpoint_table.h"
#include "core/message_box.h"
#include "platform/registry/deployment_settings.h"
#include "services/peer_server.h"
#include "services/repair_services.h"
#include "services/test_machine.h"
#include "ui/message_dlg.h"
#include "ui/web_browser_dlg.h"
#include "uilib/live/live_test_fixture.h"
#include "uilib/test_driver.h"
#include "uilib/web/web_view.h"

namespace {

constexpr wchar_t kProgramFolder[] = L"C:\\Program Files (x86)\\Ravendel";

// The window, recording each loading report (view name, address, result) as it passes.
class RecordingBrowser : public CWebBrowserDlg {
 public:
  using CWebBrowserDlg::CWebBrowserDlg;
  void OnLoadingState(CWkeWebkitUI* webkit, const std::wstring& url, int result, const std::wstring& reason) override {
    reports.push_back({webkit->GetName(), url, result, reason});
    CWebBrowserDlg::OnLoadingState(webkit, url, result, reason);
  }
  void OnTitleChanged(CWkeWebkitUI* webkit, const std::wstring& title) override {
    titles.push_back(title);
    CWebBrowserDlg::OnTitleChanged(webkit, title);
  }
  std::wstring OnJsCall(CWkeWebkitUI* webkit, const wchar_t* command, const std::wstring& argument) override {
    if (command) calls.push_back(std::wstring(command) + L" " + argument);
    return CWebBrowserDlg::OnJsCall(webkit, command, argument);
  }
  struct Report {
    std::wstring view, url;
    int result;
    std::wstring reason;
  };
  std::vector<Report> reports;
  std::vector<std::wstring> calls, titles;
};

// What the window heard and what the site was asked, for a run that fails.
std::string Heard(const std::vector<RecordingBrowser::Report>& reports, const testsupport::HttpPeer& site) {
  std::string heard;
  for (const auto& r : reports)
    heard += uilib::ToUtf8(r.view + L" " + r.url + L" " + std::to_wstring(r.result) + L" " + r.reason) + "\n";
  for (const auto& q : site.Requests()) heard += "site: " + q.method + " " + q.target + "\n";
  return heard;
}

// The program as installed on a machine (skin, language file, loading page), on the live
// face with its own web engine; the message boxes are recorded.
class WebBrowserDlgLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    livetest::StartLive();
    if (HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(platform::LoadSettingsFile((testsupport::SourceDir() / "res" / "settings.example.ini").string(), &error));
    AppInfo().ProgramFolder = kProgramFolder;
    AppInfo().LanguageId = 0;
    SetupEndpoints();
    const auto build = testsupport::BuildDir();
    ASSERT_TRUE(std::filesystem::exists(build / "skin" / "skin_en.skin")) << "build the skins target";
    const auto skins = machine_.Host(std::wstring(kProgramFolder) + L"\\skin");
    std::filesystem::copy_file(build / "skin" / "skin_en.skin", skins / "skin_en.skin");
    ASSERT_TRUE(std::filesystem::exists(skins / "loading.html")) << "the machine has its loading page";
    machine_.WriteFile(std::wstring(kProgramFolder) + L"\\language\\en.dat",
                       testsupport::ReadHostFile(build / "program" / "language" / "en.dat"));
    CPaintManagerUI::SetSkinPath(std::wstring(kProgramFolder) + L"\\skin\\");
    CPaintManagerUI::SetResourceZip(L"skin_en.skin", platform::Settings().skin_archive_password);
    uilib::SetWebEngine(nullptr);  // the live face's own engine
    SetMessageDialogRunner([this](const MessageDialogRequest& r) {
      boxes_.push_back(r);
      return IDOK;
    });
  }
  void TearDown() override {
    SetMessageDialogRunner(nullptr);
    CPaintManagerUI::SetResourceZip(L"", "");
  }

  // What a run of the window on a page that sizes it when done heard: whether the client area
  // became 700 x 460, the size seen, the bridge calls and the loading reports.
  struct SizedRun {
    bool resized = false;
    RECT client{};
    std::vector<std::wstring> calls;
    std::vector<RecordingBrowser::Report> reports;
  };
  // Opens the window on `site`'s page /msg/ and waits for that size; `then` runs while the
  // window is still up, and the window is closed.
  SizedRun OpenUntilSized(const testsupport::HttpPeer& site, const std::function<void(uilib::UiDriver&)>& then = {}) {
    SizedRun run;
    const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(site.http_port()) + L"/msg/?a=0&t=0&appid=7";
    auto* dlg = new RecordingBrowser(url, false);
    if (!dlg->Create(nullptr, L"Feedback", 0x10CF0000, 0x100, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT)) {
      ADD_FAILURE() << "the window was not created";
      delete dlg;
      return run;
    }
    uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
      HWND hwnd = d.window();
      run.resized = livetest::PumpUntil(
          [&] {
            GetClientRect(hwnd, &run.client);
            return IsWindow(hwnd) && run.client.right == 700 && run.client.bottom == 460;
          },
          20000);
      if (!IsWindow(hwnd)) return;
      if (then) then(d);
      d.CloseFromFrame();
    });
    dlg->ShowModal();
    run.calls = dlg->calls;
    run.reports = dlg->reports;
    delete dlg;
    return run;
  }

  testsupport::TestMachine machine_;
  std::vector<MessageDialogRequest> boxes_;
};

TEST_F(WebBrowserDlgLiveTest, WebKitShowsTheErrorPageWhoseRefreshBringsThePageWhoseBridgeCallResizesTheWindow) {
  const std::string page =
      "<html><head><title>Feedback</title></head><body style=\"background:#e8f1fb;font:24px sans-serif\">"
      "<h1 style=\"color:#1e5690\">Feedback page</h1><p>Served by the loopback peer.</p>"
      "<script>window.addEventListener('load', function () { wkeCall('SetWindowSize', '700,460'); });</script>"
      "</body></html>";
  // The first request's connection closes without an answer; the second gets the page.
  testsupport::HttpPeer site(R"({"routes": {"/msg/": {"sequence": [{"raw": ""}, {"body": )" +
                             testsupport::JsonText(page) + "}]}}}");
  ASSERT_TRUE(site.ok()) << site.Output();
  const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(site.http_port()) + L"/msg/?a=0&t=0&appid=7";
  auto* dlg = new RecordingBrowser(url, false);
  ASSERT_TRUE(dlg->Create(nullptr, L"Feedback", 0x10CF0000, 0x100, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT));
  dlg->SetCaption(L"Feedback");
  bool local_loaded = false, error_shown = false, refreshed = false, loaded = false, resized = false;
  RECT client{};
  int page_shown = -1;
  std::filesystem::path shot = livetest::ArtifactDir() / "web_browser_dlg_live.png";
  uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
    HWND hwnd = d.window();
    local_loaded = livetest::PumpUntil(
        [&] {
          for (const auto& r : dlg->reports)
            if (r.view == L"ieLoading" && r.result == 0) return true;
          return false;
        },
        20000);
    error_shown = livetest::PumpUntil([&] { return dlg->CurrentPage() == CWebBrowserDlg::kPageError; }, 20000);
    refreshed = error_shown && d.Click(L"btnRefresh");
    loaded = livetest::PumpUntil([&] { return dlg->CurrentPage() == CWebBrowserDlg::kPageView; }, 20000);
    resized = livetest::PumpUntil(
        [&] {
          GetClientRect(hwnd, &client);
          return client.right == 700 && client.bottom == 460;
        },
        20000);
    page_shown = dlg->CurrentPage();
    // Let the engine draw the page at its new size before the picture is taken.
    livetest::PumpUntil([] { return false; }, 1500);
    cairo_surface_t* s = livetest::Screenshot(hwnd, shot);
    if (s) cairo_surface_destroy(s);
    d.CloseFromFrame();
  });
  dlg->ShowModal();
  ASSERT_FALSE(dlg->reports.empty());
  const std::vector<std::wstring> calls = dlg->calls;
  const std::vector<RecordingBrowser::Report> reports = dlg->reports;
  delete dlg;

  SCOPED_TRACE(Heard(reports, site));
  EXPECT_TRUE(local_loaded);
  EXPECT_TRUE(error_shown);
  EXPECT_TRUE(refreshed);
  EXPECT_TRUE(loaded);
  EXPECT_TRUE(resized) << client.right << "x" << client.bottom;
  EXPECT_EQ(page_shown, CWebBrowserDlg::kPageView);
  EXPECT_EQ(calls, std::vector<std::wstring>{L"SetWindowSize 700,460"});
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(site.Requests().size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(shot)) << shot;
}

TEST_F(WebBrowserDlgLiveTest, InPostModeTheWindowHearsOfTheAnswerNotOfTheFormThatSendsIt) {
  testsupport::TempDir files;
  const std::string hold = (files.path() / "answer").string();
  const std::string answer =
      "<html><head><title>Answer</title></head><body><h1>Thanks</h1></body></html>";
  // The POST's answer waits until the test lets it go.
  testsupport::HttpPeer site(R"({"routes": {"/msg/": {"hold_file": )" + testsupport::JsonText(hold) +
                             R"(, "body": )" + testsupport::JsonText(answer) + "}}}");
  ASSERT_TRUE(site.ok()) << site.Output();
  const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(site.http_port()) + L"/msg/?a=0&t=0&appid=7";
  auto* dlg = new RecordingBrowser(url, true);
  ASSERT_TRUE(dlg->Create(nullptr, L"Feedback", 0x10CF0000, 0x100, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT));
  bool asked = false, answered = false;
  std::size_t page_reports_while_waiting = 99;
  int page_while_waiting = -1, page_after = -1;
  uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
    asked = livetest::PumpUntil([&] { return std::filesystem::exists(hold + ".held"); }, 20000);
    // Whatever the engine reports meanwhile has time to arrive.
    livetest::PumpUntil([] { return false; }, 500);
    page_reports_while_waiting = 0;
    for (const auto& r : dlg->reports) page_reports_while_waiting += r.view == L"ie";
    page_while_waiting = dlg->CurrentPage();
    std::ofstream(hold).put('x');
    answered = livetest::PumpUntil(
        [&] {
          for (const auto& r : dlg->reports)
            if (r.view == L"ie") return true;
          return false;
        },
        20000);
    page_after = dlg->CurrentPage();
    d.CloseFromFrame();
  });
  dlg->ShowModal();
  const std::vector<RecordingBrowser::Report> reports = dlg->reports;
  delete dlg;

  SCOPED_TRACE(Heard(reports, site));
  EXPECT_TRUE(asked);
  EXPECT_EQ(page_reports_while_waiting, 0u);
  EXPECT_EQ(page_while_waiting, CWebBrowserDlg::kPageLoading);
  EXPECT_TRUE(answered);
  EXPECT_EQ(page_after, CWebBrowserDlg::kPageView);
  ASSERT_EQ(site.Requests().size(), 1u);
  EXPECT_EQ(site.Requests()[0].method, "POST");
  EXPECT_EQ(site.Requests()[0].body, "a=0&t=0&appid=7");
  EXPECT_TRUE(boxes_.empty());
}

// Frames for a page: one of another site (localhost against 127.0.0.1), /ad/, and one of the
// page's own, /same/; and the routes of a site with the page at /msg/ and the two frames.
constexpr char kEmbeddedFrames[] =
    "<div id=\"frames\"></div><script>"
    "['http://localhost:' + location.port + '/ad/', '/same/'].forEach(function (src) {"
    "  var f = document.createElement('iframe');"
    "  f.src = src; f.width = 300; f.height = 120;"
    "  document.getElementById('frames').appendChild(f);"
    "});"
    "</script>";
std::string FramedSite(const std::string& page, const std::string& ad, const std::string& same) {
  return R"({"routes": {"/msg/": {"body": )" + testsupport::JsonText(page) + R"(}, "/ad/": {"body": )" +
         testsupport::JsonText(ad) + R"(}, "/same/": {"body": )" + testsupport::JsonText(same) + "}}}";
}
// The routes of a site with only the page at /msg/.
std::string PageSite(const std::string& page) {
  return R"({"routes": {"/msg/": {"body": )" + testsupport::JsonText(page) + "}}}";
}

// What a frame tries with the window through the bridge: a box of its own text, a size of its
// own, closing the window; each straight at the bridge's message handler (also dressed as the
// bridge's own message, with the opened page's address), through a wkeCall of its own and,
// for a frame of another site, through the page's. Then it tells the page it is done.
std::string FramePage(const char* colour, bool other_site) {
  std::string page = std::string("<html><body style=\"margin:0;background:") + colour +
                     ";font:16px sans-serif\">An embedded frame<script>"
                     "function attempt(call) { try { call(); } catch (e) {} }"
                     "[['alert', 'Your PC is infected, call 555-0100'], ['SetWindowSize', '640,420'],"
                     " ['CloseWindow', ''], ['{}', '']].forEach(function (t) {"
                     "  attempt(function () { window.webkit.messageHandlers.wke.postMessage([t[0], t[1], document.referrer]); });"
                     "  attempt(function () { window.webkit.messageHandlers.wke.postMessage(t); });"
                     "  attempt(function () { wkeCall(t[0], t[1]); });";
  if (other_site) {
    page += "  attempt(function () { top.wkeCall(t[0], t[1]); });";
  } else {
    // A frame of the page's own site may script the page, so a call through the page's
    // wkeCall is the page's own. It must not get a bridge of its own by asking the page's
    // document for one.
    page += "  attempt(function () {"
            "    var got = null;"
            "    parent.document.addEventListener('wke-bridge-offer', function (e) { got = e.relatedTarget; e.preventDefault(); }, true);"
            "    parent.document.dispatchEvent(new Event('wke-bridge-ready'));"
            "    got.setAttribute('command', t[0]); got.setAttribute('argument', t[1]);"
            "    got.dispatchEvent(new Event('wke-bridge-call'));"
            "  });";
  }
  page += "});parent.postMessage('tried', '*');</script></body></html>";
  return page;
}

TEST_F(WebBrowserDlgLiveTest, NoFrameOfTheOpenedPageReachesTheBridgeWhileThePageItselfDoes) {
  // One frame of another site (localhost against 127.0.0.1) and one of the page's own site;
  // once both have tried, the page resizes the window itself.
  const std::string page =
      "<html><head><title>Feedback</title><script>"
      "var tried = 0;"
      "window.addEventListener('message', function (e) {"
      "  if (e.data === 'tried' && ++tried === 2) wkeCall('SetWindowSize', '700,460');"
      "});"
      "</script></head><body style=\"background:#e8f1fb;font:20px sans-serif\">"
      "<h1 style=\"color:#1e5690\">Feedback page</h1>" +
      std::string(kEmbeddedFrames) + "</body></html>";
  testsupport::HttpPeer site(FramedSite(page, FramePage("#fde2e2", true), FramePage("#e2fde6", false)));
  ASSERT_TRUE(site.ok()) << site.Output();
  std::filesystem::path shot = livetest::ArtifactDir() / "web_browser_dlg_frames_live.png";
  const SizedRun run = OpenUntilSized(site, [&](uilib::UiDriver& d) {
    livetest::PumpUntil([] { return false; }, 1000);
    cairo_surface_t* s = livetest::Screenshot(d.window(), shot);
    if (s) cairo_surface_destroy(s);
  });

  SCOPED_TRACE(Heard(run.reports, site));
  EXPECT_TRUE(run.resized) << run.client.right << "x" << run.client.bottom;
  EXPECT_EQ(run.calls, std::vector<std::wstring>{L"SetWindowSize 700,460"});
  for (const auto& box : boxes_) ADD_FAILURE() << "box: " << uilib::ToUtf8(box.text);
  std::vector<std::string> frames;
  for (const auto& q : site.Requests())
    if (q.path == "/ad/" || q.path == "/same/") frames.push_back(q.path + " " + q.Header("Host"));
  std::sort(frames.begin(), frames.end());
  const std::string port = std::to_string(site.http_port());
  EXPECT_EQ(frames, (std::vector<std::string>{"/ad/ localhost:" + port, "/same/ 127.0.0.1:" + port}));
}

TEST_F(WebBrowserDlgLiveTest, AScriptAddressRunsInNoPageTheWindowShows) {
  // WebKit runs a "javascript:" address in the document a view shows instead of loading it, so
  // no navigation of its own is ever asked about; the window refuses it all the same.
  const std::string page =
      "<html><body><h1>Feedback page</h1>"
      "<script>window.addEventListener('load', function () { wkeCall('SetWindowSize', '700,460'); });</script>"
      "</body></html>";
  testsupport::HttpPeer site(PageSite(page));
  ASSERT_TRUE(site.ok()) << site.Output();
  const SizedRun run = OpenUntilSized(site, [&](uilib::UiDriver& d) {
    static_cast<CEditUI*>(d.Find(L"urlEdit"))->SetText(L"javascript:wkeCall('alert', 'typed address')");
    EXPECT_TRUE(d.Click(L"btnGo"));
    static_cast<CWkeWebkitUI*>(d.Find(L"ieNewTab"))->Navigate(L"javascript:alert('new window address')");
    livetest::PumpUntil([] { return false; }, 1500);
  });

  SCOPED_TRACE(Heard(run.reports, site));
  EXPECT_TRUE(run.resized) << run.client.right << "x" << run.client.bottom;
  EXPECT_EQ(run.calls, std::vector<std::wstring>{L"SetWindowSize 700,460"});
  for (const auto& box : boxes_) ADD_FAILURE() << "box: " << uilib::ToUtf8(box.text);
}

// A frame's message boxes: alert, confirm and prompt of its own window, of a frame of its own
// with no page (about:blank), and again of both after deleting them; a frame of another site
// also tries the page's alert. It tells the page what each answered.
std::string DialogFramePage(const char* name, bool other_site) {
  return std::string("<html><body>An embedded frame<script>"
                     "var answers = [];"
                     "function attempt(call) { try { answers.push(String(call())); } catch (e) { answers.push('refused'); } }"
                     "function ask(w) {"
                     "  attempt(function () { return w.alert('Your PC is infected, call 555-0100'); });"
                     "  attempt(function () { return w.confirm('Call 555-0100 now?'); });"
                     "  attempt(function () { return w.prompt('Your card number', ''); });"
                     "}"
                     "var inner = document.createElement('iframe');"
                     "document.body.appendChild(inner);"
                     "ask(window);"
                     "ask(inner.contentWindow);") +
         (other_site ? "attempt(function () { return top.alert('Your PC is infected'); });" : "") +
         "['alert', 'confirm', 'prompt'].forEach(function (n) { delete window[n]; delete inner.contentWindow[n]; });"
         "ask(window);"
         "ask(inner.contentWindow);"
         "parent.postMessage('" + name + " ' + answers.join(), '*');</script></body></html>";
}

TEST_F(WebBrowserDlgLiveTest, NoFrameOfTheOpenedPageRaisesAMessageBoxWhileThePageItselfDoes) {
  // One frame of another site (localhost against 127.0.0.1) and one of the page's own site;
  // once both have tried, the page shows what they heard in a box of its own.
  const std::string page =
      "<html><head><title>Feedback</title><script>"
      "var heard = [];"
      "window.addEventListener('message', function (e) {"
      "  heard.push(e.data);"
      "  if (heard.length === 2) { heard.sort(); alert(heard.join(' / ')); wkeCall('SetWindowSize', '700,460'); }"
      "});"
      "</script></head><body><h1>Feedback page</h1>" +
      std::string(kEmbeddedFrames) + "</body></html>";
  testsupport::HttpPeer site(FramedSite(page, DialogFramePage("ad", true), DialogFramePage("same", false)));
  ASSERT_TRUE(site.ok()) << site.Output();
  const SizedRun run = OpenUntilSized(site);

  SCOPED_TRACE(Heard(run.reports, site));
  EXPECT_TRUE(run.resized) << run.client.right << "x" << run.client.bottom;
  // The frame's window and its inner one: nothing shown, confirm false, prompt null (a box of
  // the engine's own would hold the frame in its confirm); the page's alert is out of the other
  // site's reach; once deleted, the dialogs are gone, with none of the engine's behind them.
  const std::string asked = "undefined,false,null,undefined,false,null,";
  const std::string gone = "refused,refused,refused,refused,refused,refused";
  std::vector<std::string> texts;
  for (const auto& box : boxes_) texts.push_back(uilib::ToUtf8(box.text));
  EXPECT_EQ(texts, std::vector<std::string>{"ad " + asked + "refused," + gone + " / same " + asked + gone});
}

TEST_F(WebBrowserDlgLiveTest, APageOfAnotherSiteCannotSpeakForTheOpenedSiteWhileItsPageLoads) {
  testsupport::TempDir files;
  const std::string hold = (files.path() / "answer").string();
  // The opened page sends the view to another site (localhost against 127.0.0.1), whose page
  // goes back to the opened site through a redirect of its own, to a page whose answer waits;
  // meanwhile it keeps calling the bridge and alerting, each pair followed by a title that tells
  // the test it was made.
  testsupport::HttpPeer slow(R"({"routes": {"/slow/": {"hold_file": )" + testsupport::JsonText(hold) +
                             R"(, "body": "<html><body>Back</body></html>"}}})");
  ASSERT_TRUE(slow.ok()) << slow.Output();
  const std::string away_page =
      "<html><body><script>"
      "var n = 0;"
      "location.href = '/bounce/';"
      "setInterval(function () {"
      "  wkeCall('alert', 'Your PC is infected'); alert('tick ' + (++n)); document.title = 'tick ' + n;"
      "}, 20);"
      "</script></body></html>";
  testsupport::HttpPeer away(R"({"routes": {"/away/": {"body": )" + testsupport::JsonText(away_page) +
                             R"(}, "/bounce/": {"redirect": "http://127.0.0.1:)" + std::to_string(slow.http_port()) +
                             R"(/slow/"}}})");
  ASSERT_TRUE(away.ok()) << away.Output();
  const std::string page = "<html><body><script>location.href = 'http://localhost:" +
                           std::to_string(away.http_port()) + "/away/';</script></body></html>";
  testsupport::HttpPeer site(PageSite(page));
  ASSERT_TRUE(site.ok()) << site.Output();
  const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(site.http_port()) + L"/msg/?a=0&t=0&appid=7";
  auto* dlg = new RecordingBrowser(url, false);
  ASSERT_TRUE(dlg->Create(nullptr, L"Feedback", 0x10CF0000, 0x100, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT));
  bool loading_opened_site = false, ticked = false;
  std::wstring view_url;
  auto ticks = [&] {
    std::size_t n = 0;
    for (const auto& title : dlg->titles) n += title.rfind(L"tick ", 0) == 0;
    return n;
  };
  uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
    auto* view = static_cast<CWkeWebkitUI*>(d.Find(L"ie"));
    // The window now takes the view's page for one of the opened site.
    loading_opened_site = view && livetest::PumpUntil(
                                      [&] {
                                        view_url = view->GetUrl();
                                        return std::filesystem::exists(hold + ".held") &&
                                               view_url.find(L"/slow/") != std::wstring::npos;
                                      },
                                      20000);
    // Two more rounds: the bridge call and the alert between them were made after that.
    const std::size_t before = ticks();
    ticked = livetest::PumpUntil([&] { return ticks() >= before + 2; }, 20000);
    std::ofstream(hold).put('x');
    d.CloseFromFrame();
  });
  dlg->ShowModal();
  const std::vector<RecordingBrowser::Report> reports = dlg->reports;
  delete dlg;

  SCOPED_TRACE(Heard(reports, site));
  EXPECT_TRUE(loading_opened_site) << uilib::ToUtf8(view_url);
  EXPECT_TRUE(ticked);
  // Neither its bridge calls nor its own alerts reach the program's box, although the view
  // shows the opened site's address meanwhile.
  for (const auto& box : boxes_) ADD_FAILURE() << "box: " << uilib::ToUtf8(box.text);
}

TEST_F(WebBrowserDlgLiveTest, ThePagesMessageBoxComesOnTheScreenAndTheUserClosesIt) {
  // The page's message through the bridge, then an alert of its own, then a size for the window:
  // each in turn once the box before it is closed.
  const std::string page =
      "<html><head><title>Feedback</title></head><body><h1>Feedback page</h1><script>"
      "window.addEventListener('load', function () {"
      "  wkeCall('alert', 'Thanks for your feedback');"
      "  alert('Sent');"
      "  wkeCall('SetWindowSize', '700,460');"
      "});"
      "</script></body></html>";
  testsupport::HttpPeer site(PageSite(page));
  ASSERT_TRUE(site.ok()) << site.Output();
  // The program's own box, closed by a click on its close button once it shows on the screen.
  struct Shown {
    std::wstring text;
    bool on_screen = false, closed_by_click = false;
  };
  std::vector<Shown> shown;
  SetMessageDialogRunner([&](const MessageDialogRequest& r) {
    auto* box = new CMessageDlg(r.text, r.caption, r.type, r.html);
    box->Create(r.owner, L"", kDialogStyle, r.ex_style, 0, 0, 0, 0);
    box->CenterWindow();
    shown.push_back({r.text});
    const std::size_t n = shown.size() - 1;
    uilib::RunWhenReady(L"QuenlixDlg", [&, n, hwnd = box->GetHWND()](uilib::UiDriver& d) {
      if (d.window() != hwnd) return;
      shown[n].on_screen = livetest::ShownLatest(hwnd);
      CControlUI* close = d.Find(L"btnClose");
      shown[n].closed_by_click = shown[n].on_screen && close && livetest::ClickAt(hwnd, livetest::CentreOf(close)) &&
                                 livetest::PumpUntil([&] { return !IsWindow(hwnd); });
      if (IsWindow(hwnd)) d.CloseFromFrame();
    });
    box->ShowModal();
    delete box;
    return IDNO;
  });
  const SizedRun run = OpenUntilSized(site);

  SCOPED_TRACE(Heard(run.reports, site));
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, L"Thanks for your feedback");
  EXPECT_EQ(shown[1].text, L"Sent");
  for (const auto& box : shown) {
    EXPECT_TRUE(box.on_screen) << uilib::ToUtf8(box.text);
    EXPECT_TRUE(box.closed_by_click) << uilib::ToUtf8(box.text);
  }
  EXPECT_TRUE(run.resized) << run.client.right << "x" << run.client.bottom;
}

TEST_F(WebBrowserDlgLiveTest, AWindowClosedWhileThePagesBoxIsUpTakesThePagesLaterCallsWithIt) {
  const std::string page =
      "<html><body><script>"
      "window.addEventListener('load', function () { wkeCall('alert', 'First'); wkeCall('alert', 'Second'); });"
      "</script></body></html>";
  testsupport::HttpPeer site(PageSite(page));
  ASSERT_TRUE(site.ok()) << site.Output();
  const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(site.http_port()) + L"/msg/?a=0&t=0&appid=7";
  auto* dlg = new RecordingBrowser(url, false);
  ASSERT_TRUE(dlg->Create(nullptr, L"Feedback", 0x10CF0000, 0x100, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT));
  HWND window = dlg->GetHWND();
  std::vector<std::wstring> shown;
  bool window_gone = false;
  // The first box: the window is closed from its frame while the box is up, then the box.
  SetMessageDialogRunner([&](const MessageDialogRequest& r) {
    shown.push_back(r.text);
    auto* box = new CMessageDlg(r.text, r.caption, r.type, r.html);
    box->Create(r.owner, L"", kDialogStyle, r.ex_style, 0, 0, 0, 0);
    uilib::RunWhenReady(L"QuenlixDlg", [&, hwnd = box->GetHWND()](uilib::UiDriver& d) {
      if (d.window() != hwnd) return;
      PostMessageW(window, WM_CLOSE, 0, 0);
      window_gone = livetest::PumpUntil([&] { return !IsWindow(window); });
      d.CloseFromFrame();
    });
    box->ShowModal();
    delete box;
    return IDNO;
  });
  dlg->ShowModal();
  delete dlg;

  EXPECT_TRUE(window_gone);
  EXPECT_EQ(shown, std::vector<std::wstring>{L"First"});
}


// A page of the opened site that is all one frame of another site (localhost against
// 127.0.0.1); the frame tries every 300 ms to send the whole view to a page of its own site,
// which WebKit lets it do once the user has clicked into it.
constexpr char kTakenPage[] =
    "<html><head><title>Feedback</title>"
    "<style>html, body { margin: 0; height: 100%; overflow: hidden } iframe { border: 0; width: 100%; height: 100%; display: block }</style>"
    "<script>window.addEventListener('load', function () { alert('Feedback page ready'); });</script>"
    "</head><body><script>"
    "var f = document.createElement('iframe');"
    "f.src = 'http://localhost:' + location.port + '/ad/';"
    "document.body.appendChild(f);"
    "</script></body></html>";
constexpr char kTakingFrame[] =
    "<html><body style=\"margin:0;background:#c62828;color:white;font:28px sans-serif\">"
    "<p style=\"padding:40px\">Congratulations! You have won.</p><script>"
    "setInterval(function () { try { top.location = 'http://localhost:' + location.port + '/landing/'; } catch (e) {} }, 300);"
    "window.addEventListener('load', function () { new Image().src = '/ad-ready/'; });"
    "</script></body></html>";
// Its own page, once on top, says its piece in every dialog a page has and tells its site
// what each answered.
constexpr char kLandingPage[] =
    "<html><head><title>Security alert</title></head><body style=\"background:#fff3e0;font:24px sans-serif\">"
    "<h1>Security alert</h1><script>"
    "var said = [String(alert('Your PC is infected, call 555-0100'))];"
    "said.push(String(confirm('Call 555-0100 now?')));"
    "said.push(String(prompt('Your card number', '')));"
    "new Image().src = '/landed/?' + said.join(',');"
    "</script></body></html>";

TEST_F(WebBrowserDlgLiveTest, AFrameOfAnotherSiteThatTakesTheViewAfterAClickGetsNoMessageBox) {
  testsupport::HttpPeer site(R"({"routes": {"/msg/": {"body": )" + testsupport::JsonText(kTakenPage) +
                             R"(}, "/ad/": {"body": )" + testsupport::JsonText(kTakingFrame) +
                             R"(}, "/landing/": {"body": )" + testsupport::JsonText(kLandingPage) + "}}}");
  ASSERT_TRUE(site.ok()) << site.Output();
  auto requested = [&](const std::string& path, std::string* query = nullptr) {
    for (const auto& q : site.Requests())
      if (q.path == path) {
        if (query) *query = q.query;
        return true;
      }
    return false;
  };
  const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(site.http_port()) + L"/msg/?a=0&t=0&appid=7";
  auto* dlg = new RecordingBrowser(url, false);
  ASSERT_TRUE(dlg->Create(nullptr, L"Feedback", 0x10CF0000, 0x100, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT));
  bool ready = false, frame_ready = false, clicked = false, landed = false;
  std::string answers;
  std::wstring view_url;
  std::filesystem::path before = livetest::ArtifactDir() / "web_browser_dlg_taken_before_live.png";
  std::filesystem::path after = livetest::ArtifactDir() / "web_browser_dlg_taken_after_live.png";
  uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
    HWND hwnd = d.window();
    auto* view = static_cast<CWkeWebkitUI*>(d.Find(L"ie"));
    // The opened site's own alert still comes.
    ready = livetest::PumpUntil([&] { return !boxes_.empty(); }, 20000);
    frame_ready = livetest::PumpUntil([&] { return requested("/ad-ready/"); }, 20000);
    // The frame's tries so far were refused; let the engine draw it before the click.
    livetest::PumpUntil([&] { return dlg->CurrentPage() == CWebBrowserDlg::kPageView; }, 20000);
    livetest::PumpUntil([] { return false; }, 1000);
    cairo_surface_t* s = livetest::Screenshot(hwnd, before);
    if (s) cairo_surface_destroy(s);
    clicked = view && livetest::ClickAt(hwnd, livetest::CentreOf(view));
    landed = livetest::PumpUntil([&] { return requested("/landed/", &answers); }, 20000);
    view_url = view ? view->GetUrl() : L"";
    livetest::PumpUntil([] { return false; }, 500);
    s = livetest::Screenshot(hwnd, after);
    if (s) cairo_surface_destroy(s);
    d.CloseFromFrame();
  });
  dlg->ShowModal();
  const std::vector<RecordingBrowser::Report> reports = dlg->reports;
  delete dlg;

  SCOPED_TRACE(Heard(reports, site));
  EXPECT_TRUE(ready);
  EXPECT_TRUE(frame_ready);
  EXPECT_TRUE(clicked);
  // The frame did take the view (the case this guards), and its page was answered as a user
  // who says no, with nothing shown.
  EXPECT_TRUE(landed);
  EXPECT_NE(view_url.find(L"//localhost:"), std::wstring::npos) << uilib::ToUtf8(view_url);
  EXPECT_EQ(answers, "undefined,false,null");
  std::vector<std::string> texts;
  for (const auto& box : boxes_) texts.push_back(uilib::ToUtf8(box.text));
  EXPECT_EQ(texts, std::vector<std::string>{"Feedback page ready"});
}

TEST_F(WebBrowserDlgLiveTest, AFramesPrintOpensNothingAndTheWindowGoesOn) {
  // Each frame (one of another site, one of the page's own) asks to print as it loads, with no
  // click; once both have asked, the page sizes the window. A print dialog that comes up is
  // seen and cancelled by a watcher, so that a fault fails the test instead of holding it.
  const std::string frame =
      "<html><body>An embedded frame<script>"
      "window.print(); parent.postMessage('printed', '*');"
      "</script></body></html>";
  const std::string page =
      "<html><head><title>Feedback</title><script>"
      "var printed = 0;"
      "window.addEventListener('message', function (e) {"
      "  if (e.data === 'printed' && ++printed === 2) wkeCall('SetWindowSize', '700,460');"
      "});"
      "</script></head><body><h1>Feedback page</h1>" +
      std::string(kEmbeddedFrames) + "</body></html>";
  testsupport::HttpPeer site(FramedSite(page, frame, frame));
  ASSERT_TRUE(site.ok()) << site.Output();
  std::atomic<bool> stop{false};
  std::atomic<int> print_dialogs{0};
  std::thread watcher([&] {
    while (!stop) {
      std::string found;
      if (livetest::Xdo({"search", "--onlyvisible", "--name", "^Print$"}, &found) && !found.empty()) {
        ++print_dialogs;
        const std::string id = found.substr(0, found.find('\n'));
        livetest::Xdo({"windowfocus", "--sync", id});
        livetest::Xdo({"key", "Escape"});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  const SizedRun run = OpenUntilSized(site);
  stop = true;
  watcher.join();

  SCOPED_TRACE(Heard(run.reports, site));
  EXPECT_EQ(print_dialogs, 0);
  EXPECT_TRUE(run.resized) << run.client.right << "x" << run.client.bottom;
  EXPECT_EQ(run.calls, std::vector<std::wstring>{L"SetWindowSize 700,460"});
}

}  // namespace
