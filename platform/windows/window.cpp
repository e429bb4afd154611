// Windows: creation and destruction, look-up, attributes and text (see window.h for the
// contract, window_internal.h for the locking); the system message box and user32's optional
// exports.
#include "platform/windows/window.h"

#include <algorithm>
#include <cwctype>
#include <memory>
#include <mutex>

#include "platform/machine/machine.h"
#include "platform/windows/window_backend.h"
#include "platform/windows/window_internal.h"
#include "platform/windows/window_registry.h"

using namespace platform::internal;

namespace {

// Registry key of a handle: its integer value, which is the counter value the registry issued for
// it.
std::uintptr_t Key(HWND hwnd) { return reinterpret_cast<std::uintptr_t>(hwnd); }

// Layered windows are not composed; the entry only reports whether the handle names a live window.
BOOL UpdateLayeredWindowEntry(HWND hwnd, HANDLE, POINT*, SIZE*, HANDLE, POINT*, DWORD,
                              BLENDFUNCTION*, DWORD) {
  return IsWindow(hwnd);
}

BOOL ChangeWindowMessageFilterEntry(UINT, DWORD) { return TRUE; }

// Copies at most size - 1 characters and always terminates them, returning the count without the
// terminator. For example, "Hello" with size 4 writes "Hel" and returns 3. A null buffer or a size
// of 0 or less writes nothing and returns 0.
int CopyOut(const std::wstring& s, wchar_t* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  int n = std::min<int>(static_cast<int>(s.size()), size - 1);
  std::copy(s.begin(), s.begin() + n, buffer);
  buffer[n] = 0;
  return n;
}

// Guards the recorded message boxes, both in MessageBoxW and in platform::SystemMessageBoxes.
std::mutex g_boxes_mu;

// Allocated once and never freed, so the record outlives static destruction at process exit.
std::vector<platform::SystemMessageBox>& Boxes() {
  static auto* boxes = new std::vector<platform::SystemMessageBox>;
  return *boxes;
}

}  // namespace

