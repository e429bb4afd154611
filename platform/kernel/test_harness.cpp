/*
 * Keeps the reporter in an atomic function pointer, so installing and reading it need no lock.
 */
#include "platform/kernel/test_harness.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<HarnessReporter> g_reporter{nullptr};
}  // namespace

void SetHarnessReporter(HarnessReporter reporter) { g_reporter = reporter; }

HarnessReporter CurrentHarnessReporter() { return g_reporter; }

}  // namespace platform
