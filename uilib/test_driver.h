// The headless test driver: drives windows of the library the way a user would, through the
// window messages their controls answer (mouse clicks at a control's centre, characters, keys),
// reads their controls' state, and snapshots a window to a PNG file.
//
// Windows are driven on the thread that owns them. Modal dialogs block the test's thread in
// their loop, so steps meant for them are queued with RunWhenReady beforehand: a step runs
// inside whatever loop the thread runs, once its window exists and has had "windowinit". A
// dialog that nothing answers (no step, no worker, nothing queued for the guard's grace period)
// fails the running test and is cancelled (modal_guard.h).
#pragma once

#include <functional>
#include <string>

#include "uilib/paint_manager.h"

namespace uilib {

class UiDriver {
 public:
  explicit UiDriver(HWND window);
  // The newest live window of the calling thread with a built skin ("windowinit" sent), of
  // the given class (any class when empty); nullptr when none.
  static HWND FindWindowOfThread(const std::wstring& class_name = L"");

  HWND window() const { return hwnd_; }
  CPaintManagerUI* manager() const;
  CControlUI* Find(const std::wstring& name) const;

  // Clicks the centre of a shown control (scrolling a list to it first). False when the control
  // is missing, hidden, or covered by another control at that point.
  bool Click(const std::wstring& name);
  bool ClickControl(CControlUI* control);
  // Moves the pointer onto the centre of a shown control, enabled or not (otherwise as Click
  // checks it). The window the pointer was in before hears nothing: a WM_MOUSEMOVE to (-1, -1)
  // there is its leaving, as the live face sends it.
  bool Hover(const std::wstring& name);
  // Clicks the control (giving an edit the focus) and types the text.
  bool Type(const std::wstring& name, const std::wstring& text);
  // WM_KEYDOWN of a virtual key to the window (what a key press does before translation).
  void PressKey(WPARAM vk);
  // Closes the window from its frame (WM_CLOSE, as the title bar's close box sends).
  void CloseFromFrame();

  std::wstring Text(const std::wstring& name) const;
  bool Visible(const std::wstring& name) const;  // the control and its parents are shown
  bool Enabled(const std::wstring& name) const;
  bool Selected(const std::wstring& name) const;  // options and check boxes
  UINT_PTR Tag(const std::wstring& name) const;
  bool Exists(const std::wstring& name) const { return Find(name) != nullptr; }

  bool Snapshot(const std::string& png_path) const;

  // Dispatches every message already queued for the calling thread.
  static void Pump();
  // Dispatches one queued message; false when none is queued or it is WM_QUIT (left queued).
  static bool PumpOne();

 private:
  bool PointAt(CControlUI* control, POINT* pt, bool enabled_only = true) const;
  HWND hwnd_;
};

// Runs `step` inside the calling thread's message loop once a window of `class_name` (any
// when empty) has had "windowinit"; the step gets a driver for it. Steps run in the order they
// were queued, each when its window is ready, however long that takes; a step whose window never
// comes never runs.
void RunWhenReady(const std::wstring& class_name, std::function<void(UiDriver&)> step);

}  // namespace uilib
