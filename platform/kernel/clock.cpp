/*
 * Routes every time query through one process-wide Clock: the real one, built on steady_clock and
 * system_clock, unless a FakeClock has been installed. A FakeClock's time moves only through
 * AdvanceMs, SleepMs or SetUnixNow. The Windows-shaped functions at the end read CurrentClock on
 * each call, so installing or removing a clock affects them at once.
 */
#include "platform/kernel/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {
namespace {

class RealClock : public Clock {
 public:
  std::uint64_t MonotonicMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  void SleepMs(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  std::int64_t UnixNow() override {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  }
};

RealClock& Real() {
  // Allocated once and never deleted, so the real clock stays usable even from code that runs
  // during static destruction.
  static RealClock* clock = new RealClock;
  return *clock;
}

std::atomic<Clock*> current{nullptr};

}  // namespace

Clock& CurrentClock() {
  // Acquire pairs with the release store in SetClock, so a clock installed on one thread is seen
  // fully built on another.
  Clock* c = current.load(std::memory_order_acquire);
  return c ? *c : Real();
}

void SetClock(Clock* clock) { current.store(clock, std::memory_order_release); }

std::uint64_t FakeClock::MonotonicMs() {
  std::lock_guard<std::mutex> lock(mu_);
  return ticks_;
}

void FakeClock::SleepMs(std::uint32_t ms) {
  AdvanceMs(ms);
  // Let the threads being waited for run: fake time must not outrun real work forever.
  std::this_thread::sleep_for(std::chrono::microseconds(ms == 0 ? 0 : 200));
}

std::int64_t FakeClock::UnixNow() {
  std::lock_guard<std::mutex> lock(mu_);
  // Adds the whole seconds ticked since the last SetUnixNow or construction: base 1700000000 with
  // 86,420,000 ms ticked since gives 1700086420.
  return unix_base_ + static_cast<std::int64_t>((ticks_ - ticks_at_base_) / 1000);
}

void FakeClock::AdvanceMs(std::uint64_t ms) {
  std::lock_guard<std::mutex> lock(mu_);
  ticks_ += ms;
}

void FakeClock::SetUnixNow(std::int64_t unix_now) {
  std::lock_guard<std::mutex> lock(mu_);
  unix_base_ = unix_now;
  ticks_at_base_ = ticks_;
}

bool ToLocalTime(std::int64_t unix_seconds, LocalTime* out) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return false;
  out->year = tm.tm_year + 1900;
  out->month = tm.tm_mon + 1;
  out->day = tm.tm_mday;
  out->hour = tm.tm_hour;
  out->minute = tm.tm_min;
  out->second = tm.tm_sec;
  out->day_of_week = tm.tm_wday;
  return true;
}

}  // namespace platform

// Keeps only the low 32 bits, so 0xFFFFFF00 plus 20000 ticks reads 0x4D20.
DWORD GetTickCount() { return static_cast<DWORD>(platform::CurrentClock().MonotonicMs()); }
ULONGLONG GetTickCount64() { return platform::CurrentClock().MonotonicMs(); }
void Sleep(DWORD ms) { platform::CurrentClock().SleepMs(ms); }
std::int64_t UnixTimeNow() { return platform::CurrentClock().UnixNow(); }
platform::LocalTime GetLocalTimeNow() {
  platform::LocalTime lt;
  platform::ToLocalTime(UnixTimeNow(), &lt);
  return lt;
}
