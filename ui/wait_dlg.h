// The wait dialog: a small modal window that keeps the user waiting while work runs elsewhere.
// It runs a caller's wait operation (IWaitHandler) on a thread of its own and closes as soon as
// that returns. It derives from the library's window base directly and deletes itself when its
// window goes.
//
// The wait thread keeps only the window's handle: it posts WM_CLOSE to that handle (which fails
// harmlessly for a window already gone) and never touches the dialog object, which may have been
// deleted by then (closed from its frame).
#pragma once

#include <memory>
#include <string>

#include "platform/kernel/thread.h"
#include "uilib/window_impl.h"

// A wait that blocks until the awaited work has ended. May be called on any thread.
class IWaitHandler {
 public:
  virtual ~IWaitHandler() = default;
  virtual void Wait(void* context) = 0;
};

class CWaitDlg : public WindowImplBase {
 public:
  CWaitDlg(IWaitHandler* handler, void* context);
  ~CWaitDlg() override;

  // "QuenlixDlg", the class of all the program's dialogs, so the main window counts it as an
  // open dialog.
  std::wstring GetWndClassName() const override { return L"QuenlixDlg"; }
  UINT GetClassStyle() const override { return 0x80B; }
  // The library's final handling, then the object deletes itself.
  void OnFinalMessage(HWND hwnd) override;
  // Lets the wait thread go (it runs to its end on its own).
  LRESULT OnDestroy(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;
  LRESULT HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;
  // Named without ".xml"; the skin lookup adds it.
  std::wstring GetSkinXmlName() override { return L"dlg_wait"; }
  // Escape (27) is taken (the window stays); other keys are not.
  LRESULT ResponseDefaultKeyEvent(WPARAM key) override;
  // "windowinit": shifts the window by the offsets and starts the wait thread.
  void Notify(TNotifyUI& msg) override;

  // The body of the wait thread: the handler's Wait (when there is a handler), then WM_CLOSE
  // (code 1) posted to `window`.
  static void WaitThreadProc(IWaitHandler* handler, void* context, HWND window);

  int offsetX = 0;  // shift from the centred position, in pixels after DPI scaling
  int offsetY = 0;

 private:
  IWaitHandler* handler = nullptr;
  platform::ThreadHandle waitThread;
  void* context = nullptr;
};

// Shows the wait dialog over `parent`, shifted by (x, y) pixels at 96 DPI from the centred
// position, and returns when it has closed (after the handler's Wait has returned, or when the
// window was closed from its frame).
void ShowWaitDialog(HWND parent, IWaitHandler* handler, void* context, int x_offset, int y_offset);