namespace platform::internal {

// Leaked on purpose like Boxes(), so threads still running at exit can keep using the registry.
Registry& Reg() {
  static Registry* registry = new Registry;
  return *registry;
}

// Folds each character with towlower under the current C locale; class names are stored and looked
// up through it.
std::wstring Lower(std::wstring_view s) {
  std::wstring out(s);
  for (auto& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

// The caller must hold Reg().mu. Returning the shared_ptr keeps the Window alive even if it is
// erased from the map while the caller still uses it.
std::shared_ptr<Window> FindLocked(HWND hwnd) {
  auto& reg = Reg();
  auto it = reg.windows.find(Key(hwnd));
  return it == reg.windows.end() ? nullptr : it->second;
}

// The lock is released on return, so the window may already be destroyed by the time the caller
// reads it.
std::shared_ptr<Window> Find(HWND hwnd) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  return FindLocked(hwnd);
}

}  // namespace platform::internal

// ---- Windows -----------------------------------------------------------------------------

HWND CreateWindowExW(DWORD ex_style, const wchar_t* class_name, const wchar_t* window_name,
                     DWORD style, int x, int y, int width, int height, HWND parent, HMENU menu,
                     HINSTANCE instance, void* param) {
  auto queue = MyQueuePtr();
  auto w = std::make_shared<Window>();
  {
    auto& reg = Reg();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto cls = class_name ? reg.classes.find(Lower(class_name)) : reg.classes.end();
    if (cls == reg.classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    if (parent && !FindLocked(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    w->thread_id = queue->thread_id;
    w->queue = queue;
    w->class_name = cls->second.name;
    w->proc = cls->second.proc;
    w->instance = instance;
    w->text = window_name ? window_name : L"";
    // WS_VISIBLE is held back so the window stays hidden through the create messages. ShowWindow
    // at the end applies it, which sends WM_SHOWWINDOW.
    w->style = style & ~WS_VISIBLE;
    w->ex_style = ex_style;
    // CW_USEDEFAULT becomes 0, and a negative size is clamped to 0. For example, x = 10 with width
    // -5 gives left = right = 10.
    auto fix = [](int v) { return v == CW_USEDEFAULT ? 0 : v; };
    w->rect.left = fix(x);
    w->rect.top = fix(y);
    w->rect.right = w->rect.left + std::max(0, fix(width));
    w->rect.bottom = w->rect.top + std::max(0, fix(height));
    // For a child, `menu` carries the control id. For any other window, `parent` becomes the owner
    // and no parent is set.
    if (style & WS_CHILD) {
      w->parent = parent;
      w->id = reinterpret_cast<LONG_PTR>(menu);
    } else {
      w->owner = parent;
    }
    // Handles only grow, in steps of 2, so a destroyed handle is never issued again.
    reg.next_handle += 2;
    w->hwnd = reinterpret_cast<HWND>(reg.next_handle);
    // The window is registered before any message is sent, so its procedure can already use
    // IsWindow, GetWindowLongPtrW and DestroyWindow on it during WM_NCCREATE.
    reg.windows[reg.next_handle] = w;
  }
  HWND hwnd = w->hwnd;
  // Filled from the clamped rectangle, so the procedure never sees CW_USEDEFAULT or a negative
  // size.
  CREATESTRUCTW cs;
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parent;
  cs.x = static_cast<int>(w->rect.left);
  cs.y = static_cast<int>(w->rect.top);
  cs.cx = static_cast<int>(w->rect.right - w->rect.left);
  cs.cy = static_cast<int>(w->rect.bottom - w->rect.top);
  cs.style = static_cast<LONG>(style);
  cs.lpszName = window_name;
  cs.lpszClass = class_name;
  cs.dwExStyle = ex_style;
  // A failed WM_NCCREATE or WM_CREATE goes through the full DestroyWindow, so the procedure still
  // receives WM_DESTROY and WM_NCDESTROY.
  if (!CallProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (!IsWindow(hwnd)) return nullptr;  // destroyed itself while being created
  // MAKELPARAM keeps only the low 16 bits of each value; receivers read the position back signed
  // through GET_X_LPARAM and GET_Y_LPARAM.
  CallProc(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cs.cx, cs.cy));
  CallProc(hwnd, WM_MOVE, 0, MAKELPARAM(cs.x, cs.y));
  // Top-level windows are seen by the other processes of the machine (window_registry.h).
  if (!(style & WS_CHILD)) platform::PublishWindow(hwnd, w->class_name);
  // Showing runs the procedure again, which may destroy the window; the final IsWindow check
  // covers that case.
  if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
  return IsWindow(hwnd) ? hwnd : nullptr;
}

BOOL DestroyWindow(HWND hwnd) {
  std::vector<HWND> owned;
  ThreadQueue& q = MyQueue();
  {
    auto& reg = Reg();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Only the owner thread may destroy a window, so MyQueue() here is also the window's own
    // queue.
    if (w->thread_id != q.thread_id) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // The flag makes a nested call a no-op. It also hides the window from the owned and child
    // scans and from FindWindowW.
    if (w->destroying) return TRUE;
    w->destroying = true;
    w->style &= ~WS_VISIBLE;
    // Handles are only collected under the lock. The recursive DestroyWindow calls run after it is
    // released, because they lock again and run window procedures.
    for (auto& [key, other] : reg.windows)
      if (other->owner == hwnd && !other->destroying) owned.push_back(other->hwnd);
  }
  platform::WithdrawWindow(hwnd);
  for (HWND o : owned) DestroyWindow(o);
  CallProc(hwnd, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> lock(Reg().mu);
    // Children are gathered after WM_DESTROY, so any child the procedure creates while handling it
    // is destroyed too.
    for (auto& [key, other] : Reg().windows)
      if (other->parent == hwnd && !other->destroying) children.push_back(other->hwnd);
  }
  for (HWND c : children) DestroyWindow(c);
  CallProc(hwnd, WM_NCDESTROY, 0, 0);
  if (platform::WindowBackend* backend = platform::CurrentWindowBackend())
    backend->WindowDestroyed(hwnd);
  {
    auto& reg = Reg();
    std::lock_guard<std::mutex> lock(reg.mu);
    // The window is erased only after WM_NCDESTROY, which is why IsWindow stays TRUE during both
    // destroy messages.
    reg.windows.erase(Key(hwnd));
    if (reg.foreground == hwnd) reg.foreground = nullptr;
  }
  // The calls other threads still wait on for this window are answered with 0 now, as Windows
  // does: a sender must not depend on this thread reading its queue again.
  std::vector<std::shared_ptr<SentCall>> unanswered;
  {
    std::lock_guard<std::mutex> lock(q.mu);
    q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(),
                                  [&](const MSG& m) { return m.hwnd == hwnd; }),
                   q.posted.end());
    for (auto it = q.sent.begin(); it != q.sent.end();) {
      if ((*it)->hwnd == hwnd) {
        unanswered.push_back(std::move(*it));
        it = q.sent.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Waiting senders are released outside q.mu, after the window has left the registry.
  for (auto& call : unanswered) Complete(call, 0);
  // Only timers of this window are dropped; thread timers and timers of other windows stay.
  q.timers.erase(std::remove_if(q.timers.begin(), q.timers.end(),
                                [&](const Timer& t) { return t.hwnd == hwnd; }),
                 q.timers.end());
  if (q.focus == hwnd) q.focus = nullptr;
  ++q.destroyed;
  return TRUE;
}

// A null handle is rejected without taking the registry lock.
BOOL IsWindow(HWND hwnd) { return hwnd && Find(hwnd) ? TRUE : FALSE; }

// Every live window reports process 1, and a dead handle reports 0.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_id) {
  auto w = Find(hwnd);
  if (process_id) *process_id = w ? 1 : 0;
  return w ? w->thread_id : 0;
}

HWND FindWindowW(const wchar_t* class_name, const wchar_t* window_name) {
  {
    auto& reg = Reg();
    std::lock_guard<std::mutex> lock(reg.mu);
    std::wstring cls = class_name ? Lower(class_name) : L"";
    // Walks from the highest handle down; since handles increase, the newest match wins. Titles
    // compare case-sensitively, while class names compare case-insensitively.
    for (auto it = reg.windows.rbegin(); it != reg.windows.rend(); ++it) {
      const Window& w = *it->second;
      if ((w.style & WS_CHILD) || w.destroying) continue;
      if (class_name && Lower(w.class_name) != cls) continue;
      if (window_name && w.text != window_name) continue;
      return w.hwnd;
    }
  }
  // None in this process: a window of another process on the machine.
  return platform::FindRemoteWindow(class_name, window_name);
}

std::vector<HWND> ThreadWindows(DWORD thread_id) {
  std::vector<HWND> out;
  std::lock_guard<std::mutex> lock(Reg().mu);
  // Windows still being destroyed are included; ascending handles make the list oldest first.
  for (auto& [key, w] : Reg().windows)
    if (w->thread_id == thread_id) out.push_back(w->hwnd);
  return out;
}

std::wstring GetClassNameString(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return L"";
  }
  return w->class_name;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  auto w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_ID: return w->id;
    // Styles are sign-extended through LONG: WS_POPUP (0x80000000) reads back as a negative
    // LONG_PTR.
    case GWL_STYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->ex_style));
    case GWLP_USERDATA: return w->user_data;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

// No message is sent; the value changes under the registry lock. GWLP_HINSTANCE cannot be set and
// yields 0 with ERROR_INVALID_PARAMETER.
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  auto w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWLP_ID: old = w->id; w->id = value; return old;
    case GWL_STYLE:
      old = static_cast<LONG>(w->style);
      // Writing WS_VISIBLE here changes the flag without sending WM_SHOWWINDOW.
      w->style = static_cast<DWORD>(value);
      return old;
    case GWL_EXSTYLE:
      old = static_cast<LONG>(w->ex_style);
      w->ex_style = static_cast<DWORD>(value);
      return old;
    case GWLP_USERDATA: old = w->user_data; w->user_data = value; return old;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return proc ? proc(hwnd, msg, wparam, lparam) : 0;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are masked off, as Windows does. The close request
      // goes through SendMessageW so the procedure sees WM_CLOSE.
      if ((wparam & 0xFFF0) == SC_CLOSE) SendMessageW(hwnd, WM_CLOSE, 0, 0);
      return 0;
    case WM_SETTEXT: {
      std::lock_guard<std::mutex> lock(Reg().mu);
      auto w = FindLocked(hwnd);
      if (!w) return FALSE;
      const auto* text = reinterpret_cast<const wchar_t*>(lparam);
      w->text = text ? text : L"";
      return TRUE;
    }
    case WM_GETTEXT:
      // wParam is the buffer size in characters; the result is the count copied, as CopyOut
      // computes it.
      return CopyOut(GetWindowTextString(hwnd), reinterpret_cast<wchar_t*>(lparam),
                     static_cast<int>(wparam));
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(GetWindowTextString(hwnd).size());
  }
  return 0;
}

