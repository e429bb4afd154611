#include "ui/web_browser_dlg.h"

#include <algorithm>

#include "core/app_identity.h"
#include "core/endpoint_table.h"
#include "core/language.h"
#include "core/message_box.h"
#include "core/run_log.h"
#include "platform/text/text.h"

namespace {

bool HasScheme(const std::wstring& url, const wchar_t* scheme) {
  const std::wstring prefix(scheme);
  return text::EqualsNoCase(url.substr(0, prefix.size()), prefix);
}

// Posted to the window by its Init when the web engine cannot be had: the box is shown once
// the window has been created and shown, never inside its creation.
constexpr UINT kMsgEngineMissing = WM_USER + 0x60;

// The address without its query and fragment.
std::wstring WithoutQuery(const std::wstring& url) {
  const auto cut = url.find_first_of(L"?#");
  return cut == std::wstring::npos ? url : url.substr(0, cut);
}

// A decimal number of 1 to 5 digits starting at `*pos`; false when there is none.
bool ReadSize(const std::wstring& text, std::size_t* pos, int* value) {
  std::size_t digits = 0;
  int v = 0;
  while (*pos < text.size() && text[*pos] >= L'0' && text[*pos] <= L'9') {
    if (++digits > 5) return false;
    v = v * 10 + (text[*pos] - L'0');
    ++*pos;
  }
  if (digits == 0) return false;
  *value = v;
  return true;
}

}  // namespace

std::wstring CWebBrowserDlg::WebHostOf(const std::wstring& url) {
  if (!HasScheme(url, L"http://") && !HasScheme(url, L"https://")) return L"";
  const auto start = url.find(L"://") + 3;
  const auto end = url.find_first_of(L"/?#\\", start);
  std::wstring authority = url.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
  // Whatever user information comes before the host is not the host.
  if (const auto at = authority.rfind(L'@'); at != std::wstring::npos) authority.erase(0, at + 1);
  std::size_t host_end = authority.size();
  if (!authority.empty() && authority[0] == L'[') {
    const auto close = authority.find(L']');
    if (close == std::wstring::npos) return L"";
    host_end = close + 1;
  } else {
    host_end = std::min(host_end, authority.find(L':'));
  }
  // Only a port of digits may follow the host: "site:443.other" names no port, and a page that
  // claims it must not pass for the site.
  if (host_end < authority.size()) {
    if (authority[host_end] != L':') return L"";
    std::size_t pos = host_end + 1;
    int port = 0;
    if (pos < authority.size() && (!ReadSize(authority, &pos, &port) || pos != authority.size())) return L"";
  }
  return text::ToLower(authority.substr(0, host_end));
}

CWebBrowserDlg::CWebBrowserDlg(const std::wstring& url, bool post)
    : m_url(url), m_post(post), m_host(WebHostOf(url)) {}

CWebBrowserDlg::~CWebBrowserDlg() = default;

void CWebBrowserDlg::SetCaption(const wchar_t* text) {
  if (!text) return;
  if (CControlUI* caption = m_pm.FindControl(L"caption")) caption->SetText(text);
}

CControlUI* CWebBrowserDlg::CreateControl(const std::wstring& class_name) {
  if (class_name == L"WkeWebkit2") return new CWkeWebkitUI;
  return nullptr;
}

std::wstring CWebBrowserDlg::LoadingPageUrl() {
  return L"file:///" + AppInfo().ProgramFolder + L"\\" + L"skin/loading.html";
}

