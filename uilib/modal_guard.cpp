/*
 * Implements the guard's checks: whether guarding applies, the process-wide grace, a wait that
 * ends when a message is queued, the dialog is gone or the grace expires, and a harness report
 * that names a dialog nothing answered.
 */
#include "uilib/modal_guard.h"

#include <atomic>
#include <chrono>
#include <optional>

#include "platform/kernel/test_harness.h"
#include "platform/kernel/thread.h"
#include "platform/windows/window_backend.h"
#include "uilib/controls.h"
#include "uilib/paint_manager.h"

namespace uilib {

bool ModalGuardOn() {
  // A display backend means live input could answer at any time, so only headless test runs are
  // guarded.
  return platform::CurrentHarnessReporter() != nullptr && platform::CurrentWindowBackend() == nullptr;
}

namespace {
std::atomic<DWORD> g_grace_ms{kUnansweredGraceMs};
}  // namespace

// Returns the old grace so ScopedUnansweredGrace can restore it.
DWORD SetUnansweredGrace(DWORD ms) { return g_grace_ms.exchange(ms); }

bool AwaitQueuedMessage(HWND dialog, bool grace) {
  using Clock = std::chrono::steady_clock;
  const auto patience = std::chrono::milliseconds(grace ? g_grace_ms.load() : 0);
  std::optional<Clock::time_point> idle_since;  // nothing queued and no worker since then
  bool answered = false;
  platform::MsgWaitUntil(
      [&] {
        // Threads first: a worker posts before it stops counting, so once none counts, what it
        // posted is in the queue.
        const bool workers = platform::OtherRunningThreads() > 0;
        MSG msg;
        // PM_NOREMOVE leaves the message for the modal loop to handle; a dialog already destroyed
        // also counts as answered.
        answered = !IsWindow(dialog) || PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE) != FALSE;
        if (answered) return true;
        if (workers) {
          // A running worker restarts the idle period, so the grace counts from the first check
          // without one; with 5000 ms, idle from t=2 s gives up at t=7 s.
          idle_since.reset();
          return false;
        }
        const Clock::time_point now = Clock::now();
        if (!idle_since) idle_since = now;
        return now - *idle_since >= patience;
      },
      INFINITE);
  return answered;
}

void ReportUnansweredDialog(HWND dialog, const std::string& type_name) {
  platform::HarnessReporter report = platform::CurrentHarnessReporter();
  if (!report) return;
  std::string failure = "A modal dialog that nothing answers: " + type_name + " (window class \"" +
                        ToUtf8(GetClassNameString(dialog)) + "\", title \"" +
                        ToUtf8(GetWindowTextString(dialog)) + "\")";
  std::string texts;
  CPaintManagerUI* pm = CPaintManagerUI::FromWindow(dialog);
  if (pm && pm->GetRoot()) {
    pm->GetRoot()->ForEach([&](CControlUI* c) {
      // Hidden controls and empty texts are left out of the report.
      if (!c->IsShown() || c->GetText().empty()) return;
      texts += (texts.empty() ? "" : ", ") + std::string("\"") + ToUtf8(c->GetText()) + "\"";
    });
  }
  failure += texts.empty() ? ", showing no text." : ", showing " + texts + ".";
  failure += " Queue a step for it (uilib::RunWhenReady) if the test means to meet it; it is cancelled.";
  report(failure);
}

}  // namespace uilib
