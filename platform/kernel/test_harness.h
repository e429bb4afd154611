// The test harness a process may run under.
//
// Code below the tests finds some faults of a test only while it runs (a modal dialog that
// nothing will ever answer would otherwise wait until the test runner kills the process). It
// reports them through the reporter that the test program's main installs, which turns them
// into failures of the running test. A product run installs none: there the same code does
// what it always does.
//
// Process-wide, set once at start before any thread that could report.
#pragma once

#include <string>

namespace platform {

using HarnessReporter = void (*)(const std::string& failure);

// Installs the reporter (nullptr removes it).
void SetHarnessReporter(HarnessReporter reporter);
// The installed reporter, or nullptr outside a test program.
HarnessReporter CurrentHarnessReporter();

}  // namespace platform
