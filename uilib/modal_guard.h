// The guard of a test program against a modal loop that nothing will ever answer.
//
// Headless, a test answers the dialogs it expects with steps queued before the dialog opens
// (RunWhenReady); the program's own work ends others (a wait dialog closes when its worker
// returns). A dialog that the test did not expect would wait in its loop until the test runner
// kills the process, and name nothing. So in a test program (a harness reporter installed,
// test_harness.h) CWindowWnd::ShowModal asks the guard whenever its queue runs dry: when no
// message is queued for the thread and no worker thread is left that could post one, nothing
// can end the loop any more. The dialog is then reported as a failure of the running test, by
// its C++ type, window class, title and the texts it shows, and cancelled.
//
// Live (a display backend installed), input comes from the display, which no count of threads
// foresees: the guard stays out. A product run has no reporter and no guard.
#pragma once

#include <string>

#include "platform/windows/window.h"

namespace uilib {

// Whether the modal loops of this process are guarded.
bool ModalGuardOn();

// Waits, serving the calls sent to the calling thread, until a message is queued for it (true)
// or no other worker thread runs and none is queued (false: nothing can end a loop waiting
// here).
bool AwaitQueuedMessage();

// Reports `dialog`, whose window object is of C++ type `type_name`, to the test harness as a
// modal dialog that nothing answers: its type, window class, title and the texts its shown
// controls carry.
void ReportUnansweredDialog(HWND dialog, const std::string& type_name);

}  // namespace uilib
