// Windows, window classes, per-thread message queues, timers and the waits that keep a thread
// answering the messages sent to it.
//
// This is the window system the UI library and the engine stand on. It has no display: a
// window is a handle with a class, a window procedure, a thread, a rectangle, a style and a few
// states. The UI library paints windows itself (headless into images, live through its own
// backend) and feeds input into them as messages.
//
// Threads: a window belongs to the thread that created it; only that thread runs its window
// procedure and only that thread may destroy it. Every thread that calls into this layer gets a
// message queue on first use. SendMessageW to a window of another thread queues the call and
// blocks until the owner thread serves it — which it does inside GetMessageW, PeekMessageW,
// WaitMessage, the MsgWait* functions and while it is itself blocked in SendMessageW (so two
// threads sending to each other never deadlock). A thread that ends takes its windows with it:
// they die without further messages and pending calls to them return 0.
//
// Windows have no frame here (skinned windows draw their own): the client area is the whole
// window, and AdjustWindowRectEx leaves a rectangle as it is.
//
// Timers are driven by the injectable clock (platform/kernel/clock.h), so a test with a FakeClock
// fires them by advancing time. Timeouts of the waits are real milliseconds, like
// ThreadHandle::Wait.
//
// All state here is process-wide by nature (window handles, classes, queues); handles are never
// reused within a process, so a stale handle is simply dead.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/thread.h"
#include "platform/kernel/win_types.h"

struct HWND__;
using HWND = HWND__*;
using HINSTANCE = HANDLE;
using HICON = HANDLE;
using HCURSOR = HANDLE;
using HBRUSH = HANDLE;
using HMENU = HANDLE;
using ATOM = WORD;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

struct POINT {
  LONG x = 0, y = 0;
};
struct SIZE {
  LONG cx = 0, cy = 0;
};
struct RECT {
  LONG left = 0, top = 0, right = 0, bottom = 0;
};

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;
  POINT pt;
};

struct WNDCLASSEXW {
  UINT cbSize = sizeof(WNDCLASSEXW);
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  HINSTANCE hInstance = nullptr;
  HICON hIcon = nullptr;
  HCURSOR hCursor = nullptr;
  HBRUSH hbrBackground = nullptr;
  const wchar_t* lpszMenuName = nullptr;
  const wchar_t* lpszClassName = nullptr;
  HICON hIconSm = nullptr;
};

struct CREATESTRUCTW {
  void* lpCreateParams = nullptr;
  HINSTANCE hInstance = nullptr;
  HMENU hMenu = nullptr;
  HWND hwndParent = nullptr;
  int cy = 0, cx = 0, y = 0, x = 0;
  LONG style = 0;
  const wchar_t* lpszName = nullptr;
  const wchar_t* lpszClass = nullptr;
  DWORD dwExStyle = 0;
};

// Message numbers (the Windows ones).
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCCALCSIZE = 0x0083;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_NCPAINT = 0x0085;
constexpr UINT WM_NCACTIVATE = 0x0086;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_DROPFILES = 0x0233;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr UINT WM_DPICHANGED = 0x02E0;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// WM_SYSCOMMAND codes.
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_RESTORE = 0xF120;

// Virtual-key codes.
constexpr WPARAM VK_BACK = 0x08;
constexpr WPARAM VK_TAB = 0x09;
constexpr WPARAM VK_RETURN = 0x0D;
constexpr WPARAM VK_SHIFT = 0x10;
constexpr WPARAM VK_CONTROL = 0x11;
constexpr WPARAM VK_ESCAPE = 0x1B;
constexpr WPARAM VK_SPACE = 0x20;
constexpr WPARAM VK_END = 0x23;
constexpr WPARAM VK_HOME = 0x24;
constexpr WPARAM VK_LEFT = 0x25;
constexpr WPARAM VK_UP = 0x26;
constexpr WPARAM VK_RIGHT = 0x27;
constexpr WPARAM VK_DOWN = 0x28;
constexpr WPARAM VK_DELETE = 0x2E;
constexpr WPARAM VK_F1 = 0x70;

// Window styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_ACCEPTFILES = 0x00000010;
constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_RTLREADING = 0x00002000;
constexpr DWORD WS_EX_LAYERED = 0x00080000;
constexpr DWORD WS_EX_LAYOUTRTL = 0x00400000;
constexpr DWORD WS_EX_NOACTIVATE = 0x08000000;

// Class styles.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;
constexpr UINT CS_SAVEBITS = 0x0800;
constexpr UINT CS_DROPSHADOW = 0x00020000;

constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// GetWindowLongPtrW / SetWindowLongPtrW indexes.
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;

// SetWindowPos flags.
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;