void CWebBrowserDlg::Init() {
  CenterWindow();
  if (!LoadWebEngine()) {
    PostMessage(kMsgEngineMissing);
    return;
  }
  m_step = static_cast<CTabLayoutUI*>(m_pm.FindControl(L"step") ? m_pm.FindControl(L"step")->GetInterface(L"TabLayout")
                                                                  : nullptr);
  if (CControlUI* edit = m_pm.FindControl(L"urlEdit")) m_urlEdit = static_cast<CEditUI*>(edit->GetInterface(L"Edit"));
  auto view = [this](const wchar_t* name) -> CWkeWebkitUI* {
    CControlUI* c = m_pm.FindControl(name);
    return c ? static_cast<CWkeWebkitUI*>(c->GetInterface(L"WkeWebkit")) : nullptr;
  };
  m_ieLoading = view(L"ieLoading");
  m_ie = view(L"ie");
  if (m_ie) {
    m_ie->SetWkeCallback(this);
    if (!m_url.empty()) {
      if (m_post) {
        const auto mark = m_url.find(L'?');
        if (mark == std::wstring::npos) return;
        m_postData = m_url.substr(mark + 1);
        m_url.resize(mark);
        m_ie->PostUrl(m_url, m_postData.c_str(), static_cast<int>(m_postData.size()));
      } else {
        m_ie->Navigate(m_url);
      }
    }
    ApplyDpiZoom(m_ie);
  }
  if (m_ieLoading) {
    m_ieLoading->SetWkeCallback(this);
    m_ieLoading->Navigate(LoadingPageUrl() + L"?lc=" + Endpoints().LocaleCode);
    ApplyDpiZoom(m_ieLoading);
  }
  m_ieNewTab = view(L"ieNewTab");
  if (m_ieNewTab) {
    m_ieNewTab->SetWkeCallback(this);
    ApplyDpiZoom(m_ieNewTab);
  }
  SetProxyNone();
}

void CWebBrowserDlg::ApplyDpiZoom(CWkeWebkitUI* view) {
  const int dpi = m_pm.GetDPIObj()->GetDPI();
  if (view && dpi > 96) wkeSetZoomFactor(view->GetWebView(), static_cast<float>(dpi) / 96.0f);
}

void CWebBrowserDlg::SetProxyNone() {
  if (!wkeHasConfigure()) return;
  wkeSettings settings;
  settings.mask = WKE_ENABLE_PROXY;
  settings.proxy.type = 0;
  wkeConfigure(&settings);
}

int CWebBrowserDlg::CurrentPage() const { return m_step ? m_step->GetCurSel() : -1; }

void CWebBrowserDlg::SelectPage(int page) {
  if (m_step) m_step->SelectItem(page);
}

void CWebBrowserDlg::GoToEditAddress() {
  if (m_urlEdit && m_ie) m_ie->Navigate(m_urlEdit->GetText());
}

void CWebBrowserDlg::Notify(TNotifyUI& msg) {
  const std::wstring name = msg.pSender ? msg.pSender->GetName() : std::wstring();
  if (msg.sType == DUI_MSGTYPE_CLICK) {
    if (name == L"btnClose") {
      Close(1);
      return;
    }
    if (name == L"btnBack" && m_ie) m_ie->Back();
    if (name == L"btnforward" && m_ie) m_ie->Forward();
    if (name == L"btnGo") GoToEditAddress();
    if (name == L"btnRefresh" && m_ie) {
      // From the error page, the reload goes through the loading page so that a page that
      // now loads is shown again.
      if (CurrentPage() == kPageError) SelectPage(kPageLoading);
      m_ie->Reload();
    }
  } else if (msg.sType == DUI_MSGTYPE_RETURN && name == L"urlEdit") {
    GoToEditAddress();
  }
  MyBaseWindow::Notify(msg);
}

void CWebBrowserDlg::OnTitleChanged(CWkeWebkitUI*, const std::wstring&) {}

void CWebBrowserDlg::OnUrlChanged(CWkeWebkitUI*, const std::wstring&) { SetProxyNone(); }

void CWebBrowserDlg::OnAlert(CWkeWebkitUI* webkit, const std::wstring& text) {
  // The program's box lends its authority to what it shows: only the site's own pages speak.
  if (!ShowsOpenedSite(webkit)) return;
  ShowMessageBox(GetHWND(), text, LoadLanguageString(L"Error", L"Message"), 0x10, false);
}

bool CWebBrowserDlg::IsAllowedAddress(const std::wstring& url) const {
  if (HasScheme(url, L"http://") || HasScheme(url, L"https://")) return true;
  // The program's own loading page, whatever its query and whichever separators an engine
  // reports its path with.
  auto normal = [](std::wstring path) {
    for (std::size_t i = 8; i < path.size(); ++i)
      if (path[i] == L'/') path[i] = L'\\';
    return text::ToLower(path);
  };
  return HasScheme(url, L"file:///") && normal(WithoutQuery(url)) == normal(LoadingPageUrl());
}

