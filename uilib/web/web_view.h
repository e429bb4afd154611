// The web-view control (skin class "WkeWebkit2") and the callback interface its window answers.
//
// The control owns one view of the engine in force (web_view_engine.h), made when the control
// joins a window; it keeps the view over its own rectangle and forwards the view's events to its
// IWkeCallback. Without a callback the view answers as the engine would on its own: navigations
// go on, new windows are not opened, bridge calls get the empty text.
#pragma once

#include <memory>
#include <string>

#include "uilib/controls.h"
#include "uilib/web/web_view_engine.h"

class CWkeWebkitUI;

// What a web-view control reports to its window, in this slot order.
class IWkeCallback {
 public:
  virtual ~IWkeCallback() = default;
  virtual void OnTitleChanged(CWkeWebkitUI* webkit, const std::wstring& title) = 0;
  virtual void OnUrlChanged(CWkeWebkitUI* webkit, const std::wstring& url) = 0;
  virtual void OnAlert(CWkeWebkitUI* webkit, const std::wstring& text) = 0;
  // `url` null when the engine has none; false stops the navigation.
  virtual bool OnNavigation(CWkeWebkitUI* webkit, wkeNavigationType type, const wchar_t* url) = 0;
  // A view of the window's own to open the page in, or null (the engine then opens nothing).
  virtual wkeWebView OnNewWindow(CWkeWebkitUI* webkit, const wkeNewViewInfo* info) = 0;
  virtual void OnWkeDocumentReady(CWkeWebkitUI* webkit) { (void)webkit; }
  // result: wkeLoadingResult.
  virtual void OnLoadingState(CWkeWebkitUI* webkit, const std::wstring& url, int result,
                              const std::wstring& reason) = 0;
  // `command` null when the page passed none; the result is the page's answer.
  virtual std::wstring OnJsCall(CWkeWebkitUI* webkit, const wchar_t* command, const std::wstring& argument) = 0;
  // true lets the download go on; the library's own answer refuses it.
  virtual bool OnWkeDownload(CWkeWebkitUI* webkit, const std::wstring& url) {
    (void)webkit;
    (void)url;
    return false;
  }
};

class CWkeWebkitUI : public CControlUI, private uilib::IWebViewSink, private IMessageFilterUI {
 public:
  CWkeWebkitUI();
  ~CWkeWebkitUI() override;

  std::wstring GetClass() const override { return L"WkeWebkitUI"; }
  // "WkeWebkit" and the control's own.
  void* GetInterface(const std::wstring& name) override;

  void Navigate(const std::wstring& url);
  // POSTs `data` (the first `length` characters, sent as UTF-8) to `url`.
  void PostUrl(const std::wstring& url, const wchar_t* data, int length);
  void Back();
  void Forward();
  void Reload();
  // The engine view, null until the control has joined a window of a thread with an engine.
  wkeWebView GetWebView() const { return view_.get(); }
  void SetWkeCallback(IWkeCallback* callback) { callback_ = callback; }
  IWkeCallback* GetWkeCallback() const { return callback_; }
  // The address the view shows or loads.
  std::wstring GetUrl() const;

  void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
  void SetPos(RECT rc) override;
  void SetVisible(bool visible = true) override;
  void DoPaint(Painter& painter) override;

 private:
  void EnsureView();
  void UpdateBounds();
  // IWebViewSink
  void OnEngineTitle(const std::wstring& title) override;
  void OnEngineUrl(const std::wstring& url) override;
  void OnEngineAlert(const std::wstring& text) override;
  bool OnEngineNavigation(int navigation_type, const std::wstring& url) override;
  void OnEngineNewWindow(int navigation_type, const std::wstring* url) override;
  void OnEngineDocumentReady() override;
  void OnEngineLoading(const std::wstring& url, int result, const std::wstring& reason) override;
  std::wstring OnEngineJsCall(const std::wstring* command, const std::wstring& argument) override;
  bool OnEngineDownload(const std::wstring& url) override;
  // IMessageFilterUI: the engine's wake-up message.
  LRESULT MessageHandler(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) override;

  IWkeCallback* callback_ = nullptr;
  std::unique_ptr<uilib::IWebView> view_;
  CPaintManagerUI* filter_manager_ = nullptr;
};
