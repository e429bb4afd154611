// The window system over per-thread queues (see window.h for the contract).
//
// Locking: one registry mutex guards classes, windows and the thread-to-queue map; every queue
// has its own mutex for its posted and sent messages. The registry mutex may be held while a
// queue mutex is taken (PostMessageW does, so a message can never be queued for a window that
// DestroyWindow has already purged), never the other way round. No lock is held while a window
// procedure runs. Timers and focus are touched by the owner thread only and need no lock.
#include "platform/windows/window.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cwctype>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/kernel/clock.h"
#include "platform/machine/machine.h"
#include "platform/windows/window_backend.h"
#include "platform/windows/window_registry.h"

namespace {

struct ThreadQueue;

// A SendMessageW call from one thread to a window of another. `done` and `result` are guarded
// by the sender's queue mutex, so the sender can wait on its own condition variable for both
// the answer and the calls sent to it meanwhile.
struct SentCall {
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
  LRESULT result = 0;
  bool done = false;
  std::shared_ptr<ThreadQueue> sender;
};

struct Timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  UINT elapse = 0;
  TIMERPROC proc = nullptr;
  std::uint64_t due = 0;
};

struct ThreadQueue {
  DWORD thread_id = 0;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentCall>> sent;
  bool quit = false;
  int quit_code = 0;
  bool alive = true;
  // Owner thread only.
  std::vector<Timer> timers;
  HWND focus = nullptr;
  UINT_PTR next_thread_timer = 0x7FFF0000;
  std::uint64_t destroyed = 0;  // windows of this thread destroyed so far
};

struct WindowClass {
  std::wstring name;
  UINT style = 0;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  HICON icon = nullptr, icon_small = nullptr;
  ATOM atom = 0;
};

}  // namespace

struct HRGN__ {
  RECT box;
  SIZE corner;
};

namespace {

struct Window {
  HWND hwnd = nullptr;
  std::unique_ptr<HRGN__> region;
  DWORD thread_id = 0;
  std::shared_ptr<ThreadQueue> queue;
  std::wstring class_name;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  std::wstring text;
  DWORD style = 0, ex_style = 0;
  RECT rect;  // screen coordinates for top-level windows, parent client for children
  HWND parent = nullptr, owner = nullptr;
  LONG_PTR user_data = 0, id = 0;
  bool iconic = false;
  bool destroying = false;
};

struct Registry {
  std::mutex mu;
  std::map<std::wstring, WindowClass> classes;  // by lower-case name
  std::map<std::uintptr_t, std::shared_ptr<Window>> windows;  // by handle, creation order
  std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;
  std::uintptr_t next_handle = 0x10000;
  ATOM next_atom = 0xC000;
  HWND foreground = nullptr;
};

// Never destroyed: windows and queues may be touched from thread-exit code after static
// destruction has begun.
Registry& Reg() {
  static Registry* registry = new Registry;
  return *registry;
}

std::wstring Lower(std::wstring_view s) {
  std::wstring out(s);
  for (auto& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

std::uintptr_t Key(HWND hwnd) { return reinterpret_cast<std::uintptr_t>(hwnd); }

// Caller holds Reg().mu.
std::shared_ptr<Window> FindLocked(HWND hwnd) {
  auto& reg = Reg();
  auto it = reg.windows.find(Key(hwnd));
  return it == reg.windows.end() ? nullptr : it->second;
}

std::shared_ptr<Window> Find(HWND hwnd) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  return FindLocked(hwnd);
}

void Complete(const std::shared_ptr<SentCall>& call, LRESULT result) {
  std::lock_guard<std::mutex> lock(call->sender->mu);
  call->result = result;
  call->done = true;
  call->sender->cv.notify_all();
}

void EndThreadQueue(const std::shared_ptr<ThreadQueue>& q);

struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    if (queue) EndThreadQueue(queue);
  }
};
thread_local QueueHolder tl_queue;

ThreadQueue& MyQueue() {
  if (!tl_queue.queue) {
    auto q = std::make_shared<ThreadQueue>();
    q->thread_id = platform::CurrentThreadId();
    std::lock_guard<std::mutex> lock(Reg().mu);
    Reg().queues[q->thread_id] = q;
    tl_queue.queue = q;
  }
  return *tl_queue.queue;
}

std::shared_ptr<ThreadQueue> MyQueuePtr() {
  MyQueue();
  return tl_queue.queue;
}

