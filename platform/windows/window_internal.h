// The window system's shared state (not part of the platform's contract): the registry of
// classes and windows, the per-thread message queues, and the steps the window calls share.
//
// Locking: one registry mutex guards classes, windows and the thread-to-queue map; every queue
// has its own mutex for its posted and sent messages. The registry mutex may be held while a
// queue mutex is taken (PostMessageW does, so a message can never be queued for a window that
// DestroyWindow has already purged), never the other way round. No lock is held while a window
// procedure runs. Timers and focus are touched by the owner thread only and need no lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/windows/window.h"

namespace platform::internal {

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

}  // namespace platform::internal

struct HRGN__ {
  RECT box;
  SIZE corner;
};

namespace platform::internal {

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
Registry& Reg();

std::wstring Lower(std::wstring_view s);

// Caller holds Reg().mu.
std::shared_ptr<Window> FindLocked(HWND hwnd);

std::shared_ptr<Window> Find(HWND hwnd);

void Complete(const std::shared_ptr<SentCall>& call, LRESULT result);

ThreadQueue& MyQueue();

std::shared_ptr<ThreadQueue> MyQueuePtr();

// Runs a window's procedure on the calling thread if the window lives and is the thread's own.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

}  // namespace platform::internal
