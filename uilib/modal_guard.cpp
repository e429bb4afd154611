#include "uilib/modal_guard.h"

#include "platform/kernel/test_harness.h"
#include "platform/kernel/thread.h"
#include "platform/windows/window_backend.h"
#include "uilib/controls.h"
#include "uilib/paint_manager.h"

namespace uilib {

bool ModalGuardOn() {
  return platform::CurrentHarnessReporter() != nullptr && platform::CurrentWindowBackend() == nullptr;
}

bool AwaitQueuedMessage() {
  bool queued = false;
  platform::MsgWaitUntil(
      [&] {
        // Threads first: a worker posts before it stops counting, so once none counts, what it
        // posted is in the queue.
        const bool workers = platform::OtherRunningThreads() > 0;
        MSG msg;
        queued = PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE) != FALSE;
        return queued || !workers;
      },
      INFINITE);
  return queued;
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
      if (!c->IsShown() || c->GetText().empty()) return;
      texts += (texts.empty() ? "" : ", ") + std::string("\"") + ToUtf8(c->GetText()) + "\"";
    });
  }
  failure += texts.empty() ? ", showing no text." : ", showing " + texts + ".";
  failure += " Queue a step for it (uilib::RunWhenReady) if the test means to meet it; it is cancelled.";
  report(failure);
}

}  // namespace uilib
