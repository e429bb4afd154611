/*
 * Inert definitions: the live face never starts, windows have no container or X window, and
 * placing widgets fails.
 */
#include "uilib/live_window.h"

namespace uilib::live {

bool StartLiveFace() { return false; }
bool IsLive() { return false; }
GtkWidget* ContainerOf(HWND) { return nullptr; }
bool PlaceChildWidget(HWND, GtkWidget*, const RECT&) { return false; }
bool RemoveChildWidget(HWND, GtkWidget*) { return false; }
unsigned long XWindowOf(HWND) { return 0; }
void PumpDisplay() {}

}  // namespace uilib::live