// WM_SIZE kinds.
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;

// PeekMessageW flags.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// GetWindow relations.
constexpr UINT GW_OWNER = 4;

// GetSystemMetrics indexes; SystemParametersInfoW action.
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr UINT SPI_GETWORKAREA = 0x0030;

// Errors of this layer.
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
constexpr DWORD ERROR_WINDOW_OF_OTHER_THREAD = 1408;

inline WORD LOWORD(DWORD_PTR v) { return static_cast<WORD>(v & 0xFFFF); }
inline WORD HIWORD(DWORD_PTR v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
inline LPARAM MAKELPARAM(int lo, int hi) {
  return static_cast<LPARAM>(static_cast<DWORD>((static_cast<DWORD>(lo) & 0xFFFF) |
                                                ((static_cast<DWORD>(hi) & 0xFFFF) << 16)));
}
inline int GET_X_LPARAM(LPARAM lp) { return static_cast<short>(LOWORD(static_cast<DWORD_PTR>(lp))); }
inline int GET_Y_LPARAM(LPARAM lp) { return static_cast<short>(HIWORD(static_cast<DWORD_PTR>(lp))); }
inline int MulDiv(int number, int numerator, int denominator) {
  // Windows rounds half away from zero and gives -1 for a zero denominator.
  if (denominator == 0) return -1;
  long long product = static_cast<long long>(number) * numerator;
  long long half = (denominator < 0 ? -denominator : denominator) / 2;
  bool negative = (product < 0) != (denominator < 0);
  long long magnitude = (product < 0 ? -product : product) + half;
  long long result = magnitude / (denominator < 0 ? -denominator : denominator);
  return static_cast<int>(negative ? -result : result);
}

// Dialog results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Message-box type bits.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;

// ---- Window classes ----------------------------------------------------------------------

// Registers a class, process-wide; class names compare without regard to case. Returns a
// non-zero atom, or 0 with ERROR_CLASS_ALREADY_EXISTS when the name is taken and
// ERROR_INVALID_PARAMETER without a name or window procedure.
ATOM RegisterClassExW(const WNDCLASSEXW* wc);
// Removes a class. FALSE with ERROR_CLASS_DOES_NOT_EXIST when unknown.
BOOL UnregisterClassW(const wchar_t* class_name, HINSTANCE instance);
// Fills *wc (class name pointer excepted) for a registered class; FALSE with
// ERROR_CLASS_DOES_NOT_EXIST otherwise.
BOOL GetClassInfoExW(HINSTANCE instance, const wchar_t* class_name, WNDCLASSEXW* wc);

// ---- Windows -----------------------------------------------------------------------------

// Creates a window of a registered class on the calling thread. Sends WM_NCCREATE and WM_CREATE
// (lParam a CREATESTRUCTW whose lpCreateParams is `param`); a FALSE from WM_NCCREATE or -1
// from WM_CREATE destroys the window again and returns nullptr. A parent without WS_CHILD in
// `style` is the owner. CW_USEDEFAULT for a position or size gives 0. WS_VISIBLE shows it.
// nullptr with ERROR_CANNOT_FIND_WND_CLASS for an unknown class.
HWND CreateWindowExW(DWORD ex_style, const wchar_t* class_name, const wchar_t* window_name,
                     DWORD style, int x, int y, int width, int height, HWND parent, HMENU menu,
                     HINSTANCE instance, void* param);
// Destroys a window of the calling thread: its owned windows first, then WM_DESTROY, its
// children, WM_NCDESTROY; its timers stop, the messages posted to it are dropped and the calls
// other threads still wait on for it return 0. FALSE with ERROR_INVALID_WINDOW_HANDLE for a
// dead handle and ERROR_ACCESS_DENIED for another thread's window. Calling it again while the
// window is being destroyed does nothing and returns TRUE.
BOOL DestroyWindow(HWND hwnd);
// TRUE while the handle names a window (also during its WM_DESTROY and WM_NCDESTROY).
BOOL IsWindow(HWND hwnd);
// The owner thread's id (Windows thread ids), 0 for a dead handle. *process_id gets 1.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_id);
// The first live top-level window (most recently created first) whose class matches
// `class_name` (any case) and whose title equals `window_name`; either may be null to match
// any. nullptr when none.
HWND FindWindowW(const wchar_t* class_name, const wchar_t* window_name);
// The live windows of a thread, oldest first (the test driver enumerates with it).
std::vector<HWND> ThreadWindows(DWORD thread_id);
// The class name of a window; empty for a dead handle.
std::wstring GetClassNameString(HWND hwnd);

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
// Returns the previous value; 0 with ERROR_INVALID_WINDOW_HANDLE for a dead handle. Setting
// GWLP_WNDPROC subclasses the window (CallWindowProcW reaches the previous procedure).
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
inline LONG GetWindowLongW(HWND hwnd, int index) {
  return static_cast<LONG>(GetWindowLongPtrW(hwnd, index));
}
inline LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtrW(hwnd, index, value));
}
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// The default procedure: WM_CLOSE destroys the window, WM_SYSCOMMAND SC_CLOSE sends WM_CLOSE,
// WM_NCCREATE gives TRUE, WM_SETTEXT / WM_GETTEXT / WM_GETTEXTLENGTH keep the title; 0 else.
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

