// The owners of modal windows (CWindowWnd::ShowModal): the modal windows now open over each
// owner, whatever threads run their loops. The first one over an owner disables it; the last
// one gives it back, and only if it took input before the first came.
//
// Process-wide state, under the owners' lock.
#pragma once

#include <functional>

#include "platform/windows/window.h"

namespace uilib {

// `modal` is now modal over `owner`; the owner is disabled when it is the first.
void HoldOwner(HWND owner, HWND modal);
// `modal` is modal over `owner` no more (nothing when it held nothing). Windows over the owner
// that are gone hold nothing either; when none is left the owner takes input again, if it took
// input before the first came.
void ReleaseOwner(HWND owner, HWND modal);

// What a test may watch of the owners' bookkeeping, on the thread where it happens.
enum class OwnerStep {
  kLockBusy,   // a thread found the owners' lock held by another and waits for it
  kDisabling,  // decided: the owner is disabled now (called before it is done)
  kEnabling,   // decided: the owner takes input again now (called before it is done)
};
// Installs the watcher of a test (an empty function removes it). Process-wide; a test installs
// it before the windows it watches open and removes it before it ends.
void SetOwnerStepWatcher(std::function<void(OwnerStep step, HWND owner, HWND modal)> watcher);

}  // namespace uilib