// A thread that ends takes its windows with it; calls still waiting for it get 0.
void EndThreadQueue(const std::shared_ptr<ThreadQueue>& q) {
  {
    std::lock_guard<std::mutex> lock(Reg().mu);
    auto& reg = Reg();
    for (auto it = reg.windows.begin(); it != reg.windows.end();) {
      if (it->second->thread_id == q->thread_id) {
        if (reg.foreground == it->second->hwnd) reg.foreground = nullptr;
        it = reg.windows.erase(it);
      } else {
        ++it;
      }
    }
    auto found = reg.queues.find(q->thread_id);
    if (found != reg.queues.end() && found->second == q) reg.queues.erase(found);
  }
  std::deque<std::shared_ptr<SentCall>> pending;
  {
    std::lock_guard<std::mutex> lock(q->mu);
    q->alive = false;
    pending.swap(q->sent);
    q->posted.clear();
  }
  for (auto& call : pending) Complete(call, 0);
}

// Runs a window's procedure on the calling thread if the window lives and is the thread's own.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> lock(Reg().mu);
    auto w = FindLocked(hwnd);
    if (!w || w->thread_id != platform::CurrentThreadId()) return 0;
    proc = w->proc;
  }
  return proc ? proc(hwnd, msg, wparam, lparam) : 0;
}

int ServeSent(ThreadQueue& q) {
  int served = 0;
  for (;;) {
    std::shared_ptr<SentCall> call;
    {
      std::lock_guard<std::mutex> lock(q.mu);
      if (q.sent.empty()) break;
      call = q.sent.front();
      q.sent.pop_front();
    }
    // The sender must get its answer even if the procedure unwinds.
    struct Answer {
      std::shared_ptr<SentCall> call;
      LRESULT result = 0;
      ~Answer() { Complete(call, result); }
    } answer{call};
    answer.result = CallProc(call->hwnd, call->msg, call->wparam, call->lparam);
    ++served;
  }
  return served;
}

bool Matches(const MSG& m, HWND filter, UINT min_filter, UINT max_filter) {
  if (filter && m.hwnd != filter) return false;
  if (min_filter == 0 && max_filter == 0) return true;
  return m.message >= min_filter && m.message <= max_filter;
}

// Caller holds q.mu.
bool HasMatchingPosted(const ThreadQueue& q, HWND filter, UINT min_filter, UINT max_filter) {
  for (const auto& m : q.posted)
    if (Matches(m, filter, min_filter, max_filter)) return true;
  return false;
}

// Owner thread only. The earliest due timer that passes the filter, or nullptr.
Timer* DueTimer(ThreadQueue& q, HWND filter, UINT min_filter, UINT max_filter,
                std::uint64_t now) {
  if (!(min_filter == 0 && max_filter == 0) && (WM_TIMER < min_filter || WM_TIMER > max_filter))
    return nullptr;
  Timer* best = nullptr;
  for (auto& t : q.timers) {
    if (filter && t.hwnd != filter) continue;
    if (t.due <= now && (!best || t.due < best->due)) best = &t;
  }
  return best;
}

std::uint64_t NextTimerDue(const ThreadQueue& q) {
  std::uint64_t next = UINT64_MAX;
  for (const auto& t : q.timers) next = std::min(next, t.due);
  return next;
}

enum class Take { kMessage, kQuit, kNothing };

// On the display's thread a wait serves the display too (one loop): the queue's lock goes,
// the backend waits for display events at most `ms`. False on any other thread.
bool DisplayWait(std::unique_lock<std::mutex>& lock, DWORD ms) {
  platform::WindowBackend* backend = platform::CurrentWindowBackend();
  if (!backend || !backend->ServesCurrentThread()) return false;
  lock.unlock();
  backend->WaitForEvents(ms);
  return true;
}