HWND GetParent(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) return nullptr;
  return (w->style & WS_CHILD) ? w->parent : w->owner;
}

HWND GetWindow(HWND hwnd, UINT relation) {
  auto w = Find(hwnd);
  // Only GW_OWNER is answered; every other relation gives nullptr.
  if (!w || relation != GW_OWNER) return nullptr;
  return w->owner;
}

BOOL SetWindowTextW(HWND hwnd, const wchar_t* text) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The title changes only if the procedure passes WM_SETTEXT on to DefWindowProcW.
  return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

std::wstring GetWindowTextString(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) return L"";
  // The second lock guards the read against a concurrent WM_SETTEXT on the owner thread.
  std::lock_guard<std::mutex> lock(Reg().mu);
  return w->text;
}

int GetWindowTextW(HWND hwnd, wchar_t* buffer, int size) {
  return CopyOut(GetWindowTextString(hwnd), buffer, size);
}

int MessageBoxW(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
  {
    std::lock_guard<std::mutex> lock(g_boxes_mu);
    Boxes().push_back(platform::SystemMessageBox{owner, text ? text : L"", caption ? caption : L"", type});
  }
  // The low nibble selects the buttons. For example, MB_YESNO | MB_ICONQUESTION (0x24) gives 4 and
  // answers IDYES; MB_OKCANCEL or MB_ABORTRETRYIGNORE answer IDOK.
  UINT kind = type & 0xF;
  return kind == MB_YESNO || kind == MB_YESNOCANCEL ? IDYES : IDOK;
}

namespace platform {

std::vector<SystemMessageBox> SystemMessageBoxes() {
  std::lock_guard<std::mutex> lock(g_boxes_mu);
  // Returns a copy, so callers read it without holding the lock.
  return Boxes();
}

ProcAddress User32ProcAddress(const char* name) {
  if (!name) return nullptr;
  std::string n(name);
  // Each byte of the name is widened on its own. The hook is checked before the name match, so it
  // can remove either export.
  if (HookEnabled(L"MissingExport:" + std::wstring(n.begin(), n.end()))) return nullptr;
  if (n == "UpdateLayeredWindow") return reinterpret_cast<ProcAddress>(&UpdateLayeredWindowEntry);
  if (n == "ChangeWindowMessageFilter")
    return reinterpret_cast<ProcAddress>(&ChangeWindowMessageFilterEntry);
  return nullptr;
}

}  // namespace platform
