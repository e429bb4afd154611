// A window's geometry, visibility, enabled state, foreground and focus; regions, monitors and
// the screen's metrics (see window.h for the contract).
#include "platform/windows/window.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "platform/machine/machine.h"
#include "platform/windows/window_backend.h"
#include "platform/windows/window_internal.h"
#include "platform/windows/window_registry.h"

using namespace platform::internal;

namespace {

// Caller holds Reg().mu. A WS_CHILD window's rect is taken relative to its parent, so the parents'
// origins are added up the chain. A child at 10,20 inside a window at 10,20 lands at 20,40. If the
// parent cannot be found, the child's own rect is returned as is.
RECT ScreenRectLocked(const Window& w) {
  RECT r = w.rect;
  if (w.style & WS_CHILD) {
    if (auto parent = FindLocked(w.parent)) {
      RECT pr = ScreenRectLocked(*parent);
      r.left += pr.left;
      r.right += pr.left;
      r.top += pr.top;
      r.bottom += pr.top;
    }
  }
  return r;
}

// An empty, non-numeric, out-of-range, zero or negative setting gives `fallback`. std::stoi reads
// a number at the start and ignores what follows.
int DisplayValue(const wchar_t* key, int fallback) {
  std::wstring v = platform::MachineIniValue(L"Display", key);
  if (v.empty()) return fallback;
  try {
    int n = std::stoi(v);
    return n > 0 ? n : fallback;
  } catch (...) {
    return fallback;
  }
}

}  // namespace

// ---- Geometry and state ------------------------------------------------------------------

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  // The lock is held while ScreenRectLocked walks up through the parents.
  std::lock_guard<std::mutex> lock(Reg().mu);
  auto w = FindLocked(hwnd);
  if (!w || !rect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = ScreenRectLocked(*w);
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  auto w = FindLocked(hwnd);
  if (!w || !rect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
  RECT r;
  // GetWindowRect takes the lock itself, so neither conversion may be called with Reg().mu held.
  // The client origin is the window's screen top-left.
  if (!point || !GetWindowRect(hwnd, &r)) return FALSE;
  point->x += r.left;
  point->y += r.top;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
  RECT r;
  if (!point || !GetWindowRect(hwnd, &r)) return FALSE;
  point->x -= r.left;
  point->y -= r.top;
  return TRUE;
}

// The insert-after handle is ignored. The rect changes under the lock, and the messages go out
// after it is released, so procedures may call back into these functions. SWP_NOMOVE with 900x600
// on a window at 10,20 gives 10,20 to 910,620, and only WM_SIZE is sent. Negative sizes are
// clamped to 0.
BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
  bool moved = false, sized = false;
  RECT now;
  {
    std::lock_guard<std::mutex> lock(Reg().mu);
    auto w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    RECT r = w->rect;
    LONG width = r.right - r.left, height = r.bottom - r.top;
    if (!(flags & SWP_NOMOVE)) {
      moved = r.left != x || r.top != y;
      r.left = x;
      r.top = y;
    }
    if (!(flags & SWP_NOSIZE)) {
      sized = width != cx || height != cy;
      width = std::max(0, cx);
      height = std::max(0, cy);
    }
    r.right = r.left + width;
    r.bottom = r.top + height;
    w->rect = r;
    now = r;
  }
  if (moved) SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(now.left, now.top));
  if (sized)
    SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED,
                 MAKELPARAM(now.right - now.left, now.bottom - now.top));
  // Sent on every call, even when nothing moved or changed size; lParam is 0 rather than a
  // WINDOWPOS.
  SendMessageW(hwnd, WM_WINDOWPOSCHANGED, 0, 0);
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOWNA);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// There is no frame to add, so the rect is left unchanged; only a null rect fails.
BOOL AdjustWindowRectEx(RECT* rect, DWORD, BOOL, DWORD) { return rect ? TRUE : FALSE; }

BOOL ShowWindow(HWND hwnd, int command) {
  // Remote handles go to the owner process before any local lock is taken.
  if (platform::IsRemoteWindow(hwnd)) return platform::RemoteShowWindow(hwnd, command);
  bool was_visible = false, visible = false;
  {
    std::lock_guard<std::mutex> lock(Reg().mu);
    auto w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    was_visible = (w->style & WS_VISIBLE) != 0;
    // Every command but SW_HIDE makes the window visible, SW_MINIMIZE included. A window that is
    // being destroyed is always hidden.
    visible = command != SW_HIDE;
    if (w->destroying) visible = false;
    if (command == SW_MINIMIZE || command == SW_SHOWMINIMIZED) w->iconic = true;
    if (command == SW_RESTORE || command == SW_SHOWNORMAL || command == SW_SHOWMAXIMIZED)
      w->iconic = false;
    if (visible) w->style |= WS_VISIBLE;
    else w->style &= ~WS_VISIBLE;
  }
  if (was_visible != visible) SendMessageW(hwnd, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
  // The return value is the visibility before the call. WM_SHOWWINDOW goes out only when
  // visibility actually changes.
  return was_visible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  // A window is visible only if it and each WS_CHILD parent above it carry WS_VISIBLE, up to the
  // first non-child. A chain that runs out at a missing parent gives FALSE.
  for (auto w = FindLocked(hwnd); w; w = FindLocked(w->parent)) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (!(w->style & WS_CHILD)) return TRUE;
  }
  return FALSE;
}

