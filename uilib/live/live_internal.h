// What the files of the live face share among themselves (not for the program).
#pragma once

#include "platform/windows/window.h"

typedef struct _GtkWidget GtkWidget;

namespace uilib::live {

// The GtkWindow of a live top-level window of the UI thread, nullptr when it has none.
GtkWidget* GtkWindowOf(HWND top_level);
// The user drags the window's caption or edge (from the press until the next release): the
// display's moves and sizes then always reach the window system.
void SetUserMoving(HWND top_level, bool moving);

// Input (live_input.cpp): hooks the display's mouse and key events of a window up to it.
void ConnectInput(GtkWidget* window, GtkWidget* area, HWND hwnd);
// The window has gone: input state that names it is dropped.
void ForgetInput(HWND hwnd);
// Asks for the keyboard focus for a window each time it is mapped.
void FocusWhenMapped(GtkWidget* window);
// The window has just been shown (popup menus take the pointer then).
void WindowMapped(GtkWidget* window, GtkWidget* area, HWND hwnd);
// The window takes files dropped from other programs (text/uri-list).
void AcceptDrops(GtkWidget* area, HWND hwnd);
// TranslateMessage for key messages the display posted (see platform/windows/window_backend.h).
int TranslateDisplayKey(const MSG& msg);

// The file chooser (live_file_chooser.cpp) answers the open-file dialog and folder browser.
void InstallFileChooser();

}  // namespace uilib::live
