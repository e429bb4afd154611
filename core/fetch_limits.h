// What bounds one fetch of text from outside, for every text transport of core/http_get.h and
// core/curl_client.h: how many answer bytes are held, how long the fetch may take in all, and a
// flag that ends it early.
//
// The answer cap keeps a host that streams without end from filling the process: past it the
// transfer ends as a broken connection ends it, keeping what arrived up to the cap. The time
// limit is measured on the program's clock (platform/kernel/clock.h) from the fetch's start and
// covers every stage and attempt of the fetch together. A set stop flag ends the fetch at the
// transport's next check (between blocks, and in the transfer's own progress checks, which
// come at least about once a second).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The answer bytes any transport keeps of one text answer.
inline constexpr std::size_t kMaxAnswerBytes = 16u << 20;
// No time limit beyond the transports' own connect, stall and outside-site limits.
inline constexpr std::uint32_t kNoTimeLimit = 0xFFFFFFFFu;

struct FetchLimits {
  std::uint32_t time_limit_ms = kNoTimeLimit;  // 0 gives the fetch no time at all
  const std::atomic<bool>* stop = nullptr;     // owned by the caller, alive for the whole fetch
  std::size_t max_answer_bytes = kMaxAnswerBytes;

  bool Stopped() const { return stop != nullptr && stop->load(); }
};

// One fetch under way: its limits with the end fixed on the program's clock when it starts.
class FetchRun {
 public:
  explicit FetchRun(const FetchLimits& limits);
  // What the fetch's next stage gets: the same cap and stop, and the time that is left.
  FetchLimits Left() const;
  // Milliseconds left (kNoTimeLimit without a limit, 0 once the time is up).
  std::uint32_t LeftMs() const;
  // True once the stop is set or the time is up: nothing more may be fetched.
  bool Over() const;
  // The end as a tick of GetTickCount64, 0 without a time limit.
  std::uint64_t EndTick() const { return limits_.time_limit_ms == kNoTimeLimit ? 0 : end_tick_; }
  const FetchLimits& limits() const { return limits_; }

 private:
  FetchLimits limits_;
  std::uint64_t end_tick_ = 0;  // GetTickCount64's tick at the end, when there is a limit
};
