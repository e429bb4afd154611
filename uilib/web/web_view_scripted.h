// The headless web engine: pages are fetched for real (http and https through the platform's
// WinINet with the machine's hosts file and CA bundle, "file:///" from the machine's disk,
// "about:blank" as an empty page) on a worker thread, and reported on the UI thread through the
// view's window, as a real engine reports: the navigation question first, then after the load
// the address, the title, document ready and the loading result (0 loaded; 1 failed, for a
// transport failure, an HTTP status of 400 or more, a missing file or an unknown scheme).
//
// Nothing is rendered and no script runs, but the calls a page's scripts make are found in its
// <script> blocks and made in page order once it has loaded, so a test page served by a peer
// drives the window the way it would in a real engine:
//   wkeCall("command", "argument")   the script bridge (the argument may be left out)
//   alert("text")                    an alert box
//   window.open("url")               a new-window request
//   location.href = "url"            a navigation of the page
// Tests can also make these calls directly on a view (ScriptedWebView). Frames are not loaded,
// and the scripts an inline frame holds in the page's markup (its srcdoc) are not run: as in the
// live engine, only the page's own top-frame document reaches the bridge.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/thread.h"
#include "uilib/web/web_view_engine.h"

namespace uilib {

class ScriptedWebEngine : public IWebEngine {
 public:
  bool Initialize() override;
  std::unique_ptr<IWebView> CreateView(HWND window, IWebViewSink* sink) override;
  void SetProxy(int type) override;
  bool HasConfigure() const override { return has_configure; }

  // Test switches.
  bool fail_initialize = false;
  bool has_configure = true;

  int InitializeCalls() const;
  int ProxyCalls() const;
  int ProxyType() const;  // -1 before the first call
  int ViewsMade() const;

 private:
  mutable std::mutex mu_;
  int initialize_calls_ = 0, proxy_calls_ = 0, proxy_type_ = -1, views_made_ = 0;
};

class ScriptedWebView : public IWebView {
 public:
  ScriptedWebView(HWND window, IWebViewSink* sink, ScriptedWebEngine* engine);
  ~ScriptedWebView() override;

  void Navigate(const std::wstring& url) override;
  void PostUrl(const std::wstring& url, const std::string& body) override;
  void Back() override;
  void Forward() override;
  void Reload() override;
  bool CanGoBack() const override { return history_pos_ > 0; }
  bool CanGoForward() const override { return history_pos_ + 1 < static_cast<int>(history_.size()); }
  void SetZoomFactor(float factor) override { zoom_ = factor; }
  float GetZoomFactor() const override { return zoom_; }
  std::wstring GetUrl() const override { return url_; }
  void SetBounds(const RECT& rc, bool visible) override {
    bounds_ = rc;
    visible_ = visible;
  }
  void DispatchEvents() override;
  void Paint(Painter& painter, const RECT& rc) override;

  // ---- what a page would do ----
  // A script bridge call; returns the answer the page receives.
  std::wstring JsCall(const std::wstring* command, const std::wstring& argument);
  void RequestNewWindow(const std::wstring* url);
  void Alert(const std::wstring& text);

  // ---- what tests read ----
  bool Loading() const { return loading_; }
  int LoadsFinished() const { return loads_finished_; }
  const std::string& Body() const { return body_; }
  const std::wstring& Title() const { return title_; }
  // Navigations the sink refused, in order.
  const std::vector<std::wstring>& Refused() const { return refused_; }
  // The answers the page received from its bridge calls, in order.
  const std::vector<std::wstring>& BridgeAnswers() const { return answers_; }
  // The last body POSTed and its address.
  const std::string& LastPostBody() const { return last_post_; }
  bool Visible() const { return visible_; }
  const RECT& Bounds() const { return bounds_; }

  struct Shared;

 private:
  void StartLoad(const std::wstring& url, const std::string* post_body);
  void Finish(const std::wstring& url, bool ok, const std::string& body, const std::wstring& reason);
  void RunPageScripts();

  HWND window_;
  IWebViewSink* sink_;
  ScriptedWebEngine* engine_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<bool> alive_;
  // Loads still running; the view waits a bounded time for them when it goes, so a fetch
  // never outlives the program's end inside the TLS library.
  std::vector<platform::ThreadHandle> workers_;
  std::wstring url_, title_;
  std::string body_, last_post_;
  std::vector<std::wstring> history_;
  int history_pos_ = -1;
  bool loading_ = false;
  int loads_finished_ = 0;
  float zoom_ = 1.0f;
  RECT bounds_{};
  bool visible_ = false;
  std::vector<std::wstring> refused_, answers_;
};

// The scripted view behind a web view, or null for a view of another engine.
ScriptedWebView* AsScripted(IWebView* view);

}  // namespace uilib
