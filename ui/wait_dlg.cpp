/*
 * Implements the self-deleting wait dialog. ShowWaitDialog allocates it, sets its DPI-scaled
 * offsets, then creates, centres and shows it modally. On window-init, Notify shifts the window
 * and starts a thread that runs the handler's Wait and then posts WM_CLOSE to the handle.
 * OnDestroy closes the thread handle, and OnFinalMessage deletes the object.
 */
#include "ui/wait_dlg.h"

#include <new>

#include "ui/my_base_window.h"

CWaitDlg::CWaitDlg(IWaitHandler* wait_handler, void* wait_context)
    : handler(wait_handler), context(wait_context) {}

CWaitDlg::~CWaitDlg() = default;

void CWaitDlg::OnFinalMessage(HWND hwnd) {
  WindowImplBase::OnFinalMessage(hwnd);
  // Nothing may touch members after this point, because the object came from new in
  // ShowWaitDialog.
  delete this;
}

LRESULT CWaitDlg::OnDestroy(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  if (waitThread.Valid()) waitThread.Close();
  return WindowImplBase::OnDestroy(msg, wparam, lparam, handled);
}

LRESULT CWaitDlg::HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  return WindowImplBase::HandleCustomMessage(msg, wparam, lparam, handled);
}

LRESULT CWaitDlg::ResponseDefaultKeyEvent(WPARAM key) { return key == VK_ESCAPE ? 1 : 0; }

void CWaitDlg::Notify(TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_WINDOWINIT) return;
  HWND hwnd = GetHWND();
  RECT rc;
  // If GetWindowRect fails, the window stays centred and the wait thread still starts.
  if (GetWindowRect(hwnd, &rc))
    SetWindowPos(hwnd, nullptr, rc.left + offsetX, rc.top + offsetY, 0, 0,
                 SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOSIZE);
  // The thread gets the handle, never the dialog: the dialog may be gone when the wait ends.
  waitThread = platform::ThreadHandle([h = handler, c = context, hwnd] { WaitThreadProc(h, c, hwnd); });
}

void CWaitDlg::WaitThreadProc(IWaitHandler* wait_handler, void* wait_context, HWND window) {
  if (wait_handler) wait_handler->Wait(wait_context);
  PostMessageW(window, WM_CLOSE, 1, 0);
}

void ShowWaitDialog(HWND parent, IWaitHandler* handler, void* context, int x_offset, int y_offset) {
  auto* dlg = new (std::nothrow) CWaitDlg(handler, context);
  if (!dlg) return;
  // Without a DPI object the offsets stay unscaled; at 192 DPI the tests expect 130 to become 260.
  if (CDPI* dpi = dlg->m_pm.GetDPIObj()) {
    dlg->offsetX = dpi->Scale(x_offset);
    dlg->offsetY = dpi->Scale(y_offset);
  } else {
    dlg->offsetX = x_offset;
    dlg->offsetY = y_offset;
  }
  if (!dlg->Create(parent, L"", kDialogStyle, 0, 0, 0, 0, 0)) {
    delete dlg;  // no window: nothing will delete it
    return;
  }
  dlg->CenterWindow();
  dlg->ShowModal();  // the dialog deletes itself when its window goes
}

