/*
 * Ties a C++ window object to its window handle and builds skinned windows on top of it. Create
 * passes `this` as the creation parameter; WndProc stores it in GWLP_USERDATA at WM_NCCREATE and
 * sends each later message to the virtual HandleMessage. It counts nested handler calls so that
 * OnFinalMessage runs only after the outermost handler has returned. ShowModal runs its own
 * message loop, holding the owner through HoldOwner/ReleaseOwner, and under the modal guard it
 * cancels a dialog that nothing answers. WindowImplBase builds its skin on WM_CREATE and posts
 * kMsgWindowInit. It then passes each message through its On* handlers, HandleCustomMessage, the
 * paint manager and finally DefWindowProcW.
 */
#include "uilib/window_impl.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

#include "uilib/modal_guard.h"
#include "uilib/modal_owner.h"

namespace {
// Number of CWaitCursor objects now alive; Depth reads it.
std::atomic<int> g_wait_cursor{0};
// The single listener called after each "windowinit"; atomic so that a store from
// SetWindowInitListener and the load in HandleMessage do not race.
std::atomic<void (*)()> g_window_init_listener{nullptr};

// The C++ type of a window object as its source names it ("CAboutDlg").
std::string TypeName(const CWindowWnd& window) {
  const char* mangled = typeid(window).name();
  int status = 0;
  // With a null buffer __cxa_demangle allocates its result with malloc, so the std::free below
  // releases it; when demangling fails, readable is null and free does nothing.
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // Falls back to the mangled name whenever demangling did not succeed (status nonzero).
  std::string name = status == 0 && readable ? readable : mangled;
  std::free(readable);
  return name;
}
}  // namespace

void uilib::SetWindowInitListener(void (*listener)()) { g_window_init_listener = listener; }

// ---- CWindowWnd --------------------------------------------------------------------------

CWindowWnd::~CWindowWnd() {
  // Clearing the user data before DestroyWindow sends WM_DESTROY and WM_NCDESTROY to
  // DefWindowProcW instead of the object being torn down, so OnFinalMessage is not called from
  // here.
  HWND hwnd = m_hWnd.exchange(nullptr);
  if (hwnd && IsWindow(hwnd)) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    DestroyWindow(hwnd);
  }
}

