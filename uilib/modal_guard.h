// The guard of a test program against a modal loop that nothing will ever answer.
//
// Headless, a test answers the dialogs it expects with steps queued before the dialog opens
// (RunWhenReady); the program's own work ends others (a wait dialog closes when its worker
// returns); a thread of the test may answer one late (a std::thread, the test's main thread
// answering a dialog whose loop runs on a worker, another process through the window channel).
// A dialog that the test did not expect would wait in its loop until the test runner kills the
// process, and name nothing. So in a test program (a harness reporter installed,
// test_harness.h) CWindowWnd::ShowModal asks the guard whenever its queue runs dry. While a
// worker thread runs (ThreadHandle) the loop is that worker's to end, and waits. Threads that
// no count foresees may still answer: only when nothing has been queued for the thread and no
// worker has run for a grace period (real time, a few seconds) is the dialog unanswered. It is
// then reported as a failure of the running test, by its C++ type, window class, title and the
// texts it shows, and cancelled. A loop answered in time costs nothing more than its wait.
//
// Live (a display backend installed), input comes from the display, which no count of threads
// foresees: the guard stays out. A product run has no reporter and no guard.
#pragma once

#include <string>

#include "platform/windows/window.h"

namespace uilib {

// Whether the modal loops of this process are guarded.
bool ModalGuardOn();

// How long, in real milliseconds, a loop waits for an answer with nothing queued and no worker
// running before its dialog counts as unanswered (the program's clock may be a test's fake one,
// which stands still). Process-wide; kUnansweredGraceMs unless a test sets another (a test of
// the guard's failure need not wait the real grace). Returns the grace it replaces.
constexpr DWORD kUnansweredGraceMs = 5000;
DWORD SetUnansweredGrace(DWORD ms);
// Sets the grace for a scope.
class ScopedUnansweredGrace {
 public:
  explicit ScopedUnansweredGrace(DWORD ms) : before_(SetUnansweredGrace(ms)) {}
  ~ScopedUnansweredGrace() { SetUnansweredGrace(before_); }
  ScopedUnansweredGrace(const ScopedUnansweredGrace&) = delete;
  ScopedUnansweredGrace& operator=(const ScopedUnansweredGrace&) = delete;

 private:
  DWORD before_;
};

// Waits, serving the calls sent to the calling thread, until a message is queued for it or
// `dialog` is gone (true), or until nothing has been queued while no worker thread ran for the
// grace period (false: nothing answered the dialog). Without `grace` it gives up as soon as no
// worker runs and nothing is queued (for a dialog already cancelled).
bool AwaitQueuedMessage(HWND dialog, bool grace);

// Reports `dialog`, whose window object is of C++ type `type_name`, to the test harness as a
// modal dialog that nothing answers: its type, window class, title and the texts its shown
// controls carry.
void ReportUnansweredDialog(HWND dialog, const std::string& type_name);

}  // namespace uilib
