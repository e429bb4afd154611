// The base of the dialogs that own themselves once shown (the about box, the settings dialog):
// their window's end deletes the object, so whoever created it never touches it after the
// modal loop. They take the library's own default keys (Escape closes) and route "click" to
// OnClick after the base window's "windowinit" handling.
#pragma once

#include <new>

#include "ui/my_base_window.h"

class CSelfOwnedDialog : public MyBaseWindow {
 public:
  // The library's final handling, then `delete this`.
  void OnFinalMessage(HWND hwnd) override {
    WindowImplBase::OnFinalMessage(hwnd);
    delete this;
  }
  LRESULT ResponseDefaultKeyEvent(WPARAM key) override {
    return WindowImplBase::ResponseDefaultKeyEvent(key);
  }
  void Notify(TNotifyUI& msg) override {
    MyBaseWindow::Notify(msg);
    if (msg.sType == DUI_MSGTYPE_CLICK) OnClick(msg);
  }
};

// Creates a `Dialog` over `parent` by the dialog convention (the right-to-left rule followed),
// centres it and runs it modally; the dialog deletes itself when its window goes.
template <class Dialog>
void ShowSelfOwnedDialog(HWND parent) {
  auto* dlg = new (std::nothrow) Dialog;
  if (!dlg) return;
  if (!dlg->Create(parent, L"", kDialogStyle, DialogExStyle(true), 0, 0, 0, 0)) {
    delete dlg;  // no window, so no final message
    return;
  }
  dlg->CenterWindow();
  dlg->ShowModal();
}
