// The per-thread message queues: posted and sent messages, timers and the waits that keep a
// thread answering the messages sent to it (see window.h for the contract, window_internal.h
// for the locking).
#include "platform/windows/window.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/kernel/clock.h"
#include "platform/windows/window_backend.h"
#include "platform/windows/window_internal.h"
#include "platform/windows/window_registry.h"

using namespace platform::internal;

namespace {

void EndThreadQueue(const std::shared_ptr<ThreadQueue>& q);

// Lives in thread_local storage, so its destructor runs when the thread exits and tears down that
// thread's queue.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    if (queue) EndThreadQueue(queue);
  }
};

thread_local QueueHolder tl_queue;

// A thread that ends takes its windows with it; calls still waiting for it get 0.
void EndThreadQueue(const std::shared_ptr<ThreadQueue>& q) {
  {
    // The registry lock is taken first and the queue lock later, never nested. Every window of the
    // thread leaves the registry, and the foreground is cleared if it was one of them.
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
    // Removes the registry entry only if it is still this queue, which leaves any newer queue
    // under the same thread id in place.
    if (found != reg.queues.end() && found->second == q) reg.queues.erase(found);
  }
  std::deque<std::shared_ptr<SentCall>> pending;
  {
    std::lock_guard<std::mutex> lock(q->mu);
    // alive = false makes PostMessageW and SendAcross refuse this queue from now on; posted
    // messages are dropped.
    q->alive = false;
    pending.swap(q->sent);
    q->posted.clear();
  }
  // Waiting senders are answered with 0 after q->mu is released, since Complete takes the sender's
  // lock.
  for (auto& call : pending) Complete(call, 0);
}

int ServeSent(ThreadQueue& q) {
  int served = 0;
  for (;;) {
    std::shared_ptr<SentCall> call;
    {
      // Takes one call at a time under the lock and runs the procedure without it, so the
      // procedure may post or send to this thread.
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
      // The quit request is seen only when no posted message matches, and it stays set until a
      // removing call takes it.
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
      // The timer is rescheduled from now, not from the old due time, so a late loop gets one
      // WM_TIMER: elapse 100, due 1000 and now 1350 give a next due of 1450.
      if (remove) t->due = now + t->elapse;
      return Take::kMessage;
    }
    if (!wait) return Take::kNothing;
    // Checks again under the lock, so a post or send made after the checks above is not slept
    // through.
    std::unique_lock<std::mutex> lock(q.mu);
    if (!q.sent.empty() || q.quit || HasMatchingPosted(q, filter, min_filter, max_filter))
      continue;
    std::uint64_t next_due = NextTimerDue(q);
    // The display is polled in slices of at most 5 ms, and 0 when a timer is already due.
    DWORD display_ms =
        static_cast<DWORD>(next_due > now ? std::min<std::uint64_t>(next_due - now, 5) : 0);
    if (DisplayWait(lock, display_ms)) continue;
    if (q.timers.empty()) {
      // With no timers, only a post, send or quit notifying cv ends the wait; a spurious wake just
      // loops.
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
  // The sender's own queue carries the answer: Complete locks its mutex and signals its cv.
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
    // A thread that has ended gets no call, and the sender gets 0.
    if (!w->queue->alive) return 0;
    w->queue->sent.push_back(call);
    w->queue->cv.notify_all();
  }
  // Serving calls sent to this thread while it waits lets two threads that send to each other both
  // finish instead of blocking.
  for (;;) {
    ServeSent(*me);
    std::unique_lock<std::mutex> lock(me->mu);
    // Wakes for its own answer or for a new call to serve; the loop serves that call and waits
    // again.
    me->cv.wait(lock, [&] { return call->done || !me->sent.empty(); });
    if (call->done) return call->result;
  }
}

}  // namespace

