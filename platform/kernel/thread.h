// Worker threads with a bounded wait and a non-joining close.
//
// A destroyed joinable std::thread terminates the process, so the product never holds one
// directly. A ThreadHandle owns a std::thread; Wait(ms) tells whether it has finished within the
// time; Close() lets it run on detached (its work must hold shared ownership of what it uses);
// the destructor joins when the thread has finished and detaches otherwise (never terminates).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/kernel/win_types.h"

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

namespace platform {

class ThreadHandle {
 public:
  ThreadHandle() = default;
  // Starts `body` on a new thread. As with CreateThread, a thread that cannot be had is a
  // result, never an exception: the handle is then not Valid() (Wait gives WAIT_FAILED). The
  // machine's hook "ThreadStartFails" makes every start fail so.
  explicit ThreadHandle(std::function<void()> body);
  ThreadHandle(ThreadHandle&&) noexcept;
  ThreadHandle& operator=(ThreadHandle&&) noexcept;
  ThreadHandle(const ThreadHandle&) = delete;
  ThreadHandle& operator=(const ThreadHandle&) = delete;
  ~ThreadHandle();

  bool Running() const;  // started and not yet finished
  bool Valid() const { return state_ != nullptr; }
  // Waits up to `ms` milliseconds (INFINITE for no limit) of real time. Returns
  // WAIT_OBJECT_0 when the thread has finished (it is then joined), WAIT_TIMEOUT otherwise,
  // WAIT_FAILED when there is no thread.
  DWORD Wait(DWORD ms);
  // Gives the thread up without waiting; it runs to its end on its own.
  void Close();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// How many threads started through a ThreadHandle are running, the calling thread not counted.
// A thread counts from before its handle's constructor returns until its body has returned, so
// a message it posts before it ends is queued by the time it stops counting.
int OtherRunningThreads();

// The calling thread's id as Windows would give it (stable, non-zero).
DWORD CurrentThreadId();

}  // namespace platform

DWORD GetCurrentThreadId();
