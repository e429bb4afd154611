/*
 * Builds a bare skinned window whose skin is an inline XML string: a title label showing the
 * escaped product name above an empty control. Init registers a notifier that only posts a private
 * message to this window's handle, so a server-configuration failure becomes the network-lost box
 * on the UI thread. Init also starts the update check unless one is already running. On destroy
 * the notifier is cleared and the message loop is ended, and the final message deletes the object.
 */
#include "app/bare_frame.h"

#include "core/app_identity.h"
#include "core/language.h"
#include "core/message_box.h"
#include "core/server_config.h"
#include "core/update.h"

namespace {

// Posted by the server-configuration thread's notifier; the box is shown on the UI thread.
constexpr UINT WM_SERVER_CONFIG_FAILED = WM_USER + 200;

// Escapes the characters that could end or break a double-quoted attribute value, e.g. "A&B"
// becomes "A&amp;B".
std::wstring EscapeXml(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'"': out += L"&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::wstring CBareFrame::GetSkinXmlName() {
  return L"<Window size=\"800,600\" caption=\"0,0,0,40\">"
         L"<VerticalLayout bkcolor=\"#FFF3F5F8\">"
         L"<Label name=\"labTitle\" height=\"40\" bkcolor=\"#FF2B5797\" textcolor=\"#FFFFFFFF\" textpadding=\"16,0,0,0\" text=\"" +
         EscapeXml(AppInfo().ProductName) +
         L"\"/>"
         L"<Control/>"
         L"</VerticalLayout></Window>";
}

void CBareFrame::Init() {
  const HWND self = GetHWND();
  // Captures the handle by value, not this, so the notifier only posts and never touches the
  // object from another thread.
  SetServerConfigFailureNotifier([self] { PostMessageW(self, WM_SERVER_CONFIG_FAILED, 0, 0); });
  if (!TheUpdate().IsCheckRunning()) (void)TheUpdate().StartCheck(self);
}

LRESULT CBareFrame::HandleCustomMessage(UINT msg, WPARAM, LPARAM, BOOL& handled) {
  if (msg == WM_SERVER_CONFIG_FAILED) {
    handled = TRUE;
    (void)ShowStoredKeyErrorBox(StoredMessageKeys::ErrNetworkLost, GetHWND());
    return 0;
  }
  handled = FALSE;
  return 0;
}

LRESULT CBareFrame::OnDestroy(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  // Cleared first, so a failure reported after destruction no longer posts to a dead handle.
  SetServerConfigFailureNotifier(nullptr);
  PostQuitMessage(0);
  return WindowImplBase::OnDestroy(msg, wparam, lparam, handled);
}

void CBareFrame::OnFinalMessage(HWND hwnd) {
  WindowImplBase::OnFinalMessage(hwnd);
  // Must stay last: nothing may touch members once the object is deleted.
  delete this;
}
