/*
 * Implements the shared dialog base. It picks the right-to-left extended style, sets the shadow
 * from the configuration when constructed, and destroys the window at once on close. Notify only
 * passes the window-init notification to the virtual OnWindowInit hook, so subclasses call
 * MyBaseWindow::Notify first. ResizeClientDpi sizes the client area by DPI.
 */
#include "ui/my_base_window.h"

#include "core/app_config.h"
#include "core/language.h"

DWORD DialogExStyle(bool follows_rtl_rule) {
  // && binds tighter than ?:, so the style is set only when the rule is followed and the language
  // is right-to-left.
  return follows_rtl_rule && IsRightToLeftLanguage() ? WS_EX_RTLREADING : 0;
}

// The shadow is chosen before Create, so every subclass starts with the configured setting.
MyBaseWindow::MyBaseWindow() { EnableShadow(AppConfig().EnableShadow != 0); }

MyBaseWindow::~MyBaseWindow() = default;

void MyBaseWindow::OnFinalMessage(HWND hwnd) { WindowImplBase::OnFinalMessage(hwnd); }

LRESULT MyBaseWindow::OnClose(UINT, WPARAM, LPARAM, BOOL& handled) {
  DestroyWindow(GetHWND());
  handled = TRUE;
  return 0;
}

LRESULT MyBaseWindow::ResponseDefaultKeyEvent(WPARAM key) { return key == VK_ESCAPE ? 1 : 0; }

void MyBaseWindow::OnWindowInit(TNotifyUI&) {}

void MyBaseWindow::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_WINDOWINIT) OnWindowInit(msg);
}

void MyBaseWindow::ResizeClientDpi(int width, int height, UINT flags) {
  HWND hwnd = GetHWND();
  // Without a DPI object the sizes are used as given. With one, each side other than -1 is scaled
  // by its percentage: 600 at scale 150 gives MulDiv(600, 150, 100) = 900.
  if (CDPI* dpi = m_pm.GetDPIObj()) {
    int scale = dpi->GetScale();
    if (width != -1) width = MulDiv(width, scale, 100);
    if (height != -1) height = MulDiv(height, scale, 100);
  }
  RECT rc;
  if (!GetClientRect(hwnd, &rc)) return;
  // GetClientRect gives left and top 0, so right and bottom are the client size;
  // AdjustWindowRectEx then grows the rectangle to the outer size for this style.
  if (width != -1) rc.right = width;
  if (height != -1) rc.bottom = height;
  LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  LONG_PTR ex_style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
  // Windows here have no menus, so the menu flag is always false.
  if (!AdjustWindowRectEx(&rc, static_cast<DWORD>(style), FALSE, static_cast<DWORD>(ex_style)))
    return;
  // The 0,0 position only matters without SWP_NOMOVE; CenterWindow moves the window afterwards in
  // either case.
  SetWindowPos(hwnd, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top, flags);
  CenterWindow();
}
