/*
 * Sets a single deadline on GetTickCount64 when a fetch starts, so every later stage of that fetch
 * is measured against the same end.
 */
#include "core/fetch_limits.h"

#include "platform/kernel/clock.h"

FetchRun::FetchRun(const FetchLimits& limits) : limits_(limits) {
  if (limits.time_limit_ms != kNoTimeLimit) end_tick_ = GetTickCount64() + limits.time_limit_ms;
}

std::uint32_t FetchRun::LeftMs() const {
  if (limits_.time_limit_ms == kNoTimeLimit) return kNoTimeLimit;
  const std::uint64_t now = GetTickCount64();
  // For example, an end of 6000 gives 1500 ms at tick 4500, and 0 at any tick from 6000 on.
  return now >= end_tick_ ? 0 : static_cast<std::uint32_t>(end_tick_ - now);
}

FetchLimits FetchRun::Left() const {
  FetchLimits left = limits_;
  left.time_limit_ms = LeftMs();
  return left;
}

bool FetchRun::Over() const { return limits_.Stopped() || LeftMs() == 0; }