bool CWebBrowserDlg::OnNavigation(CWkeWebkitUI*, wkeNavigationType, const wchar_t* url) {
  if (!url) return true;
  const std::wstring address(url);
  if (address == L"about:blank") return false;
  if (!IsAllowedAddress(address)) return false;
  DebugTrace(L"Navigat to %s\n", address);
  SetProxyNone();
  return true;
}

wkeWebView CWebBrowserDlg::OnNewWindow(CWkeWebkitUI*, const wkeNewViewInfo* info) {
  if (!info) return nullptr;
  const wchar_t* url = wkeGetStringW(info->url);
  if (url && *url) {
    newWindowFlag = 0;
    if (m_ieNewTab) m_ieNewTab->Navigate(url);
  }
  return nullptr;
}

void CWebBrowserDlg::OnLoadingState(CWkeWebkitUI* webkit, const std::wstring&, int result, const std::wstring&) {
  // The loading page is only a placeholder: its own failure must not hide the page behind
  // the error page.
  if (result == WKE_LOADING_FAILED && webkit != m_ieLoading) {
    SelectPage(kPageError);
  } else if (newWindowFlag == 0 && result == WKE_LOADING_SUCCEEDED) {
    SelectPage(kPageNewTab);
  }
  newWindowFlag = 1;
  if (CurrentPage() == kPageLoading && webkit != m_ieLoading) SelectPage(kPageView);
}

bool CWebBrowserDlg::ShowsOpenedSite(CWkeWebkitUI* webkit) const {
  // The site may move between http and https and name its port or not; its host stays.
  return webkit && (webkit == m_ie || webkit == m_ieNewTab) && !m_host.empty() &&
         WebHostOf(webkit->GetUrl()) == m_host;
}

bool CWebBrowserDlg::BridgeAllowed(CWkeWebkitUI* webkit) const { return webkit == m_ie && ShowsOpenedSite(webkit); }

LRESULT CWebBrowserDlg::HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  if (msg == kMsgEngineMissing) {
    ShowLanguageErrorBox(L"InitNodeDllFailed", GetHWND());
    Close(1);
    handled = TRUE;
    return 0;
  }
  return MyBaseWindow::HandleCustomMessage(msg, wparam, lparam, handled);
}

bool CWebBrowserDlg::ParseWindowSize(const std::wstring& argument, int* width, int* height) {
  std::size_t pos = 0;
  int w = 0, h = -1;
  if (!ReadSize(argument, &pos, &w) || w == 0) return false;
  if (pos < argument.size()) {
    ++pos;  // the separator
    if (!ReadSize(argument, &pos, &h) || h == 0 || pos != argument.size()) return false;
  }
  *width = w;
  *height = h;
  return true;
}

void CWebBrowserDlg::ResizeFromPage(const std::wstring& argument) {
  int width = 0, height = -1;
  if (!ParseWindowSize(argument, &width, &height)) return;
  // The window must stay inside the work area: the client area is at most the work area less
  // the frame.
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT frame{0, 0, 0, 0};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(GetHWND(), GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(GetHWND(), GWL_EXSTYLE)));
  const int scale = m_pm.GetDPIObj()->GetScale();
  const int max_cx = (work.right - work.left) - (frame.right - frame.left);
  const int max_cy = (work.bottom - work.top) - (frame.bottom - frame.top);
  if (max_cx <= 0 || max_cy <= 0 || scale <= 0) return;
  width = std::min(width, max_cx * 100 / scale);
  if (height != -1) height = std::min(height, max_cy * 100 / scale);
  if (width <= 0 || height == 0) return;
  ResizeClientDpi(width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::wstring CWebBrowserDlg::OnJsCall(CWkeWebkitUI* webkit, const wchar_t* command, const std::wstring& argument) {
  if (!command) return L"";
  // Only the page this window was opened for may drive it.
  if (!BridgeAllowed(webkit)) return L"";
  const std::wstring cmd(command);
  if (!cmd.empty() && cmd[0] == L'{') {
    PostMessage(WM_CLOSE);
  } else if (cmd == L"SetWindowSize") {
    ResizeFromPage(argument);
  } else if (cmd == L"alert") {
    ShowMessageBox(GetHWND(), argument, LoadLanguageString(L"Error", L"Message"), 0x10, false);
  } else if (cmd == L"CloseWindow") {
    PostMessage(WM_CLOSE);
  }
  return L"";
}
