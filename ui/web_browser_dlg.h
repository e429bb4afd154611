// The web-view window: one page of the maker's services inside the program, with the local
// loading page while it loads, an error page when it fails, a second view for pages the page
// opens as new windows, and the page's script bridge (resize, message, close).
//
// Opening convention: `new CWebBrowserDlg(url, false)`, Create(parent, name,
// WS_OVERLAPPEDWINDOW-like style, WS_EX_WINDOWEDGE, CW_USEDEFAULT...), SetCaption(name),
// ShowModal, delete.
//
// Only http and https pages (and the program's own loading page) are shown, and the script
// bridge answers only pages of the host the window was opened for (over http or https), each
// page itself and never a frame in it (the engine passes on no frame's calls).
//
// The program's message box likewise shows only what a page of that host says, in either view,
// through the bridge or its own alert. A page of any other host that the view comes to show (a
// frame that takes the whole view, a redirect, a link, a new window's page) gets no box at all:
// its alert shows nothing, and neither it nor a frame gets a box of the engine's own; what the
// page's confirm and prompt answer is up to the engine (the live one answers no to every page:
// false and null), and no page or frame opens a print dialog. The loading page has no box either.
#pragma once

#include <string>

#include "ui/my_base_window.h"
#include "uilib/web/web_view.h"

class CWebBrowserDlg : public MyBaseWindow, public IWkeCallback {
 public:
  // The pages of the skin's tab layout "step".
  enum Page { kPageLoading = 0, kPageView = 1, kPageError = 2, kPageNewTab = 3 };

  CWebBrowserDlg(const std::wstring& url, bool post);
  ~CWebBrowserDlg() override;

  // The text of the skin control "caption" (null: unchanged).
  void SetCaption(const wchar_t* text);

  std::wstring GetSkinXmlName() override { return L"dlg_webbrowser.xml"; }
  // Without its web engine the window posts itself the failure, shown once it is up.
  void Init() override;
  LRESULT HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;
  void Notify(TNotifyUI& msg) override;
  // A new CWkeWebkitUI for "WkeWebkit2"; null for every other class.
  CControlUI* CreateControl(const std::wstring& class_name) override;

  // IWkeCallback
  void OnTitleChanged(CWkeWebkitUI* webkit, const std::wstring& title) override;
  void OnUrlChanged(CWkeWebkitUI* webkit, const std::wstring& url) override;
  void OnAlert(CWkeWebkitUI* webkit, const std::wstring& text) override;
  bool OnNavigation(CWkeWebkitUI* webkit, wkeNavigationType type, const wchar_t* url) override;
  wkeWebView OnNewWindow(CWkeWebkitUI* webkit, const wkeNewViewInfo* info) override;
  void OnLoadingState(CWkeWebkitUI* webkit, const std::wstring& url, int result,
                      const std::wstring& reason) override;
  std::wstring OnJsCall(CWkeWebkitUI* webkit, const wchar_t* command, const std::wstring& argument) override;

  // The selected page of "step" (-1 without it).
  int CurrentPage() const;
  // The address of the local loading page of this window.
  static std::wstring LoadingPageUrl();
  // A page's "SetWindowSize" argument: a width of 1 to 5 digits, then either nothing (height
  // -1: kept) or one separator character and a height of 1 to 5 digits; neither may be 0.
  // False for anything else.
  static bool ParseWindowSize(const std::wstring& argument, int* width, int* height);
  // The host of an http or https address, lower case, without user information or port; empty
  // for any other address.
  static std::wstring WebHostOf(const std::wstring& url);

 private:
  void ApplyDpiZoom(CWkeWebkitUI* view);
  void SetProxyNone();
  void SelectPage(int page);
  void GoToEditAddress();
  void ResizeFromPage(const std::wstring& argument);
  bool IsAllowedAddress(const std::wstring& url) const;
  // Whether `webkit` is the page view or the new-window view and shows a page of the host the
  // window was opened for.
  bool ShowsOpenedSite(CWkeWebkitUI* webkit) const;
  bool BridgeAllowed(CWkeWebkitUI* webkit) const;

  int newWindowFlag = 1;
  std::wstring m_url;
  std::wstring m_postData;
  CTabLayoutUI* m_step = nullptr;
  CWkeWebkitUI* m_ieLoading = nullptr;
  CWkeWebkitUI* m_ie = nullptr;
  CWkeWebkitUI* m_ieNewTab = nullptr;
  CEditUI* m_urlEdit = nullptr;
  bool m_post = false;
  // The host of the page the window was opened for.
  std::wstring m_host;
};
