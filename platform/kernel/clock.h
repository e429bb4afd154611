// Every time source of the program: tick count, sleep, wall clock, local time.
//
// The process-wide clock is real by default. Tests install a FakeClock (SetClock) whose time
// moves only when the test advances it or when a thread sleeps on it, so that 20-second stalls
// and once-a-day checks run in milliseconds. The installed clock is global mutable state by
// design; install it before starting threads and restore it (SetClock(nullptr)) at the end.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "platform/kernel/win_types.h"

namespace platform {

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, day_of_week = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start (GetTickCount wraps at 2^32 of these).
  virtual std::uint64_t MonotonicMs() = 0;
  virtual void SleepMs(std::uint32_t ms) = 0;
  // Seconds since 1970-01-01 UTC.
  virtual std::int64_t UnixNow() = 0;
};

// The clock in force (never null).
Clock& CurrentClock();
// Installs a clock; nullptr restores the real one. The caller keeps ownership.
void SetClock(Clock* clock);

// A clock that stands still until advanced. Sleep advances the clock by the slept time (so a
// loop that sleeps and polls sees time pass) and yields to other threads.
class FakeClock : public Clock {
 public:
  explicit FakeClock(std::int64_t unix_now = 1700000000, std::uint64_t ticks = 1000)
      : unix_base_(unix_now), ticks_(ticks), ticks_at_base_(ticks) {}
  std::uint64_t MonotonicMs() override;
  void SleepMs(std::uint32_t ms) override;
  std::int64_t UnixNow() override;
  void AdvanceMs(std::uint64_t ms);
  void SetUnixNow(std::int64_t unix_now);

 private:
  std::mutex mu_;
  std::int64_t unix_base_;
  std::uint64_t ticks_;
  std::uint64_t ticks_at_base_;
};

// Local time of a Unix time in the machine's time zone (the host's TZ). False for times the
// C library cannot convert.
bool ToLocalTime(std::int64_t unix_seconds, LocalTime* out);

}  // namespace platform

// Windows-shaped entry points over the current clock.
DWORD GetTickCount();               // 32-bit, wraps after 49.7 days of ticks
ULONGLONG GetTickCount64();
void Sleep(DWORD ms);
std::int64_t UnixTimeNow();         // time(nullptr)
platform::LocalTime GetLocalTimeNow();
