// Helpers shared by the benchmark programs: timing and the closing ratio lines.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// Best wall times in seconds of bodies whose runs take turns (one run of each per round), so
// that a disturbance of the machine (another program, the disk's write-back) falls on all alike.
template <typename... Bodies>
std::array<double, sizeof...(Bodies)> BestOfEach(int rounds, const Bodies&... bodies) {
  std::array<double, sizeof...(Bodies)> best;
  best.fill(1e300);
  for (int i = 0; i < rounds; ++i) {
    std::size_t k = 0;
    ((best[k] = std::min(best[k], BestOf(1, bodies)), ++k), ...);
  }
  return best;
}

// `find` over a folder, its output thrown away; with `printf_format`, as -printf's format.
inline void RunFind(const std::string& folder, const std::string& printf_format = "") {
  std::string cmd = "find '" + folder + "'";
  if (!printf_format.empty()) cmd += " -printf '" + printf_format + "'";
  cmd += " > /dev/null";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "find failed\n");
}

// The line scripts collect: "ratio <name> <ours/peer>" (time ratio, lower is better).
inline void PrintRatio(const std::string& name, double ours, double peer) {
  // The times themselves are for whoever watches the run; the result is the ratio.
  std::fprintf(stderr, "%-40s ours %.4fs  peer %.4fs\n", name.c_str(), ours, peer);
  std::printf("ratio %s %.3f\n", name.c_str(), peer > 0 ? ours / peer : 0.0);
}

}  // namespace bench