// One attempt at the next message: serves sent messages, then takes a posted one, the quit
// request or a due timer. With `wait`, blocks until one of them is there.
Take NextMessage(MSG* out, HWND filter, UINT min_filter, UINT max_filter, bool remove,
                 bool wait) {
  ThreadQueue& q = MyQueue();
  for (;;) {
    std::uint64_t destroyed_before = q.destroyed;
    ServeSent(q);
    if (q.destroyed != destroyed_before) {
      // A served call destroyed a window: a loop that runs until its window goes must get
      // the chance to look, so hand it an empty message.
      *out = MSG{};
      out->message = WM_NULL;
      out->time = GetTickCount();
      return Take::kMessage;
    }
    {
      std::unique_lock<std::mutex> lock(q.mu);
      if (!q.sent.empty()) continue;
      for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!Matches(*it, filter, min_filter, max_filter)) continue;
        *out = *it;
        if (remove) q.posted.erase(it);
        return Take::kMessage;
      }
      if (q.quit) {
        *out = MSG{};
        out->message = WM_QUIT;
        out->wParam = static_cast<WPARAM>(q.quit_code);
        out->time = GetTickCount();
        if (remove) q.quit = false;
        return Take::kQuit;
      }
    }
    std::uint64_t now = platform::CurrentClock().MonotonicMs();
    if (Timer* t = DueTimer(q, filter, min_filter, max_filter, now)) {
      *out = MSG{};
      out->hwnd = t->hwnd;
      out->message = WM_TIMER;
      out->wParam = t->id;
      out->lParam = reinterpret_cast<LPARAM>(t->proc);
      out->time = static_cast<DWORD>(now);
      if (remove) t->due = now + t->elapse;
      return Take::kMessage;
    }
    if (!wait) return Take::kNothing;
    std::unique_lock<std::mutex> lock(q.mu);
    if (!q.sent.empty() || q.quit || HasMatchingPosted(q, filter, min_filter, max_filter))
      continue;
    std::uint64_t next_due = NextTimerDue(q);
    DWORD display_ms =
        static_cast<DWORD>(next_due > now ? std::min<std::uint64_t>(next_due - now, 5) : 0);
    if (DisplayWait(lock, display_ms)) continue;
    if (q.timers.empty()) {
      q.cv.wait(lock);
    } else {
      // The clock may be a test's fake clock, which nobody can wait on: look again soon.
      std::uint64_t due = NextTimerDue(q);
      std::uint64_t ms = due > now ? std::min<std::uint64_t>(due - now, 10) : 0;
      q.cv.wait_for(lock, std::chrono::milliseconds(ms));
    }
  }
}