BOOL IsIconic(HWND hwnd) {
  if (platform::IsRemoteWindow(hwnd)) return platform::RemoteIsIconic(hwnd);
  // The window is looked up before the lock is taken; the iconic flag is read under it.
  auto w = Find(hwnd);
  std::lock_guard<std::mutex> lock(Reg().mu);
  return w && w->iconic ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  bool was_disabled = false;
  {
    std::lock_guard<std::mutex> lock(Reg().mu);
    auto w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    was_disabled = (w->style & WS_DISABLED) != 0;
    if (enable) w->style &= ~WS_DISABLED;
    else w->style |= WS_DISABLED;
  }
  // The state changes exactly when the old disabled flag equals `enable`. Disabling an enabled
  // window: false == FALSE, so WM_ENABLE is sent. As in Win32, the return value is the old
  // disabled state.
  if (was_disabled == static_cast<bool>(enable))
    SendMessageW(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return was_disabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  auto w = FindLocked(hwnd);
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL SetForegroundWindow(HWND hwnd) {
  if (platform::IsRemoteWindow(hwnd)) return platform::RemoteSetForegroundWindow(hwnd);
  std::lock_guard<std::mutex> lock(Reg().mu);
  if (!FindLocked(hwnd)) return FALSE;
  // One foreground handle is kept per process; no activation messages are sent.
  Reg().foreground = hwnd;
  return TRUE;
}

HWND GetForegroundWindow() {
  std::lock_guard<std::mutex> lock(Reg().mu);
  return Reg().foreground;
}

HWND SetFocus(HWND hwnd) {
  ThreadQueue& q = MyQueue();
  if (hwnd) {
    auto w = Find(hwnd);
    // Focus is kept per thread, and only a window of the calling thread can take it. A window of
    // another thread gets ERROR_ACCESS_DENIED; a handle that is not found gets
    // ERROR_INVALID_WINDOW_HANDLE.
    if (!w || w->thread_id != q.thread_id) {
      SetLastError(w ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
  }
  HWND old = q.focus;
  // Setting focus to the current focus window sends nothing. Otherwise the old window gets
  // WM_KILLFOCUS before the new one gets WM_SETFOCUS, both called directly rather than queued.
  if (old == hwnd) return old;
  q.focus = hwnd;
  if (old) CallProc(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd) CallProc(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() { return MyQueue().focus; }

int GetSystemMetrics(int index) {
  SIZE screen;
  platform::WindowBackend* backend = platform::CurrentWindowBackend();
  // The backend's screen size takes precedence, then the [Display] setting, then 1920x1080. Every
  // other index gives 0.
  if (backend && (index == SM_CXSCREEN || index == SM_CYSCREEN) && backend->ScreenSize(&screen))
    return index == SM_CXSCREEN ? screen.cx : screen.cy;
  if (index == SM_CXSCREEN) return DisplayValue(L"ScreenWidth", 1920);
  if (index == SM_CYSCREEN) return DisplayValue(L"ScreenHeight", 1080);
  return 0;
}

BOOL SystemParametersInfoW(UINT action, UINT, void* out, UINT) {
  if (action != SPI_GETWORKAREA || !out) return FALSE;
  auto* r = static_cast<RECT*>(out);
  *r = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), std::max(0, GetSystemMetrics(SM_CYSCREEN) - 40)};
  return TRUE;
}

// ---- Regions and monitors ---------------------------------------------------------------

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height) {
  // The caller owns the region until it is handed to SetWindowRgn.
  return new HRGN__{RECT{left, top, right, bottom}, SIZE{width, height}};
}

BOOL DeleteObject(HRGN region) {
  delete region;
  // Deleting null does nothing and returns FALSE.
  return region ? TRUE : FALSE;
}

int SetWindowRgn(HWND hwnd, HRGN region, BOOL) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  auto w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The window takes ownership and frees any earlier region. A region passed here must not also go
  // to DeleteObject.
  w->region.reset(region);
  return 1;
}

int GetWindowRgnBox(HWND hwnd, RECT* box) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  auto w = FindLocked(hwnd);
  if (!w || !w->region || !box) return RGN_ERROR;
  *box = w->region->box;
  // Any positive corner size counts as a rounded, complex region.
  return w->region->corner.cx > 0 || w->region->corner.cy > 0 ? COMPLEXREGION : SIMPLEREGION;
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  if (!IsWindow(hwnd) && flags == MONITOR_DEFAULTTONULL) return nullptr;
  // There is one monitor, with handle 1. Only a dead window combined with MONITOR_DEFAULTTONULL
  // gives nullptr.
  return reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(1));
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
  if (!monitor || !info) return FALSE;
  // Any non-null monitor handle gets the one screen; cbSize is not read.
  info->rcMonitor = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &info->rcWork, 0);
  info->dwFlags = 1;  // MONITORINFOF_PRIMARY
  return TRUE;
}