namespace platform::internal {

void Complete(const std::shared_ptr<SentCall>& call, LRESULT result) {
  // Result and done are set under the sender's lock, so the predicate in SendAcross cannot miss
  // them.
  std::lock_guard<std::mutex> lock(call->sender->mu);
  call->result = result;
  call->done = true;
  call->sender->cv.notify_all();
}

ThreadQueue& MyQueue() {
  // The queue is created and registered on first use, so a thread has no queue and gets no thread
  // messages until it calls something that reaches here.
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

LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  WNDPROC proc = nullptr;
  {
    // The procedure is looked up under the registry lock and called after that lock is released,
    // so it may call window functions that take the lock again.
    std::lock_guard<std::mutex> lock(Reg().mu);
    auto w = FindLocked(hwnd);
    // A window that is gone, or owned by another thread, gets no call and yields 0.
    if (!w || w->thread_id != platform::CurrentThreadId()) return 0;
    proc = w->proc;
  }
  return proc ? proc(hwnd, msg, wparam, lparam) : 0;
}

}  // namespace platform::internal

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
  // This is a flag rather than a queued message: calls made before it is taken merge into one
  // WM_QUIT carrying the last exit code.
  q.quit = true;
  q.quit_code = exit_code;
  q.cv.notify_all();
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT min_filter, UINT max_filter) {
  // -1 only for a null MSG; the WM_NULL handed out after a window is destroyed counts as TRUE.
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
  // The backend answers first; a negative result falls back to the table below.
  if (platform::WindowBackend* backend = platform::CurrentWindowBackend()) {
    int translated = backend->TranslateKey(*msg);
    if (translated >= 0) return translated ? TRUE : FALSE;
  }
  WPARAM key = msg->wParam;
  wchar_t ch = 0;
  // In this fallback, letters always become lower case whatever the shift state. Digits, space,
  // Backspace, Tab and Escape keep their key code, and Return becomes '\r'.
  if (key >= 'A' && key <= 'Z') ch = static_cast<wchar_t>(key - 'A' + 'a');
  else if ((key >= '0' && key <= '9') || key == VK_SPACE) ch = static_cast<wchar_t>(key);
  else if (key == VK_RETURN) ch = L'\r';
  else if (key == VK_BACK || key == VK_TAB || key == VK_ESCAPE) ch = static_cast<wchar_t>(key);
  if (!ch) return FALSE;
  return PostMessageW(msg->hwnd, WM_CHAR, ch, msg->lParam);
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  // A WM_TIMER carrying a TIMERPROC in lParam calls that procedure with the current tick count and
  // bypasses the window procedure.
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
  // Nothing is removed: the call returns once a message, quit request or due timer is there, and
  // leaves it for the next GetMessageW or PeekMessageW.
  NextMessage(&m, nullptr, 0, 0, false, true);
  return TRUE;
}

// ---- Timers ------------------------------------------------------------------------------

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc) {
  ThreadQueue& q = MyQueue();
  if (hwnd) {
    auto w = Find(hwnd);
    // Only windows of the calling thread can carry its timers; another thread's window gives
    // ERROR_ACCESS_DENIED.
    if (!w || w->thread_id != q.thread_id) {
      SetLastError(w ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  std::uint64_t due = platform::CurrentClock().MonotonicMs() + elapse_ms;
  for (auto& t : q.timers) {
    // An existing timer with the same window and id is restarted with the new period and
    // procedure; a thread timer matches only with a nonzero id.
    if (t.hwnd == hwnd && t.id == id && (hwnd || id)) {
      t.elapse = elapse_ms;
      t.proc = proc;
      t.due = due;
      return id;
    }
  }
  // A thread timer ignores the id passed in and takes the next number from next_thread_timer.
  if (!hwnd) id = q.next_thread_timer++;
  q.timers.push_back(Timer{hwnd, id, elapse_ms, proc, due});
  // A window timer with id 0 is reported as 1, since 0 is the failure result.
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

// ---- Waits -------------------------------------------------------------------------------

namespace platform {

DWORD MsgWaitUntil(const std::function<bool()>& done, DWORD ms) {
  ThreadQueue& q = MyQueue();
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Each round serves sent calls and then tests done; posted messages stay queued.
    ServeSent(q);
    if (done()) return WAIT_OBJECT_0;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
    if (ms != INFINITE && elapsed >= static_cast<long long>(ms)) return WAIT_TIMEOUT;
    // Waits in slices of at most 2 ms, or the time left, so done is polled even without a notify.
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
  // The thread is polled with Wait(0) on each slice rather than waited on.
  return MsgWaitUntil([&] { return thread.Wait(0) == WAIT_OBJECT_0; }, ms);
}

DWORD MsgWaitForFlag(const std::atomic<bool>& flag, DWORD ms) {
  return MsgWaitUntil([&] { return flag.load(); }, ms);
}

int PendingSentMessages() {
  ThreadQueue& q = MyQueue();
  std::lock_guard<std::mutex> lock(q.mu);
  return static_cast<int>(q.sent.size());
}

}  // namespace platform
