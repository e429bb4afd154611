// Top-level windows of other processes on the same machine: the part of FindWindowW,
// PostMessageW, SetForegroundWindow, IsIconic and ShowWindow that crosses processes (one copy
// of the program per machine, "/uninstall" closing a running copy, restart).
//
// Every top-level window of a process is published in the machine folder, under "windows/", as
// one entry file (its process id and start time, its class, its handle and the name of its
// process's channel). A process that publishes listens on one channel of its own (a local
// socket), where the other processes' requests for its windows are carried out on its side. A
// window of another process is seen here through a remote handle: an odd value that no local
// window ever has. An entry whose process has ended (no such process, or one started at another
// time under the same id) is ignored and removed; a request never reaches a process other than
// the one that published the entry.
//
// Only what the program needs crosses: posting WM_CLOSE (and WM_NULL), bringing to the front,
// the minimised state, showing or restoring, and the title. Other messages are refused, as
// their parameters may be addresses that mean nothing in another process.
//
// The window layer calls these functions; products call the window functions.
#pragma once

#include <string>

#include "platform/windows/window.h"

namespace platform {

// Publishes a top-level window of this process (a no-op without a machine folder). The channel
// starts with the first published window and serves until the process ends.
void PublishWindow(HWND hwnd, const std::wstring& class_name);
// Removes the window's entry (a no-op for a window that was not published).
void WithdrawWindow(HWND hwnd);

// Whether `hwnd` is a remote handle (a window of another process).
bool IsRemoteWindow(HWND hwnd);
// The most recently published live window of another process on this machine whose class
// matches (any case) and, when `window_name` is given, whose title equals it; nullptr when none.
HWND FindRemoteWindow(const wchar_t* class_name, const wchar_t* window_name);

// The window calls on a remote handle, carried out by the owner process. Each gives FALSE (0)
// when the owner cannot be reached within a few seconds or the window is gone.
BOOL RemotePostMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
BOOL RemoteSetForegroundWindow(HWND hwnd);
BOOL RemoteIsIconic(HWND hwnd);
BOOL RemoteShowWindow(HWND hwnd, int command);
std::wstring RemoteWindowText(HWND hwnd);
// Whether the owner process has the window in front (its GetForegroundWindow).
BOOL RemoteIsForeground(HWND hwnd);

}  // namespace platform
