// Helpers shared by the benchmark programs: timing and the closing ratio lines.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

namespace bench {

// Best wall time in seconds over `runs` runs (the least disturbed measurement).
inline double BestOf(int runs, const std::function<void()>& body) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    body();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::min(best, s);
  }
  return best;
}

// Best wall times in seconds of two bodies whose runs alternate, so that a disturbance of the
// machine (another program, the disk's write-back) falls on both alike.
inline std::pair<double, double> BestOfAlternating(int runs, const std::function<void()>& first,
                                                   const std::function<void()>& second) {
  double best_first = 1e300, best_second = 1e300;
  for (int i = 0; i < runs; ++i) {
    best_first = std::min(best_first, BestOf(1, first));
    best_second = std::min(best_second, BestOf(1, second));
  }
  return {best_first, best_second};
}

// The line scripts collect: "ratio <name> <ours/peer>" (time ratio, lower is better).
inline void PrintRatio(const std::string& name, double ours, double peer) {
  // The times themselves are for whoever watches the run; the result is the ratio.
  std::fprintf(stderr, "%-40s ours %.4fs  peer %.4fs\n", name.c_str(), ours, peer);
  std::printf("ratio %s %.3f\n", name.c_str(), peer > 0 ? ours / peer : 0.0);
}

}  // namespace bench
