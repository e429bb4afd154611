// What the user interface hands start-up (core/startup.h): the drop-shadow class, the message
// dialog, the DPI, the skinned library's resources and the main window with its message loop.
// The program's entry sets it with its main window; tests set it the same way with theirs.
#pragma once

#include <functional>

#include "core/startup.h"

class CWindowWnd;

// Makes the main window object on the heap, not yet created; nullptr when it cannot be made.
// The object deletes itself when its window goes (OnFinalMessage), so start-up never deletes it.
using MainWindowMaker = std::function<CWindowWnd*()>;

// The whole wiring, with `make_main_window` for the main window (an empty one makes none).
StartupWiring UiStartupWiring(MainWindowMaker make_main_window);