// Sends a message to a window of another thread and waits for the answer, serving the calls
// sent to this thread meanwhile.
LRESULT SendAcross(const std::shared_ptr<Window>& w, HWND hwnd, UINT msg, WPARAM wparam,
                   LPARAM lparam) {
  auto me = MyQueuePtr();
  auto call = std::make_shared<SentCall>();
  call->hwnd = hwnd;
  call->msg = msg;
  call->wparam = wparam;
  call->lparam = lparam;
  call->sender = me;
  {
    // Queued only while the window is still registered: DestroyWindow unregisters it before it
    // answers the calls queued for it, so no call can slip in after that and wait for ever.
    std::lock_guard<std::mutex> reg_lock(Reg().mu);
    if (!FindLocked(hwnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    std::lock_guard<std::mutex> lock(w->queue->mu);
    if (!w->queue->alive) return 0;
    w->queue->sent.push_back(call);
    w->queue->cv.notify_all();
  }
  for (;;) {
    ServeSent(*me);
    std::unique_lock<std::mutex> lock(me->mu);
    me->cv.wait(lock, [&] { return call->done || !me->sent.empty(); });
    if (call->done) return call->result;
  }
}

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

BOOL UpdateLayeredWindowEntry(HWND hwnd, HANDLE, POINT*, SIZE*, HANDLE, POINT*, DWORD,
                              BLENDFUNCTION*, DWORD) {
  return IsWindow(hwnd);
}
BOOL ChangeWindowMessageFilterEntry(UINT, DWORD) { return TRUE; }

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

// ---- Classes -----------------------------------------------------------------------------

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc || !wc->lpszClassName || !*wc->lpszClassName || !wc->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  std::wstring key = Lower(wc->lpszClassName);
  if (reg.classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  WindowClass c;
  c.name = wc->lpszClassName;
  c.style = wc->style;
  c.proc = wc->lpfnWndProc;
  c.instance = wc->hInstance;
  c.cursor = wc->hCursor;
  c.background = wc->hbrBackground;
  c.icon = wc->hIcon;
  c.icon_small = wc->hIconSm;
  c.atom = reg.next_atom++;
  ATOM atom = c.atom;
  reg.classes.emplace(key, std::move(c));
  return atom;
}

BOOL UnregisterClassW(const wchar_t* class_name, HINSTANCE) {
  if (!class_name) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  auto& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  if (reg.classes.erase(Lower(class_name)) == 0) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE, const wchar_t* class_name, WNDCLASSEXW* wc) {
  if (!class_name || !wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.classes.find(Lower(class_name));
  if (it == reg.classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  const WindowClass& c = it->second;
  wc->style = c.style;
  wc->lpfnWndProc = c.proc;
  wc->hInstance = c.instance;
  wc->hCursor = c.cursor;
  wc->hbrBackground = c.background;
  wc->hIcon = c.icon;
  wc->hIconSm = c.icon_small;
  wc->cbClsExtra = wc->cbWndExtra = 0;
  return TRUE;
}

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
    w->style = style & ~WS_VISIBLE;
    w->ex_style = ex_style;
    auto fix = [](int v) { return v == CW_USEDEFAULT ? 0 : v; };
    w->rect.left = fix(x);
    w->rect.top = fix(y);
    w->rect.right = w->rect.left + std::max(0, fix(width));
    w->rect.bottom = w->rect.top + std::max(0, fix(height));
    if (style & WS_CHILD) {
      w->parent = parent;
      w->id = reinterpret_cast<LONG_PTR>(menu);
    } else {
      w->owner = parent;
    }
    reg.next_handle += 2;
    w->hwnd = reinterpret_cast<HWND>(reg.next_handle);
    reg.windows[reg.next_handle] = w;
  }
  HWND hwnd = w->hwnd;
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
  if (!CallProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (!IsWindow(hwnd)) return nullptr;  // destroyed itself while being created
  CallProc(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cs.cx, cs.cy));
  CallProc(hwnd, WM_MOVE, 0, MAKELPARAM(cs.x, cs.y));
  // Top-level windows are seen by the other processes of the machine (window_registry.h).
  if (!(style & WS_CHILD)) platform::PublishWindow(hwnd, w->class_name);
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
    if (w->thread_id != q.thread_id) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (w->destroying) return TRUE;
    w->destroying = true;
    w->style &= ~WS_VISIBLE;
    for (auto& [key, other] : reg.windows)
      if (other->owner == hwnd && !other->destroying) owned.push_back(other->hwnd);
  }
  platform::WithdrawWindow(hwnd);
  for (HWND o : owned) DestroyWindow(o);
  CallProc(hwnd, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> lock(Reg().mu);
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
  for (auto& call : unanswered) Complete(call, 0);
  q.timers.erase(std::remove_if(q.timers.begin(), q.timers.end(),
                                [&](const Timer& t) { return t.hwnd == hwnd; }),
                 q.timers.end());
  if (q.focus == hwnd) q.focus = nullptr;
  ++q.destroyed;
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return hwnd && Find(hwnd) ? TRUE : FALSE; }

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

namespace {
int CopyOut(const std::wstring& s, wchar_t* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  int n = std::min<int>(static_cast<int>(s.size()), size - 1);
  std::copy(s.begin(), s.begin() + n, buffer);
  buffer[n] = 0;
  return n;
}
}  // namespace

int GetClassNameW(HWND hwnd, wchar_t* buffer, int size) {
  return CopyOut(GetClassNameString(hwnd), buffer, size);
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
    case GWL_STYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->ex_style));
    case GWLP_USERDATA: return w->user_data;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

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
  if (!w || relation != GW_OWNER) return nullptr;
  return w->owner;
}

BOOL SetWindowTextW(HWND hwnd, const wchar_t* text) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

std::wstring GetWindowTextString(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) return L"";
  std::lock_guard<std::mutex> lock(Reg().mu);
  return w->text;
}

int GetWindowTextW(HWND hwnd, wchar_t* buffer, int size) {
  return CopyOut(GetWindowTextString(hwnd), buffer, size);
}

// ---- Geometry and state ------------------------------------------------------------------

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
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
  SendMessageW(hwnd, WM_WINDOWPOSCHANGED, 0, 0);
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOWNA);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL AdjustWindowRectEx(RECT* rect, DWORD, BOOL, DWORD) { return rect ? TRUE : FALSE; }

BOOL ShowWindow(HWND hwnd, int command) {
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
    visible = command != SW_HIDE;
    if (w->destroying) visible = false;
    if (command == SW_MINIMIZE || command == SW_SHOWMINIMIZED) w->iconic = true;
    if (command == SW_RESTORE || command == SW_SHOWNORMAL || command == SW_SHOWMAXIMIZED)
      w->iconic = false;
    if (visible) w->style |= WS_VISIBLE;
    else w->style &= ~WS_VISIBLE;
  }
  if (was_visible != visible) SendMessageW(hwnd, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
  return was_visible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  for (auto w = FindLocked(hwnd); w; w = FindLocked(w->parent)) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (!(w->style & WS_CHILD)) return TRUE;
  }
  return FALSE;
}

