// Helpers shared by the benchmark programs: timing and the closing ratio lines.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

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

// The line scripts collect: "ratio <name> <ours/peer>" (time ratio, lower is better).
inline void PrintRatio(const std::string& name, double ours, double peer) {
  // The times themselves are for whoever watches the run; the result is the ratio.
  std::fprintf(stderr, "%-40s ours %.4fs  peer %.4fs\n", name.c_str(), ours, peer);
  std::printf("ratio %s %.3f\n", name.c_str(), peer > 0 ? ours / peer : 0.0);
}

}  // namespace bench