HWND GetParent(HWND hwnd);  // the parent of a child window, else the owner
HWND GetWindow(HWND hwnd, UINT relation);  // GW_OWNER: the owner of a top-level window

// Sets the title through WM_SETTEXT (so the window sees it); GetWindowTextW reads it directly
// from any thread.
BOOL SetWindowTextW(HWND hwnd, const wchar_t* text);
int GetWindowTextW(HWND hwnd, wchar_t* buffer, int size);
std::wstring GetWindowTextString(HWND hwnd);

// ---- Geometry, visibility and state ------------------------------------------------------

BOOL GetWindowRect(HWND hwnd, RECT* rect);  // screen coordinates
BOOL GetClientRect(HWND hwnd, RECT* rect);  // 0,0 to width,height
// Client and screen coordinates (the client area starts at the window's top-left corner).
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL ScreenToClient(HWND hwnd, POINT* point);
// Moves and sizes a window; sends WM_MOVE and WM_SIZE (SIZE_RESTORED, width and height) when
// they change, and WM_WINDOWPOSCHANGED. SWP_SHOWWINDOW / SWP_HIDEWINDOW show and hide.
BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
// Frameless windows: the rectangle stays as it is; TRUE.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD ex_style);
// Returns whether the window was visible before. Sends WM_SHOWWINDOW when visibility changes;
// SW_MINIMIZE and SW_SHOWMINIMIZED make it iconic, SW_RESTORE and SW_SHOWNORMAL undo that.
BOOL ShowWindow(HWND hwnd, int command);
BOOL IsWindowVisible(HWND hwnd);  // the window and every parent visible
BOOL IsIconic(HWND hwnd);
// Enables or disables input to a window (sends WM_ENABLE when it changes). Returns nonzero
// when the window was disabled before the call.
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
// Per-thread keyboard focus: sends WM_KILLFOCUS to the old and WM_SETFOCUS to the new window.
// Returns the previous focus window.
HWND SetFocus(HWND hwnd);
HWND GetFocus();
// The screen (machine.ini [Display] ScreenWidth [1920], ScreenHeight [1080]).
int GetSystemMetrics(int index);
// SPI_GETWORKAREA: the screen less a 40-pixel task bar at the bottom.
BOOL SystemParametersInfoW(UINT action, UINT param, void* out, UINT win_ini);

// ---- Messages ----------------------------------------------------------------------------

// Queues a message for the window's thread (FIFO). hwnd nullptr posts to the calling thread.
// FALSE with ERROR_INVALID_WINDOW_HANDLE for a dead window (the caller still owns whatever the
// message would have carried).
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// Queues a window-less message for a thread; FALSE with ERROR_INVALID_THREAD_ID when that
// thread has no message queue (it has never called into this layer, or has ended).
BOOL PostThreadMessageW(DWORD thread_id, UINT msg, WPARAM wparam, LPARAM lparam);
// Calls the window procedure and returns its result. On the owner thread the call is direct;
// from another thread it waits until the owner serves it (see the top of this file). 0 with
// ERROR_INVALID_WINDOW_HANDLE for a dead window; 0 when the window dies or its thread ends
// before the call is served (the waiting sender is released at once, whether or not the owner
// thread reads its queue again).
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// Asks the calling thread's message loop to end: GetMessageW returns 0 (WM_QUIT, wParam
// `exit_code`) once the posted messages before it are taken.
void PostQuitMessage(int exit_code);
// Takes the next message of the calling thread, serving sent messages while it waits. Order:
// sent messages (served, never returned), posted messages (FIFO), WM_QUIT, due timers.
// When a served call destroyed a window, an empty WM_NULL message (no window) is returned so
// that a loop running until its window goes can see it. Returns 0 for WM_QUIT, else nonzero. `hwnd` / `min`..`max` filter the posted messages
// (nullptr and 0, 0 for all; a window filter takes that window's messages only).
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT min_filter, UINT max_filter);
// Like GetMessageW without waiting: FALSE when nothing is there. PM_NOREMOVE leaves it queued.
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT min_filter, UINT max_filter, UINT remove);
// Turns WM_KEYDOWN of a character key into a posted WM_CHAR (letters lower case, digits,
// space, Return as '\r', Backspace, Tab, Escape). TRUE when it posted one.
BOOL TranslateMessage(const MSG* msg);
// Runs the window procedure for a taken message (or the TIMERPROC of a WM_TIMER that has
// one). 0 for a dead window or one of another thread.
LRESULT DispatchMessageW(const MSG* msg);
// Waits until the calling thread's queue has a message (serving sent ones meanwhile).
BOOL WaitMessage();