BOOL IsIconic(HWND hwnd) {
  if (platform::IsRemoteWindow(hwnd)) return platform::RemoteIsIconic(hwnd);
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
    if (!w || w->thread_id != q.thread_id) {
      SetLastError(w ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
  }
  HWND old = q.focus;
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

// ---- Messages ----------------------------------------------------------------------------

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (platform::IsRemoteWindow(hwnd)) return platform::RemotePostMessage(hwnd, msg, wparam, lparam);
  MSG m;
  m.hwnd = hwnd;
  m.message = msg;
  m.wParam = wparam;
  m.lParam = lparam;
  m.time = GetTickCount();
  if (!hwnd) {
    ThreadQueue& q = MyQueue();
    std::lock_guard<std::mutex> lock(q.mu);
    q.posted.push_back(m);
    q.cv.notify_all();
    return TRUE;
  }
  std::lock_guard<std::mutex> lock(Reg().mu);
  auto w = FindLocked(hwnd);
  if (!w || w->destroying) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> qlock(w->queue->mu);
  if (!w->queue->alive) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  w->queue->posted.push_back(m);
  w->queue->cv.notify_all();
  return TRUE;
}

BOOL PostThreadMessageW(DWORD thread_id, UINT msg, WPARAM wparam, LPARAM lparam) {
  MSG m;
  m.message = msg;
  m.wParam = wparam;
  m.lParam = lparam;
  m.time = GetTickCount();
  std::lock_guard<std::mutex> lock(Reg().mu);
  auto it = Reg().queues.find(thread_id);
  if (it == Reg().queues.end()) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  std::lock_guard<std::mutex> qlock(it->second->mu);
  it->second->posted.push_back(m);
  it->second->cv.notify_all();
  return TRUE;
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto w = hwnd ? Find(hwnd) : nullptr;
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (w->thread_id == platform::CurrentThreadId()) return CallProc(hwnd, msg, wparam, lparam);
  return SendAcross(w, hwnd, msg, wparam, lparam);
}

void PostQuitMessage(int exit_code) {
  ThreadQueue& q = MyQueue();
  std::lock_guard<std::mutex> lock(q.mu);
  q.quit = true;
  q.quit_code = exit_code;
  q.cv.notify_all();
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT min_filter, UINT max_filter) {
  if (!msg) return -1;
  return NextMessage(msg, hwnd, min_filter, max_filter, true, true) == Take::kQuit ? FALSE
                                                                                   : TRUE;
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT min_filter, UINT max_filter, UINT remove) {
  if (!msg) return FALSE;
  return NextMessage(msg, hwnd, min_filter, max_filter, (remove & PM_REMOVE) != 0, false) ==
                 Take::kNothing
             ? FALSE
             : TRUE;
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || msg->message != WM_KEYDOWN) return FALSE;
  if (platform::WindowBackend* backend = platform::CurrentWindowBackend()) {
    int translated = backend->TranslateKey(*msg);
    if (translated >= 0) return translated ? TRUE : FALSE;
  }
  WPARAM key = msg->wParam;
  wchar_t ch = 0;
  if (key >= 'A' && key <= 'Z') ch = static_cast<wchar_t>(key - 'A' + 'a');
  else if ((key >= '0' && key <= '9') || key == VK_SPACE) ch = static_cast<wchar_t>(key);
  else if (key == VK_RETURN) ch = L'\r';
  else if (key == VK_BACK || key == VK_TAB || key == VK_ESCAPE) ch = static_cast<wchar_t>(key);
  if (!ch) return FALSE;
  return PostMessageW(msg->hwnd, WM_CHAR, ch, msg->lParam);
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (!msg->hwnd) return 0;
  return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL WaitMessage() {
  MSG m;
  NextMessage(&m, nullptr, 0, 0, false, true);
  return TRUE;
}

// ---- Timers ------------------------------------------------------------------------------

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc) {
  ThreadQueue& q = MyQueue();
  if (hwnd) {
    auto w = Find(hwnd);
    if (!w || w->thread_id != q.thread_id) {
      SetLastError(w ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  std::uint64_t due = platform::CurrentClock().MonotonicMs() + elapse_ms;
  for (auto& t : q.timers) {
    if (t.hwnd == hwnd && t.id == id && (hwnd || id)) {
      t.elapse = elapse_ms;
      t.proc = proc;
      t.due = due;
      return id;
    }
  }
  if (!hwnd) id = q.next_thread_timer++;
  q.timers.push_back(Timer{hwnd, id, elapse_ms, proc, due});
  return hwnd && id == 0 ? 1 : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  ThreadQueue& q = MyQueue();
  auto it = std::find_if(q.timers.begin(), q.timers.end(),
                         [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == q.timers.end()) return FALSE;
  q.timers.erase(it);
  return TRUE;
}

HCURSOR LoadCursorW(HINSTANCE, const wchar_t* name) {
  return name == IDC_ARROW ? const_cast<wchar_t*>(name) : nullptr;
}

// ---- Regions, monitors, message box ------------------------------------------------------

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height) {
  return new HRGN__{RECT{left, top, right, bottom}, SIZE{width, height}};
}

BOOL DeleteObject(HRGN region) {
  delete region;
  return region ? TRUE : FALSE;
}

int SetWindowRgn(HWND hwnd, HRGN region, BOOL) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  auto w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  w->region.reset(region);
  return 1;
}

int GetWindowRgnBox(HWND hwnd, RECT* box) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  auto w = FindLocked(hwnd);
  if (!w || !w->region || !box) return RGN_ERROR;
  *box = w->region->box;
  return w->region->corner.cx > 0 || w->region->corner.cy > 0 ? COMPLEXREGION : SIMPLEREGION;
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  if (!IsWindow(hwnd) && flags == MONITOR_DEFAULTTONULL) return nullptr;
  return reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(1));
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
  if (!monitor || !info) return FALSE;
  info->rcMonitor = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &info->rcWork, 0);
  info->dwFlags = 1;  // MONITORINFOF_PRIMARY
  return TRUE;
}

