// The bounded wait of a dialog for its filler thread when the dialog goes.
#pragma once

#include "platform/kernel/thread.h"

// Waits until `thread` has finished or `ms` milliseconds of the program's clock have passed,
// then lets the handle go (a filler still running ends on its own). Returns whether the thread
// had finished. Measured on the program's clock, so tests with a fake clock do not sit out the
// whole bound.
bool WaitForFillerAndClose(platform::ThreadHandle& thread, DWORD ms);