// ---- Timers ------------------------------------------------------------------------------

// Starts or restarts a timer of a window of the calling thread (or, with hwnd nullptr, of the
// thread: the id is then made up and returned). WM_TIMER (wParam the id, lParam `proc`) comes
// when the queue is otherwise empty and `elapse_ms` of the injectable clock have passed since
// the timer was set or last fired; timer messages never pile up. Returns the id, 0 on failure
// (dead window, window of another thread).
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// ---- Regions, monitors, the system message box ---------------------------------------

struct HRGN__;
using HRGN = HRGN__*;
struct HMONITOR__;
using HMONITOR = HMONITOR__*;

// A rectangle with rounded corners (corner ellipse width and height). Free with DeleteObject
// unless a window took it.
HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height);
BOOL DeleteObject(HRGN region);
// The window takes the region (nullptr removes it). Nonzero on success.
int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw);
constexpr int RGN_ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;
// The bounding box of the window's region: COMPLEXREGION for a rounded one, SIMPLEREGION for a
// plain rectangle, RGN_ERROR when the window has none.
int GetWindowRgnBox(HWND hwnd, RECT* box);

constexpr DWORD MONITOR_DEFAULTTONULL = 0;
constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
struct MONITORINFO {
  DWORD cbSize = sizeof(MONITORINFO);
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags = 0;
};
// The machine has one monitor, the primary one: every window is on it.
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);

// The system's own message box (used where the program's skin cannot be shown). There is no
// desktop: the box is recorded (SystemMessageBoxes) and answers IDOK, or IDYES for the yes/no
// kinds.
int MessageBoxW(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);

// ---- Waits that serve sent messages ------------------------------------------------------

namespace platform {

// Waits up to `ms` real milliseconds (INFINITE for no limit) until `done()` is true, serving
// the messages sent to the calling thread meanwhile (posted messages stay queued). Returns
// WAIT_OBJECT_0 when done, WAIT_TIMEOUT otherwise. `done` is polled, and tried at once after
// every served message.
DWORD MsgWaitUntil(const std::function<bool()>& done, DWORD ms);
// Waits for a worker thread to finish while serving sent messages (ThreadHandle::Wait
// semantics: WAIT_OBJECT_0 when finished and joined, WAIT_TIMEOUT, WAIT_FAILED without a
// thread).
DWORD MsgWaitForThread(ThreadHandle& thread, DWORD ms);
// Waits for a flag to become true while serving sent messages.
DWORD MsgWaitForFlag(const std::atomic<bool>& flag, DWORD ms);

// How many calls sent to the calling thread wait to be served, without serving them (tests
// use it to act while a sender is known to be waiting).
int PendingSentMessages();

struct SystemMessageBox {
  HWND owner = nullptr;
  std::wstring text, caption;
  UINT type = 0;
};
// Every MessageBoxW of this process, in order.
std::vector<SystemMessageBox> SystemMessageBoxes();

// The look-up of window functions that Windows programs find by name at run time
// (UpdateLayeredWindow, ChangeWindowMessageFilter). nullptr for names this machine lacks; the
// hook "MissingExport:<name>" (as for the other system modules) removes one.
using ProcAddress = void (*)();
ProcAddress User32ProcAddress(const char* name);

}  // namespace platform

// The run-time looked-up functions, in their Windows shapes. Layered windows are not composed
// here; the call only checks the handle.
struct BLENDFUNCTION {
  BYTE BlendOp = 0, BlendFlags = 0, SourceConstantAlpha = 255, AlphaFormat = 0;
};
using UpdateLayeredWindowFn = BOOL (*)(HWND, HANDLE, POINT*, SIZE*, HANDLE, POINT*, DWORD,
                                       BLENDFUNCTION*, DWORD);
using ChangeWindowMessageFilterFn = BOOL (*)(UINT, DWORD);

// Stock cursor of the arrow (the only one used); a non-null token.
inline const wchar_t* const IDC_ARROW = reinterpret_cast<const wchar_t*>(32512);
HCURSOR LoadCursorW(HINSTANCE instance, const wchar_t* name);