namespace {
std::mutex g_boxes_mu;
std::vector<platform::SystemMessageBox>& Boxes() {
  static auto* boxes = new std::vector<platform::SystemMessageBox>;
  return *boxes;
}
}  // namespace

int MessageBoxW(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
  {
    std::lock_guard<std::mutex> lock(g_boxes_mu);
    Boxes().push_back(platform::SystemMessageBox{owner, text ? text : L"", caption ? caption : L"", type});
  }
  UINT kind = type & 0xF;
  return kind == MB_YESNO || kind == MB_YESNOCANCEL ? IDYES : IDOK;
}

// ---- Waits -------------------------------------------------------------------------------

namespace platform {

DWORD MsgWaitUntil(const std::function<bool()>& done, DWORD ms) {
  ThreadQueue& q = MyQueue();
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    ServeSent(q);
    if (done()) return WAIT_OBJECT_0;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
    if (ms != INFINITE && elapsed >= static_cast<long long>(ms)) return WAIT_TIMEOUT;
    long long slice = 2;
    if (ms != INFINITE) slice = std::min<long long>(slice, ms - elapsed);
    std::unique_lock<std::mutex> lock(q.mu);
    if (!q.sent.empty()) continue;
    if (DisplayWait(lock, static_cast<DWORD>(slice))) continue;
    q.cv.wait_for(lock, std::chrono::milliseconds(slice));
  }
}

DWORD MsgWaitForThread(ThreadHandle& thread, DWORD ms) {
  if (!thread.Valid()) return WAIT_FAILED;
  return MsgWaitUntil([&] { return thread.Wait(0) == WAIT_OBJECT_0; }, ms);
}

DWORD MsgWaitForFlag(const std::atomic<bool>& flag, DWORD ms) {
  return MsgWaitUntil([&] { return flag.load(); }, ms);
}

int ServeSentMessages() { return ServeSent(MyQueue()); }

int PendingSentMessages() {
  ThreadQueue& q = MyQueue();
  std::lock_guard<std::mutex> lock(q.mu);
  return static_cast<int>(q.sent.size());
}

std::vector<SystemMessageBox> SystemMessageBoxes() {
  std::lock_guard<std::mutex> lock(g_boxes_mu);
  return Boxes();
}

ProcAddress User32ProcAddress(const char* name) {
  if (!name) return nullptr;
  std::string n(name);
  if (HookEnabled(L"MissingExport:" + std::wstring(n.begin(), n.end()))) return nullptr;
  if (n == "UpdateLayeredWindow") return reinterpret_cast<ProcAddress>(&UpdateLayeredWindowEntry);
  if (n == "ChangeWindowMessageFilter")
    return reinterpret_cast<ProcAddress>(&ChangeWindowMessageFilterEntry);
  return nullptr;
}

}  // namespace platform
