// The hook a display backend (the UI library's live face) hangs into the window system.
//
// Without a backend the window system has no display at all (see window.h). A backend that
// installs itself here is told about the few moments it cannot learn by looking at the windows
// on its own, and takes over the waits of its thread, so the display's events and the thread's
// message queue are served by one loop: while the thread waits for messages, the backend
// serves the display (paints, feeds input back as posted messages); while the display is
// quiet, posted and sent messages still arrive within a few milliseconds.
//
// Process-wide: at most one backend; it must outlive every window and every wait that may call
// it (the live face installs itself once and never goes).
#pragma once

#include <string>

#include "platform/windows/window.h"

namespace platform {

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  // Whether the calling thread is the display's thread (its waits go through WaitForEvents).
  virtual bool ServesCurrentThread() = 0;
  // Brings the display up to date with the thread's windows (new, moved, shown, hidden,
  // changed), serves the display's pending events and waits at most `ms` milliseconds for more.
  // Called with no lock of the window system held; it may run window procedures.
  virtual void WaitForEvents(DWORD ms) = 0;
  // A window of the display's thread has just been destroyed (after WM_NCDESTROY): the display
  // takes it away at once rather than at the next wait.
  virtual void WindowDestroyed(HWND hwnd) = 0;
  // TranslateMessage of a key message: 1 when the backend posted the character, 0 when there
  // is none to post (the display posts its keys' characters itself); -1 for a message the
  // display did not post (the default translation runs).
  virtual int TranslateKey(const MSG& msg) = 0;
  // The real screen's size in pixels; false to keep the machine's configured one.
  virtual bool ScreenSize(SIZE* size) = 0;
  // Hands an http or https address to the desktop's browser; false when it cannot (the caller
  // then does what it does without a display).
  virtual bool OpenUrl(const std::wstring& address) = 0;
};

// Installs the backend (nullptr removes it).
void SetWindowBackend(WindowBackend* backend);
// The installed backend, or nullptr.
WindowBackend* CurrentWindowBackend();

}  // namespace platform
