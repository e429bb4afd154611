/*
 * Runs each body on a std::thread whose end is published through a shared State flag and condition
 * variable. Wait sleeps on that flag and then joins; Close joins a finished thread but detaches a
 * running one. A process-wide counter tracks live bodies for OtherRunningThreads.
 */
#include "platform/kernel/thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/machine/machine.h"

namespace platform {
namespace {
std::atomic<int> g_running{0};
thread_local bool t_started_by_handle = false;
}  // namespace

struct ThreadHandle::State {
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  std::thread thread;
};

ThreadHandle::ThreadHandle(std::function<void()> body) {
  if (HookEnabled(L"ThreadStartFails")) return;
  // The thread holds its own reference to the state, so a closed handle cannot leave it
  // signalling freed memory.
  auto s = std::make_shared<State>();
  // Counted before the thread exists, so the thread is included by the time the constructor
  // returns.
  ++g_running;
  try {
    s->thread = std::thread([s, body = std::move(body)]() mutable {
      t_started_by_handle = true;
      body();
      // Dropping the captures and the count before setting finished means a waiter woken below
      // sees both already released.
      body = nullptr;  // release captures before reporting the end
      --g_running;
      std::lock_guard<std::mutex> lock(s->mu);
      s->finished = true;
      s->cv.notify_all();
    });
  } catch (...) {
    // Undoes the early count, since no body will ever run to decrement it.
    --g_running;
    return;  // no thread (std::system_error): the handle stays invalid
  }
  state_ = std::move(s);
}

ThreadHandle::ThreadHandle(ThreadHandle&& other) noexcept : state_(std::move(other.state_)) {}

ThreadHandle& ThreadHandle::operator=(ThreadHandle&& other) noexcept {
  if (this != &other) {
    Close();
    state_ = std::move(other.state_);
  }
  return *this;
}

ThreadHandle::~ThreadHandle() { Close(); }

bool ThreadHandle::Running() const {
  if (!state_) return false;
  std::lock_guard<std::mutex> lock(state_->mu);
  return !state_->finished;
}

DWORD ThreadHandle::Wait(DWORD ms) {
  if (!state_) return WAIT_FAILED;
  {
    std::unique_lock<std::mutex> lock(state_->mu);
    if (ms == INFINITE) {
      state_->cv.wait(lock, [this] { return state_->finished; });
    } else if (!state_->cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return state_->finished; })) {
      return WAIT_TIMEOUT;
    }
  }
  // Skipped when the waiting thread is this thread itself, since a std::thread cannot join itself.
  if (state_->thread.joinable() && state_->thread.get_id() != std::this_thread::get_id())
    state_->thread.join();
  return WAIT_OBJECT_0;
}

void ThreadHandle::Close() {
  if (!state_) return;
  bool finished;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    finished = state_->finished;
  }
  if (state_->thread.joinable()) {
    // A finished thread is joined at once and a running one is detached, so Close never blocks.
    if (finished && state_->thread.get_id() != std::this_thread::get_id()) state_->thread.join();
    else state_->thread.detach();
  }
  state_.reset();
}

int OtherRunningThreads() { return g_running - (t_started_by_handle ? 1 : 0); }

DWORD CurrentThreadId() {
  static std::atomic<DWORD> next{1000};
  // Assigned on each thread's first call: 1000, then 1004, 1008 and so on.
  thread_local DWORD id = next.fetch_add(4);
  return id;
}

}  // namespace platform

DWORD GetCurrentThreadId() { return platform::CurrentThreadId(); }
