// Telling a running process from a later one that was given its number.
//
// The host hands a process number out again once its process has ended; the number together
// with the process's start time names one process until the host restarts. Files that name
// their process (the window registry's entries, the temporaries of file_replace.h) carry both.
#pragma once

#include <string>

namespace platform {

// The start time of the process numbered `pid`, as the host gives it (clock ticks since the host
// started, as text); empty when no such process runs or the host does not say.
std::string ProcessStartTime(long pid);

}  // namespace platform
