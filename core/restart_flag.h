// Whether the program starts itself again, with "/Restart", once its message loop has ended.
// Set only by the language switch; never cleared within a run. Written on the UI thread and read
// by wWinMain on the same thread after the loop, so a plain atomic byte is enough.
#pragma once

#include <atomic>

inline std::atomic<bool> RestartFlag{false};
