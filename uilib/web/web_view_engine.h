// The web engine behind the library's web-view control: the small interface an engine offers
// (one view per control: navigate, post, back, forward, reload, zoom, the current address) and
// the events a view reports back (address and title changes, alerts, the navigation question,
// new-window requests, document ready, load finished or failed, script bridge calls, downloads).
//
// Two engines exist: a scripted headless engine for tests (web_view_scripted.h) and WebKitGTK
// for the live face (webkit_engine.h). The engine in force is one process-wide setting, chosen by
// start-up (or a test) before any web view is made; without one, LoadWebEngine fails, as loading
// the engine's library fails on a machine that lacks it.
//
// The wke-named functions below keep the names and conventions of the engine's own C calls
// that the program's windows use.
#pragma once

#include <memory>
#include <string>

#include "platform/windows/window.h"

class Painter;

namespace uilib {

// What an engine view reports. Always called on the thread that owns the view's window.
class IWebViewSink {
 public:
  virtual ~IWebViewSink() = default;
  virtual void OnEngineTitle(const std::wstring& title) = 0;
  virtual void OnEngineUrl(const std::wstring& url) = 0;
  // An alert of the page the view shows (its top-frame document, never a frame's).
  virtual void OnEngineAlert(const std::wstring& text) = 0;
  // Asked before every navigation, the view's own ones included; false stops it.
  virtual bool OnEngineNavigation(int navigation_type, const std::wstring& url) = 0;
  // A page asks for a new window; `url` null when the request carries no readable address.
  virtual void OnEngineNewWindow(int navigation_type, const std::wstring* url) = 0;
  virtual void OnEngineDocumentReady() = 0;
  // result 0: loaded; 1: failed (`reason` says why).
  virtual void OnEngineLoading(const std::wstring& url, int result, const std::wstring& reason) = 0;
  // A script bridge call of the page's own (top-frame) document, never of a frame in it;
  // `command` null when the page passed none. The answer goes back to the page.
  virtual std::wstring OnEngineJsCall(const std::wstring* command, const std::wstring& argument) = 0;
  // A response the engine would save rather than show; true lets the download go on.
  virtual bool OnEngineDownload(const std::wstring& url) = 0;
};

// One page view of an engine.
class IWebView {
 public:
  virtual ~IWebView() = default;
  virtual void Navigate(const std::wstring& url) = 0;
  // POSTs `body` (form-encoded bytes) to `url`.
  virtual void PostUrl(const std::wstring& url, const std::string& body) = 0;
  virtual void Back() = 0;
  virtual void Forward() = 0;
  virtual void Reload() = 0;
  virtual bool CanGoBack() const = 0;
  virtual bool CanGoForward() const = 0;
  virtual void SetZoomFactor(float factor) = 0;
  virtual float GetZoomFactor() const = 0;
  // The address of the page shown (or being loaded); empty before the first navigation.
  virtual std::wstring GetUrl() const = 0;
  // Where the view sits in its window's client area and whether it shows.
  virtual void SetBounds(const RECT& rc, bool visible) = 0;
  // Called by the control when the engine's wake-up message reaches the window: the engine
  // hands over the events it gathered off the UI thread.
  virtual void DispatchEvents() = 0;
  // Draws the page into the control's rectangle when the window is painted by the library
  // (engines that show the page in a widget of their own draw nothing here).
  virtual void Paint(Painter& painter, const RECT& rc) {
    (void)painter;
    (void)rc;
  }
};

class IWebEngine {
 public:
  virtual ~IWebEngine() = default;
  // Prepares the engine; false when it cannot run here.
  virtual bool Initialize() = 0;
  // A new view over `window` reporting to `sink` (which outlives the view); nullptr on failure.
  virtual std::unique_ptr<IWebView> CreateView(HWND window, IWebViewSink* sink) = 0;
  // Proxy type 0: no proxy.
  virtual void SetProxy(int type) = 0;
  virtual bool HasConfigure() const { return true; }
};

// The engine in force (not owned; the setter keeps it until replaced). Process-wide, set on the
// UI thread before any web view is made. Without one, a process whose live face runs uses
// WebKitGTK (webkit_engine.h).
void SetWebEngine(IWebEngine* engine);
IWebEngine* GetWebEngine();

// "%XX" escapes of an address replaced by their bytes (a "%" without two hex digits stays).
std::string PercentDecodeBytes(const std::string& text);

// Posted to a view's window by engines that gather events off the UI thread; the web-view
// controls of the window take it and let their views dispatch.
constexpr UINT kMsgWebViewWake = WM_APP + 0x3FF0;

}  // namespace uilib

// ---- the engine's C calls ----

using wkeWebView = uilib::IWebView*;

struct wkeStringData {
  std::wstring text;
};
using wkeString = const wkeStringData*;

enum wkeNavigationType {
  WKE_NAVIGATION_TYPE_LINKCLICK = 0,
  WKE_NAVIGATION_TYPE_FORMSUBMITTE = 1,
  WKE_NAVIGATION_TYPE_BACKFORWARD = 2,
  WKE_NAVIGATION_TYPE_RELOAD = 3,
  WKE_NAVIGATION_TYPE_FORMRESUBMITT = 4,
  WKE_NAVIGATION_TYPE_OTHER = 5,
};

struct wkeNewViewInfo {
  wkeNavigationType navigationType = WKE_NAVIGATION_TYPE_OTHER;
  wkeString url = nullptr;  // null when the request's address cannot be read
  wkeString target = nullptr;
};

enum wkeLoadingResult { WKE_LOADING_SUCCEEDED = 0, WKE_LOADING_FAILED = 1, WKE_LOADING_CANCELED = 2 };

constexpr unsigned WKE_ENABLE_PROXY = 1;

struct wkeProxy {
  int type = 0;  // 0: none
  char hostname[100] = {};
  unsigned short port = 0;
  char username[50] = {};
  char password[50] = {};
};

struct wkeSettings {
  wkeProxy proxy;
  unsigned mask = 0;
};

// Readies the engine in force (its Initialize); false when there is none, when it cannot run,
// or when the machine's hook "FailLoad:node.dll" is on (the engine's library is missing).
bool LoadWebEngine();
// Whether the engine in force offers its configuration call.
bool wkeHasConfigure();
// Applies the settings whose mask bits are set (only the proxy is known).
void wkeConfigure(const wkeSettings* settings);
void wkeSetZoomFactor(wkeWebView view, float factor);
// The text of an engine string; null for a null string.
const wchar_t* wkeGetStringW(wkeString text);
