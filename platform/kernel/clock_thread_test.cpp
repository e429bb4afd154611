/*
 * Checks that a FakeClock drives the tick count, sleep and Unix time. Also checks that a
 * ThreadHandle waits with a bound, closes without joining, detaches when destroyed, and turns a
 * failed start into an invalid handle.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/thread.h"
#include "platform/machine/machine.h"

namespace {

TEST(Clock, FakeClockMovesOnlyWhenAdvancedOrSlept) {
  // Ticks start 256 below 2^32, so the 20-second sleep carries the 32-bit tick count past its
  // wrap.
  platform::FakeClock fake(1700000000, 0xFFFFFF00ull);
  platform::SetClock(&fake);
  DWORD t0 = GetTickCount();
  EXPECT_EQ(GetTickCount(), t0);
  Sleep(20000);  // a 20-second stall passes at once
  EXPECT_EQ(GetTickCount() - t0, 20000u);
  // The 32-bit tick count wraps; differences stay right in unsigned arithmetic.
  EXPECT_LT(GetTickCount(), t0);
  fake.AdvanceMs(86400 * 1000ull);
  // The 20 seconds slept and the day advanced both count toward Unix time, since neither call
  // resets the base.
  EXPECT_EQ(UnixTimeNow(), 1700000000 + 86400 + 20);
  fake.SetUnixNow(0);
  EXPECT_EQ(UnixTimeNow(), 0);
  platform::SetClock(nullptr);
  // With no clock installed, the real system time is read again.
  EXPECT_GT(UnixTimeNow(), 1700000000);
}

TEST(Thread, BoundedWaitThenCloseWithoutJoining) {
  std::atomic<bool> release{false};
  auto shared = std::make_shared<std::atomic<int>>(0);
  platform::ThreadHandle t([&release, shared] {
    while (!release) std::this_thread::yield();
    *shared = 1;
  });
  EXPECT_TRUE(t.Running());
  EXPECT_EQ(t.Wait(10), WAIT_TIMEOUT);
  // The body holds the counter by shared ownership, so it can finish after the handle is closed;
  // the loop below waits for that before release goes out of scope.
  t.Close();  // must not block nor terminate the process
  EXPECT_FALSE(t.Valid());
  release = true;
  while (*shared != 1) std::this_thread::yield();
}

TEST(Thread, WaitJoinsAFinishedThread) {
  int value = 0;
  platform::ThreadHandle t([&value] { value = 7; });
  EXPECT_EQ(t.Wait(INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(value, 7);
  EXPECT_FALSE(t.Running());
  platform::ThreadHandle none;
  EXPECT_EQ(none.Wait(0), WAIT_FAILED);
  // Destroying a handle of a still-running thread detaches it instead of terminating.
  auto go = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  { platform::ThreadHandle running([go, done] { while (!*go) std::this_thread::yield(); *done = true; }); }
  *go = true;
  while (!*done) std::this_thread::yield();
}

TEST(Thread, AThreadThatCannotStartIsAnInvalidHandle) {
  // The hook is cleared right after the constructor, so only this one start fails, which the
  // second handle below confirms.
  platform::SetHook(L"ThreadStartFails", true);
  bool ran = false;
  platform::ThreadHandle t([&ran] { ran = true; });
  platform::SetHook(L"ThreadStartFails", false);
  EXPECT_FALSE(t.Valid());
  EXPECT_FALSE(t.Running());
  EXPECT_EQ(t.Wait(INFINITE), WAIT_FAILED);
  t.Close();
  EXPECT_FALSE(ran);
  platform::ThreadHandle next([&ran] { ran = true; });
  EXPECT_EQ(next.Wait(INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ran);
}

}  // namespace
