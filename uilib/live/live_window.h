// The live face of the library: every top-level window of the UI thread becomes a real,
// undecorated GTK 3 window on the X display, painted by the same painter as the headless
// images (CPaintManagerUI::RenderToSurface), with real mouse, keyboard, window-manager and
// drag-and-drop input fed into it as window messages.
//
// The face is chosen once, at start, by StartLiveFace(): live when a display is there
// (DISPLAY set) and RAVENDEL_HEADLESS is not "1", headless otherwise. Nothing here does
// anything while the face is headless: every function below then answers "no window".
//
// Threads: GTK belongs to the thread that called StartLiveFace (the UI thread). Windows made
// by other threads stay headless. Every function here must be called on that thread.
#pragma once

#include <string>

#include "platform/windows/window.h"

typedef struct _GtkWidget GtkWidget;

namespace uilib::live {

// Starts the live face on the calling thread when a display is there and the environment does
// not ask for the headless face (RAVENDEL_HEADLESS=1). True when the live face runs (also when
// it was already started). False, and the headless face stays, when there is no display or it
// cannot be opened (the reason goes to the debug trace). Call before the first window.
bool StartLiveFace();
// Whether the live face runs in this process.
bool IsLive();

// ---- Native child widgets (the web view) ------------------------------------------------
//
// A live top-level window is a GtkWindow holding a GtkOverlay; the overlay's main child is the
// painted surface and native widgets float above it at client rectangles. Client coordinates
// are the window's own (the same pixels the painter draws, already scaled for DPI; in a
// right-to-left window the caller passes the rectangle as laid out, nothing is mirrored
// again here).

// The GtkOverlay of a live top-level window; nullptr for a headless face, a child window, a
// dead handle or a window of another thread. The overlay lives as long as the window; do not
// destroy it.
GtkWidget* ContainerOf(HWND top_level);
// Places `child` (any GtkWidget) over the window at `client_rect`, adding it to the overlay
// the first time and moving/resizing it afterwards; it is shown. The overlay takes a reference,
// so the widget lives until RemoveChildWidget or until the window is destroyed. False when the
// window has no live container or the rectangle is empty.
bool PlaceChildWidget(HWND top_level, GtkWidget* child, const RECT& client_rect);
// Takes the widget out of the window again (the overlay's reference goes); false when it is
// not a child placed there.
bool RemoveChildWidget(HWND top_level, GtkWidget* child);

// ---- For scripts and tests ----------------------------------------------------------------

// The X window id of a live top-level window (for `import -window <id>` and xdotool), 0 when
// the window is not live or not yet mapped.
unsigned long XWindowOf(HWND top_level);
// Whether the display shows the window with its latest paint (mapped, and painted since its
// controls last changed): a script or test may take its screenshot then.
bool ShowsLatestFrame(HWND top_level);
// Paints every live window whose controls changed since it was last painted, and serves the
// display's pending events, without waiting.
void PumpDisplay();

}  // namespace uilib::live