bool CWindowWnd::RegisterWindowClass() {
  std::wstring name = GetWndClassName();
  WNDCLASSEXW existing;
  // A class already registered counts as success, so every Create can call this.
  if (GetClassInfoExW(nullptr, name.c_str(), &existing)) return true;
  WNDCLASSEXW wc;
  wc.style = GetClassStyle();
  wc.lpfnWndProc = &CWindowWnd::WndProc;
  wc.hInstance = CPaintManagerUI::GetInstance();
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = name.c_str();
  // A registration that lost a race to another one of the same name still counts as success.
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HWND CWindowWnd::Create(HWND parent, const wchar_t* name, DWORD style, DWORD ex_style,
                        const RECT& rc, HMENU menu) {
  // Turns the rectangle into origin and size, e.g. {10,20,110,70} gives x 10, y 20, cx 100, cy 50.
  return Create(parent, name, style, ex_style, rc.left, rc.top, rc.right - rc.left,
                rc.bottom - rc.top, menu);
}

HWND CWindowWnd::Create(HWND parent, const wchar_t* name, DWORD style, DWORD ex_style, int x,
                        int y, int cx, int cy, HMENU menu) {
  if (!RegisterWindowClass()) return nullptr;
  std::wstring cls = GetWndClassName();
  // Passing `this` as the creation parameter is what WndProc picks up at WM_NCCREATE; WM_CREATE,
  // and with it the skin build of WindowImplBase, runs inside this call.
  HWND hwnd = CreateWindowExW(ex_style, cls.c_str(), name, style, x, y, cx, cy, parent, menu,
                              CPaintManagerUI::GetInstance(), this);
  return hwnd;
}

void CWindowWnd::ShowWindow(bool show, bool take_focus) {
  HWND hwnd = m_hWnd.load();
  if (!hwnd) return;
  ::ShowWindow(hwnd, show ? (take_focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

UINT CWindowWnd::ShowModal() {
  HWND self = m_hWnd.load();
  if (!self) return 0;
  // In a test program a loop that nothing can end any more names its dialog; the object may
  // have deleted itself by then.
  const bool guarded = uilib::ModalGuardOn();
  // The name is taken now, while the object surely still exists; it is only needed if the dialog
  // is reported later.
  const std::string type_name = guarded ? TypeName(*this) : std::string();
  // Only locals from here on: the object may delete itself when its window goes.
  HWND owner = GetWindow(self, GW_OWNER);
  ::ShowWindow(self, SW_SHOWNORMAL);
  bool holding = owner != nullptr;
  if (holding) uilib::HoldOwner(owner, self);
  UINT result = 0;
  bool quit = false, cancelled = false;
  WPARAM quit_code = 0;
  MSG msg;
  while (IsWindow(self)) {
    bool taken_quit = false;
    if (guarded) {
      // A false result means nothing is queued that could end the loop; the second argument
      // changes once the dialog has been cancelled.
      if (!uilib::AwaitQueuedMessage(self, !cancelled)) {
        if (cancelled) {
          // Reached on a second wait after the cancel, so a dialog whose OnClose ignores WM_CLOSE
          // is still removed and the loop ends.
          DestroyWindow(self);  // it stayed after its cancel
          continue;
        }
        // Reported once: cancelled is set next, and the posted WM_CLOSE carries IDCANCEL, which
        // becomes the result when the loop takes it.
        uilib::ReportUnansweredDialog(self, type_name);
        cancelled = true;
        PostMessageW(self, WM_CLOSE, IDCANCEL, 0);
        continue;
      }
      // The wait can end without a message being left to remove, or with the window gone; continue
      // re-checks the loop condition.
      if (!IsWindow(self) || !PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) continue;
      taken_quit = msg.message == WM_QUIT;
    } else {
      taken_quit = !GetMessageW(&msg, nullptr, 0, 0);
    }
    // The WM_QUIT is kept and posted again after the loop, e.g. PostQuitMessage(5) inside ends the
    // loop with result 0 and the outer GetMessageW then sees 5.
    if (taken_quit) {
      quit = true;
      quit_code = msg.wParam;
      break;
    }
    if (msg.message == WM_CLOSE && msg.hwnd == self) {
      // Close(42) posts WM_CLOSE with wParam 42, so the loop returns 42; a later WM_CLOSE for this
      // window overwrites an earlier code.
      result = static_cast<UINT>(msg.wParam);
      // Give the owner back before the dialog goes, so it can take the focus again (unless
      // another modal window over it is still up).
      if (holding) uilib::ReleaseOwner(owner, self);
      holding = false;
    }
    // The paint manager sees the message first; only when it declines does the standard translate
    // and dispatch run.
    if (!CPaintManagerUI::TranslateMessage(&msg)) {
      ::TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // A dialog that stayed when asked to close is still modal over its owner.
    if (!holding && owner && IsWindow(self)) {
      uilib::HoldOwner(owner, self);
      holding = true;
    }
  }
  // Still held when the loop ended by WM_QUIT or when the window went without passing through a
  // WM_CLOSE of its own.
  if (holding) uilib::ReleaseOwner(owner, self);
  if (quit) PostQuitMessage(static_cast<int>(quit_code));
  return result;
}

void CWindowWnd::Close(UINT ret) {
  HWND hwnd = m_hWnd.load();
  // Posting rather than sending lets any thread call this; without a window nothing is posted.
  if (hwnd) PostMessageW(hwnd, WM_CLOSE, ret, 0);
}

void CWindowWnd::CenterWindow() {
  HWND hwnd = m_hWnd.load();
  RECT rc;
  if (!hwnd || !GetWindowRect(hwnd, &rc)) return;
  RECT area;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  // A child is centred in its parent and a top-level window over its owner.
  HWND center = (style & WS_CHILD) ? GetParent(hwnd) : GetWindow(hwnd, GW_OWNER);
  RECT around = area;
  if (center && IsWindowVisible(center) && !IsIconic(center)) GetWindowRect(center, &around);
  int w = rc.right - rc.left, h = rc.bottom - rc.top;
  // With no owner, a 1920x1040 work area and a 300x200 window: x = (1920-300)/2 = 810 and y =
  // (1040-200)/2 = 420.
  int x = around.left + ((around.right - around.left) - w) / 2;
  int y = around.top + ((around.bottom - around.top) - h) / 2;
  // The right and bottom clamps come first, so a window larger than the work area ends up aligned
  // to its left or top edge.
  if (x + w > area.right) x = area.right - w;
  if (x < area.left) x = area.left;
  if (y + h > area.bottom) y = area.bottom - h;
  if (y < area.top) y = area.top;
  SetWindowPos(hwnd, nullptr, x, y, -1, -1, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CWindowWnd::SendMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  return SendMessageW(m_hWnd.load(), msg, wparam, lparam);
}

BOOL CWindowWnd::PostMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  return PostMessageW(m_hWnd.load(), msg, wparam, lparam);
}

LRESULT CWindowWnd::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(m_hWnd.load(), msg, wparam, lparam);
}

void CWindowWnd::OnFinalMessage(HWND) {}

LRESULT CWindowWnd::WndProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  CWindowWnd* self = nullptr;
  // WM_NCCREATE is the first message handled here that carries the creation parameter; messages
  // without a stored object go to DefWindowProcW below.
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
    self = static_cast<CWindowWnd*>(cs->lpCreateParams);
    if (self) {
      self->m_hWnd = hwnd;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
  } else {
    self = reinterpret_cast<CWindowWnd*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  if (!self) return DefWindowProcW(hwnd, msg, wparam, lparam);
  // Depth counts this object's handlers now running, including those nested in loops that the
  // handlers run.
  ++self->message_depth_;
  LRESULT r = self->HandleMessage(msg, wparam, lparam);
  --self->message_depth_;
  // WM_NCDESTROY is the window's last message: the handle and user data are cleared and the final
  // call is marked as due.
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->m_hWnd = nullptr;
    self->final_message_due_ = true;
  }
  // E.g. a WM_APP handler (depth 1) whose nested loop destroys the window reaches WM_NCDESTROY at
  // depth 2 and only marks the call as due; OnFinalMessage runs once the WM_APP handler returns
  // and the depth is 0 again. Nothing touches self after this call, since it may delete the
  // object.
  if (self->final_message_due_ && self->message_depth_ == 0) {
    self->final_message_due_ = false;
    self->OnFinalMessage(hwnd);
  }
  return r;
}

// ---- CNotifyPump -------------------------------------------------------------------------

bool CNotifyPump::AddVirtualWnd(const std::wstring& name, CNotifyPump* pump) {
  // A null pump is rejected, and a name already taken returns false and keeps the first pump.
  return pump && virtual_wnds_.emplace(name, pump).second;
}

bool CNotifyPump::RemoveVirtualWnd(const std::wstring& name) {
  return virtual_wnds_.erase(name) > 0;
}

void CNotifyPump::NotifyPump(TNotifyUI& msg) {
  // Notifications without a virtual window name are not routed anywhere.
  if (msg.sVirtualWnd.empty()) return;
  auto it = virtual_wnds_.find(msg.sVirtualWnd);
  if (it != virtual_wnds_.end()) it->second->NotifyPump(msg);
}

// ---- WindowImplBase ----------------------------------------------------------------------

WindowImplBase::WindowImplBase() = default;

WindowImplBase::~WindowImplBase() {
  // Clearing m_hWnd here leaves nothing for ~CWindowWnd to destroy afterwards.
  HWND hwnd = m_hWnd.exchange(nullptr);
  if (hwnd && IsWindow(hwnd)) {
    // The window must not reach a half-destroyed object.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    DestroyWindow(hwnd);
  }
}

void WindowImplBase::OnFinalMessage(HWND) {
  // Unregisters from the paint manager, which outlives the handle until the object itself goes.
  m_pm.RemoveNotifier(this);
  m_pm.RemoveMessageFilter(this);
}

void WindowImplBase::Notify(TNotifyUI& msg) {
  // Clicks go only to OnClick and never reach the pump.
  if (msg.sType == DUI_MSGTYPE_CLICK) {
    OnClick(msg);
    return;
  }
  NotifyPump(msg);
}

void WindowImplBase::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::wstring& name = msg.pSender->GetName();
  if (name == L"closebtn") Close(IDOK);
  else if (name == L"minbtn") SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  else if (name == L"maxbtn") SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  else if (name == L"restorebtn") SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
}

CControlUI* WindowImplBase::CreateControl(const std::wstring&) { return nullptr; }

LRESULT WindowImplBase::MessageHandler(UINT msg, WPARAM wparam, LPARAM, bool& handled) {
  if (msg == WM_KEYDOWN && (wparam == VK_ESCAPE || wparam == VK_RETURN)) {
    LRESULT r = ResponseDefaultKeyEvent(wparam);
    // Only a nonzero result marks the key handled, so Return, answered with FALSE, reaches the
    // controls.
    if (r) handled = true;
    return r;
  }
  return 0;
}

LRESULT WindowImplBase::ResponseDefaultKeyEvent(WPARAM key) {
  if (key == VK_ESCAPE) {
    Close(IDCANCEL);
    return TRUE;
  }
  return FALSE;
}

LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnSize(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnSysCommand(UINT, WPARAM wparam, LPARAM, BOOL& handled) {
  HWND hwnd = GetHWND();
  // The low four bits of a system command are masked off before matching.
  switch (wparam & 0xFFF0) {
    // WM_CLOSE is sent with code 0, so a modal loop ended this way returns 0.
    case SC_CLOSE: SendMessageW(hwnd, WM_CLOSE, 0, 0); break;
    case SC_MINIMIZE: ::ShowWindow(hwnd, SW_MINIMIZE); break;
    case SC_MAXIMIZE: {
      RECT area;
      SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
      // The place is saved only on the first maximise, so a second SC_MAXIMIZE keeps the place
      // from before the first.
      if (!maximized_) GetWindowRect(hwnd, &restore_rect_);
      maximized_ = true;
      ::ShowWindow(hwnd, SW_SHOWMAXIMIZED);
      // Sized to the work area rather than the whole screen.
      SetWindowPos(hwnd, nullptr, area.left, area.top, area.right - area.left,
                   area.bottom - area.top, SWP_NOZORDER);
      break;
    }
    case SC_RESTORE:
      // From the task bar a minimised window comes back as it was (maximised or not); a
      // maximised one goes back to where it was before.
      if (IsIconic(hwnd)) {
        ::ShowWindow(hwnd, SW_RESTORE);
      } else {
        ::ShowWindow(hwnd, SW_RESTORE);
        if (maximized_) {
          maximized_ = false;
          SetWindowPos(hwnd, nullptr, restore_rect_.left, restore_rect_.top,
                       restore_rect_.right - restore_rect_.left,
                       restore_rect_.bottom - restore_rect_.top, SWP_NOZORDER);
        }
      }
      break;
    // Other commands stay unhandled and go on to default processing in HandleMessage.
    default: handled = FALSE; return 0;
  }
  handled = TRUE;
  return 0;
}

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = TRUE;
  HWND hwnd = GetHWND();
  m_pm.Init(hwnd);
  CDialogBuilder builder;
  // `this` is the builder callback, so CreateControl can supply controls that the markup names.
  CControlUI* root = builder.Create(GetSkinFolder() + GetSkinXmlName(), nullptr, this, &m_pm);
  if (!root) return 0;  // an empty window; it never gets "windowinit"
  m_pm.AttachDialog(root);
  m_pm.AddNotifier(this);
  m_pm.AddMessageFilter(this);
  SIZE size = m_pm.GetInitSize();
  RECT rc;
  GetWindowRect(hwnd, &rc);
  // The skin size applies only when the window was created with zero width or height: Create at x
  // 0, y 70, cx 50, cy 0 becomes 300x200 in place (SWP_NOMOVE).
  if (size.cx > 0 && size.cy > 0 && (rc.right - rc.left == 0 || rc.bottom - rc.top == 0))
    SetWindowPos(hwnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  skin_built_ = true;
  Init();
  // Posted, not sent: "windowinit" is delivered only through the message loop, after Init has run.
  PostMessageW(hwnd, uilib::kMsgWindowInit, 0, 0);
  return 0;
}

LRESULT WindowImplBase::OnKeyDown(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnKillFocus(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnSetFocus(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnTimer(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  return 0;
}

LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  LRESULT r = 0;
  BOOL handled = TRUE;
  switch (msg) {
    case WM_CREATE: r = OnCreate(msg, wparam, lparam, handled); break;
    case WM_CLOSE: r = OnClose(msg, wparam, lparam, handled); break;
    case WM_DESTROY: r = OnDestroy(msg, wparam, lparam, handled); break;
    case WM_SIZE: r = OnSize(msg, wparam, lparam, handled); break;
    case WM_SYSCOMMAND: r = OnSysCommand(msg, wparam, lparam, handled); break;
    case WM_KEYDOWN: r = OnKeyDown(msg, wparam, lparam, handled); break;
    case WM_KILLFOCUS: r = OnKillFocus(msg, wparam, lparam, handled); break;
    case WM_SETFOCUS: r = OnSetFocus(msg, wparam, lparam, handled); break;
    case WM_TIMER: r = OnTimer(msg, wparam, lparam, handled); break;
    case uilib::kMsgWindowInit:
      // Without a root (a failed skin) no notification is sent and no listener is called.
      if (m_pm.GetRoot()) {
        m_pm.SetWindowInitSent();
        m_pm.SendNotify(m_pm.GetRoot(), DUI_MSGTYPE_WINDOWINIT);
        // The listener is called after the root's notification has been handled.
        if (auto* listener = g_window_init_listener.load()) listener();
      }
      return 0;
    default: handled = FALSE; break;
  }
  // Order: the On* handler for the message, then HandleCustomMessage, then the paint manager, then
  // DefWindowProcW.
  if (handled) return r;
  r = HandleCustomMessage(msg, wparam, lparam, handled);
  if (handled) return r;
  if (m_pm.MessageHandler(msg, wparam, lparam, r)) return r;
  return CWindowWnd::HandleMessage(msg, wparam, lparam);
}

void WindowImplBase::FadeInOut(DWORD, DWORD flags) {
  ::ShowWindow(GetHWND(), (flags & AW_HIDE) ? SW_HIDE : SW_SHOW);
}

bool WindowImplBase::CheckDlgButton(const std::wstring& name, bool check, bool notify) {
  // A control of another type gives null from dynamic_cast and so false, like a missing name.
  auto* option = dynamic_cast<COptionUI*>(m_pm.FindControl(name));
  if (!option) return false;
  option->Selected(check, notify);
  return true;
}

bool WindowImplBase::IsDlgButtonChecked(const std::wstring& name) {
  auto* option = dynamic_cast<COptionUI*>(m_pm.FindControl(name));
  return option && option->IsSelected();
}

std::wstring WindowImplBase::GetDlgItemTextW(const std::wstring& name) {
  CControlUI* c = m_pm.FindControl(name);
  return c ? c->GetText() : L"";
}

bool WindowImplBase::GetControlRect(const std::wstring& name, RECT* rc) {
  CControlUI* c = m_pm.FindControl(name);
  if (!c || !rc) return false;
  // Laying out first gives a current position even before the window has been painted or shown.
  m_pm.UpdateLayout();
  *rc = c->GetPos();
  return true;
}

bool WindowImplBase::SetControlRect(const std::wstring& name, const RECT& rc) {
  CControlUI* c = m_pm.FindControl(name);
  if (!c) return false;
  c->SetAbsolutePos(rc);
  // The forced layout puts the new absolute position into effect at once.
  m_pm.UpdateLayout(true);
  return true;
}

// ---- CWaitCursor, CSkinManager -----------------------------------------------------------

CWaitCursor::CWaitCursor() { ++g_wait_cursor; }
CWaitCursor::~CWaitCursor() { --g_wait_cursor; }
int CWaitCursor::Depth() { return g_wait_cursor.load(); }

CSkinManager* CSkinManager::GetSkinManager() {
  // A function-local static: one manager for the process, created on first call with
  // initialisation the language makes thread-safe.
  static CSkinManager manager;
  return &manager;
}
