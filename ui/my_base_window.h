// The common base of the program's skinned windows: the dialog class name and class style, the
// "windowinit" hook, an immediate close, Escape taken without closing, and a DPI-aware client
// resize.
//
// Dialog convention of every creator: `new` the dialog, Create(parent, L"", kDialogStyle,
// ex_style, 0, 0, 0, 0) with ex_style WS_EX_RTLREADING for right-to-left languages where the
// dialog takes it (DialogExStyle), CenterWindow, ShowModal, read the result field, delete
// (unless the dialog deletes itself in OnFinalMessage).
#pragma once

#include <string>

#include "uilib/window_impl.h"

// WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU.
constexpr DWORD kDialogStyle = 0x96C80000;

// The extended style of a dialog: WS_EX_RTLREADING when it follows the right-to-left rule and
// the language is right-to-left, else 0.
DWORD DialogExStyle(bool follows_rtl_rule);

class MyBaseWindow : public WindowImplBase {
 public:
  // The shadow follows EnableShadow of the configuration (nonzero: on).
  MyBaseWindow();
  ~MyBaseWindow() override;

  std::wstring GetWndClassName() const override { return L"QuenlixDlg"; }
  // CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_SAVEBITS.
  UINT GetClassStyle() const override { return 0x80B; }
  // The library's final handling only; the object is not deleted.
  void OnFinalMessage(HWND hwnd) override;
  // Destroys the window at once; handled, result 0.
  LRESULT OnClose(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;
  std::wstring GetSkinFolder() override { return WindowImplBase::GetSkinFolder(); }
  std::wstring GetSkinXmlName() override = 0;
  // Escape (27) gives 1 (taken, the window stays); every other key, Return included, 0.
  LRESULT ResponseDefaultKeyEvent(WPARAM key) override;
  // Called with the "windowinit" notification; empty here.
  virtual void OnWindowInit(TNotifyUI& msg);
  // Runs OnWindowInit on "windowinit"; nothing else, no other routing.
  void Notify(TNotifyUI& msg) override;

  // Sets the client area to width x height at 96 DPI scaled to the window's DPI (-1 keeps a
  // side), with SetWindowPos `flags`, then centres the window.
  void ResizeClientDpi(int width, int height, UINT flags);
};
