// The web-view window on the live face under a private X server: WebKitGTK shows the machine's
// loading page, the error page when the loopback web server drops the first request, and, after
// the error page's refresh, the server's page, whose script bridge call resizes the window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "core/app_identity.h"
#include "core/endpoint_table.h"
#include "core/message_box.h"
#include "platform/registry/deployment_settings.h"
#include "services/peer_server.h"
#include "services/repair_services.h"
#include "services/test_machine.h"
#include "ui/web_browser_dlg.h"
#include "uilib/live/live_test_fixture.h"
#include "uilib/test_driver.h"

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
  std::vector<std::wstring> calls;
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

}  // namespace
