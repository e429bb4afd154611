/*
 * Does one-time, process-wide set-up for layered shadow windows: under a mutex it looks up
 * UpdateLayeredWindow in user32, stores it with the instance handle, then registers a
 * redraw-on-resize window class that uses DefWindowProcW.
 */
#include "ui/wnd_shadow.h"

#include <mutex>

UpdateLayeredWindowFn CWndShadow::s_UpdateLayeredWindow = nullptr;
HINSTANCE CWndShadow::s_hInstance = nullptr;

namespace {
std::mutex g_mu;
constexpr int kColorWindow = 5;  // COLOR_WINDOW; a class brush is the colour index plus 1
}  // namespace

bool CWndShadow::Initialize(HINSTANCE instance) {
  // The lock stops two concurrent callers from both seeing a null pointer and both registering the
  // class.
  std::lock_guard<std::mutex> lock(g_mu);
  if (s_UpdateLayeredWindow) return false;
  auto proc = reinterpret_cast<UpdateLayeredWindowFn>(
      platform::User32ProcAddress("UpdateLayeredWindow"));
  if (!proc) return false;
  // The pointer is stored only after the lookup succeeds, so a failed lookup leaves the state
  // empty and a later call tries again.
  s_UpdateLayeredWindow = proc;
  s_hInstance = instance;
  WNDCLASSEXW wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &DefWindowProcW;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 0;
  wc.hInstance = instance;
  wc.hIcon = nullptr;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(kColorWindow + 1));
  wc.lpszMenuName = nullptr;
  wc.lpszClassName = L"CorvaneShadowWnd";
  wc.hIconSm = nullptr;
  RegisterClassExW(&wc);  // its result is not looked at
  return true;
}
