// Tests that need a tool of the host which scripts/setup installs (Wine, the mingw-w64 cross
// compilers, a small file system to fill): on a developer's machine a missing tool skips the
// test with the reason; in CI, where setup has run, it is a failure, so that a broken runner
// cannot pass the suite by skipping what it could not run.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace testsupport {

// Whether the suite runs in CI: the environment variable CI is set to anything but "", "0"
// or "false" (CI services set CI=true; .ci/run sets it too).
inline bool InContinuousIntegration() {
  const char* ci = std::getenv("CI");
  if (!ci) return false;
  const std::string_view value(ci);
  return !value.empty() && value != "0" && value != "false";
}

// The reasons the tests give.
inline constexpr char kNoWindowsRunner[] = "no runner for Windows programs on this host (install wine64)";
inline constexpr char kNoMingwFixtures[] = "the mingw-w64 fixtures could not be built (install g++-mingw-w64)";

}  // namespace testsupport

// Skips the calling test with `why` when `available` is false, or fails it in CI.
#define REQUIRE_TOOL(available, why)                                    \
  do {                                                                  \
    if (!(available)) {                                                 \
      if (::testsupport::InContinuousIntegration()) {                   \
        FAIL() << (why) << " (in CI the runner must provide it)";      \
      }                                                                 \
      GTEST_SKIP() << (why);                                            \
    }                                                                   \
  } while (0)
