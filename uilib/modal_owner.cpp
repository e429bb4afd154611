#include "uilib/modal_owner.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/kernel/thread.h"

namespace uilib {
namespace {

// A window already gone holds nothing, even while its loop waits under another one to end.
struct OwnerHold {
  std::vector<HWND> modals;
  bool was_enabled = false;
};

// The owners' lock is held from the decision about an owner until it is carried out, so that
// no other thread's decision comes between them. EnableWindow sends WM_ENABLE to the owner,
// which may live on a thread that waits for this lock itself, or whose handler opens another
// modal window over it on the same thread: so the lock serves the calls sent to a thread that
// waits for it, and the thread that holds it may take it again.
struct Owners {
  std::mutex mu;     // guards holder and depth; held only briefly
  DWORD holder = 0;  // the thread that holds the owners' lock, 0 when none
  int depth = 0;     // how often that thread has taken it
  std::map<HWND, OwnerHold> holds;  // under the owners' lock
};
Owners& O() {
  static auto* owners = new Owners;
  return *owners;
}

std::mutex g_watcher_mu;
std::function<void(OwnerStep, HWND, HWND)>& Watcher() {
  static auto* watcher = new std::function<void(OwnerStep, HWND, HWND)>;
  return *watcher;
}

void Tell(OwnerStep step, HWND owner, HWND modal) {
  std::function<void(OwnerStep, HWND, HWND)> watcher;
  {
    std::lock_guard<std::mutex> lock(g_watcher_mu);
    watcher = Watcher();
  }
  if (watcher) watcher(step, owner, modal);
}

// The owners' lock, taken for a scope.
class OwnersLock {
 public:
  OwnersLock(HWND owner, HWND modal) {
    const DWORD me = platform::CurrentThreadId();
    bool told = false;
    platform::MsgWaitUntil(
        [&] {
          {
            std::lock_guard<std::mutex> lock(O().mu);
            if (O().holder == 0 || O().holder == me) {
              O().holder = me;
              ++O().depth;
              return true;
            }
          }
          if (!told) Tell(OwnerStep::kLockBusy, owner, modal);
          told = true;
          return false;
        },
        INFINITE);
  }
  ~OwnersLock() {
    std::lock_guard<std::mutex> lock(O().mu);
    if (--O().depth == 0) O().holder = 0;
  }
  OwnersLock(const OwnersLock&) = delete;
  OwnersLock& operator=(const OwnersLock&) = delete;
};

// The holds, for the thread that holds the owners' lock.
std::map<HWND, OwnerHold>& Holds() { return O().holds; }

}  // namespace

void SetOwnerStepWatcher(std::function<void(OwnerStep, HWND, HWND)> watcher) {
  std::lock_guard<std::mutex> lock(g_watcher_mu);
  Watcher() = std::move(watcher);
}

void HoldOwner(HWND owner, HWND modal) {
  OwnersLock lock(owner, modal);
  OwnerHold& hold = Holds()[owner];
  hold.modals.push_back(modal);
  if (hold.modals.size() > 1) return;
  hold.was_enabled = IsWindowEnabled(owner) != FALSE;
  Tell(OwnerStep::kDisabling, owner, modal);
  ::EnableWindow(owner, FALSE);
}

void ReleaseOwner(HWND owner, HWND modal) {
  OwnersLock lock(owner, modal);
  auto it = Holds().find(owner);
  if (it == Holds().end()) return;
  std::vector<HWND>& modals = it->second.modals;
  auto mine = std::find(modals.begin(), modals.end(), modal);
  if (mine == modals.end()) return;  // given back already as a window gone
  modals.erase(mine);
  modals.erase(std::remove_if(modals.begin(), modals.end(), [](HWND w) { return !IsWindow(w); }),
               modals.end());
  if (!modals.empty()) return;
  const bool give_back = it->second.was_enabled;
  Holds().erase(it);
  if (!give_back) return;
  Tell(OwnerStep::kEnabling, owner, modal);
  ::EnableWindow(owner, TRUE);
}

}  // namespace uilib
