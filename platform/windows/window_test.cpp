/*
 * Tests for the window layer, run against its Win32-style functions. Each window is built through
 * the `Make` helper, whose `Handler` records every message and can answer some of them. The tests
 * cover class registration, the order of creation and destruction messages, posted and sent
 * messages across threads, waits that keep serving sent calls, nested loops, timers driven by a
 * fake clock, lookup by class and title, state changes, and the screen's defaults. Handlers that
 * run on other threads write into `Handler::seen` under `Handler::mu`.
 */
#include "platform/windows/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/thread.h"
#include "platform/machine/machine.h"

namespace {

// A window whose procedure is a std::function, set up the way the UI library does it: the
// creation parameter arrives with WM_NCCREATE and is kept in the user data.
struct Handler {
  // Runs after the message is recorded; returning kDefault (-12345) passes the message on to
  // DefWindowProcW.
  std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> on_message;
  std::mutex mu;
  std::vector<UINT> seen;
  // Gives a copy taken under the lock, so a test can read it while another thread's window is
  // still being sent messages.
  std::vector<UINT> Seen() {
    std::lock_guard<std::mutex> lock(mu);
    return seen;
  }
};

// The Handler pointer arrives as lpCreateParams on WM_NCCREATE and is kept in GWLP_USERDATA; every
// later message finds it there. Messages that come before WM_NCCREATE, or to a window made without
// a Handler, go straight to DefWindowProcW. It uses the literal -12345 because kDefault is only
// declared below it.
LRESULT CALLBACK_Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* h = reinterpret_cast<Handler*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (h) {
    {
      std::lock_guard<std::mutex> lock(h->mu);
      h->seen.push_back(msg);
    }
    if (h->on_message) {
      LRESULT r = h->on_message(hwnd, msg, wp, lp);
      if (r != -12345) return r;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}
// The "not handled" answer for on_message; a real result of -12345 could not be returned through a
// Handler.
constexpr LRESULT kDefault = -12345;

class WindowTest : public ::testing::Test {
 protected:
  // The class stays registered for the whole test binary; the static flag registers it once, as a
  // second RegisterClassExW with the same name would fail.
  void SetUp() override {
    WNDCLASSEXW wc;
    wc.lpfnWndProc = &CALLBACK_Proc;
    wc.lpszClassName = L"TestWnd";
    wc.style = CS_DBLCLKS;
    static bool registered = false;
    if (!registered) {
      ASSERT_NE(RegisterClassExW(&wc), 0);
    }
    registered = true;
  }
  HWND Make(Handler* h, DWORD style = WS_POPUP, HWND parent = nullptr,
            const wchar_t* title = L"") {
    // Every test window starts at 10,20 with size 300x200, which is what the geometry checks below
    // rely on; `h` becomes the creation parameter.
    return CreateWindowExW(0, L"TestWnd", title, style, 10, 20, 300, 200, parent, nullptr,
                           nullptr, h);
  }
  // Runs the calling thread's loop until `hwnd` is gone.
  static void LoopUntilDestroyed(HWND hwnd) {
    MSG m;
    // IsWindow is checked before each GetMessageW, so the loop stops right after the message that
    // destroys the window; later messages stay queued for the caller.
    while (IsWindow(hwnd) && GetMessageW(&m, nullptr, 0, 0)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
};

TEST_F(WindowTest, ClassRegistrationIsCaseInsensitiveAndUnique) {
  WNDCLASSEXW wc;
  wc.lpfnWndProc = &DefWindowProcW;
  // "testwnd" clashes with the "TestWnd" registered in SetUp, because class names compare without
  // regard to case.
  wc.lpszClassName = L"testwnd";
  EXPECT_EQ(RegisterClassExW(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

  WNDCLASSEXW info;
  ASSERT_TRUE(GetClassInfoExW(nullptr, L"TESTWND", &info));
  EXPECT_EQ(info.style, static_cast<UINT>(CS_DBLCLKS));
  EXPECT_EQ(info.lpfnWndProc, &CALLBACK_Proc);

  wc.lpszClassName = L"OnceWnd";
  wc.style = CS_HREDRAW | CS_VREDRAW;
  ASSERT_NE(RegisterClassExW(&wc), 0);
  // Unregistering also ignores case; a second unregister of the same class then fails.
  EXPECT_TRUE(UnregisterClassW(L"oncewnd", nullptr));
  EXPECT_FALSE(GetClassInfoExW(nullptr, L"OnceWnd", &info));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
  EXPECT_FALSE(UnregisterClassW(L"OnceWnd", nullptr));

  EXPECT_EQ(CreateWindowExW(0, L"NoSuchClass", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                            nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

// On creation, WM_SIZE and WM_MOVE come after WM_CREATE, and WM_SHOWWINDOW is added only because
// of WS_VISIBLE. On destruction, owned windows go before the owner's WM_DESTROY, and children go
// after it but before the owner's WM_NCDESTROY.
TEST_F(WindowTest, CreationAndDestructionSendTheirMessagesInOrder) {
  Handler owner_h, owned_h, child_h;
  std::vector<std::string> order;
  owner_h.on_message = [&](HWND, UINT m, WPARAM, LPARAM) {
    if (m == WM_DESTROY) order.push_back("owner destroy");
    if (m == WM_NCDESTROY) order.push_back("owner ncdestroy");
    return kDefault;
  };
  owned_h.on_message = [&](HWND, UINT m, WPARAM, LPARAM) {
    if (m == WM_NCDESTROY) order.push_back("owned gone");
    return kDefault;
  };
  child_h.on_message = [&](HWND, UINT m, WPARAM, LPARAM) {
    if (m == WM_NCDESTROY) order.push_back("child gone");
    return kDefault;
  };
  HWND owner = Make(&owner_h, WS_POPUP | WS_VISIBLE, nullptr, L"Owner");
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner_h.Seen(),
            (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW}));
  EXPECT_TRUE(IsWindowVisible(owner));
  RECT r;
  ASSERT_TRUE(GetWindowRect(owner, &r));
  EXPECT_EQ(r.left, 10);
  // The window rect is 10,20 to 310,220; the client rect below is the same size placed at 0,0.
  EXPECT_EQ(r.bottom, 220);
  ASSERT_TRUE(GetClientRect(owner, &r));
  EXPECT_EQ(r.right, 300);
  EXPECT_EQ(GetWindowTextString(owner), L"Owner");

  HWND owned = Make(&owned_h, WS_POPUP, owner);
  HWND child = Make(&child_h, WS_CHILD | WS_VISIBLE, owner);
  ASSERT_TRUE(owned && child);
  EXPECT_EQ(GetWindow(owned, GW_OWNER), owner);
  EXPECT_EQ(GetParent(child), owner);
  ASSERT_TRUE(GetWindowRect(child, &r));
  // The child's own 10,20 is taken relative to its parent, so on screen it sits at 10+10, 20+20.
  EXPECT_EQ(r.left, 20);  // inside the owner at 10,20
  EXPECT_EQ(r.top, 40);
  POINT pt{5, 6};
  ASSERT_TRUE(ClientToScreen(child, &pt));
  EXPECT_EQ(pt.x, 25);
  EXPECT_EQ(pt.y, 46);
  // 25,46 on screen minus the owner's origin 10,20 gives 15,26.
  ASSERT_TRUE(ScreenToClient(owner, &pt));
  EXPECT_EQ(pt.x, 15);
  EXPECT_EQ(pt.y, 26);

  EXPECT_TRUE(DestroyWindow(owner));
  EXPECT_EQ(order, (std::vector<std::string>{"owned gone", "owner destroy", "child gone",
                                             "owner ncdestroy"}));
  EXPECT_FALSE(IsWindow(owner));
  EXPECT_FALSE(IsWindow(owned));
  EXPECT_FALSE(IsWindow(child));
  // A second destroy fails on the handle that is now gone.
  EXPECT_FALSE(DestroyWindow(owner));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// A window procedure that returns -1 from WM_CREATE aborts creation: CreateWindowExW gives
// nullptr, yet the window still got WM_NCDESTROY and its handle is dead.
TEST_F(WindowTest, FailedCreationLeavesNoWindow) {
  Handler h;
  HWND seen = nullptr;
  h.on_message = [&](HWND hwnd, UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m == WM_CREATE) {
      seen = hwnd;
      return -1;
    }
    return kDefault;
  };
  EXPECT_EQ(Make(&h), nullptr);
  ASSERT_TRUE(seen);
  EXPECT_FALSE(IsWindow(seen));
  auto s = h.Seen();
  EXPECT_NE(std::find(s.begin(), s.end(), WM_NCDESTROY), s.end());
}

TEST_F(WindowTest, PostedMessagesArriveInOrderAndDieWithTheirWindow) {
  Handler h;
  std::vector<WPARAM> got;
  h.on_message = [&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
    if (m == WM_USER + 1) got.push_back(wp);
    return kDefault;
  };
  HWND w = Make(&h);
  // Fifty posts are followed by a quit; the quit comes out only after every posted message, and
  // GetMessageW returns 0 for it with wParam 3.
  for (WPARAM i = 0; i < 50; ++i) ASSERT_TRUE(PostMessageW(w, WM_USER + 1, i, 0));
  PostQuitMessage(3);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
  ASSERT_EQ(got.size(), 50u);
  for (WPARAM i = 0; i < 50; ++i) EXPECT_EQ(got[i], i);

  // Messages still queued for a window that goes are dropped; posting to it then fails.
  ASSERT_TRUE(PostMessageW(w, WM_USER + 1, 99, 0));
  // A null hwnd makes this a thread message; it does not belong to `w`, so it outlives the window.
  ASSERT_TRUE(PostMessageW(nullptr, WM_USER + 2, 7, 0));
  DestroyWindow(w);
  EXPECT_FALSE(PostMessageW(w, WM_USER + 1, 100, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 2);  // the thread message survives
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(got.size(), 50u);
}

TEST_F(WindowTest, PeekFiltersAndNoRemove) {
  Handler h;
  HWND w = Make(&h);
  PostMessageW(w, WM_USER + 5, 1, 0);
  PostMessageW(w, WM_USER + 6, 2, 0);
  MSG m;
  // A range whose low and high are both WM_USER+6 skips the earlier WM_USER+5. PM_NOREMOVE leaves
  // the message queued, so the PM_REMOVE right after finds it again.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 6, WM_USER + 6, PM_NOREMOVE));
  EXPECT_EQ(m.wParam, 2u);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 6, WM_USER + 6, PM_REMOVE));
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 5);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(w);
}

// The scan-engine pattern: the UI thread waits for a worker while the worker asks the UI
// thread, synchronously, to do something for it. The wait must serve the call, and the worker's
// posted messages must stay queued, in order, for the loop after the wait.
TEST_F(WindowTest, WaitForThreadServesCallsSentByTheWorker) {
  Handler h;
  std::thread::id served_on;
  h.on_message = [&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
    if (m == WM_USER + 10) {
      served_on = std::this_thread::get_id();
      return static_cast<LRESULT>(wp * 2);
    }
    return kDefault;
  };
  HWND w = Make(&h);
  std::vector<LRESULT> answers;
  platform::ThreadHandle worker([&] {
    for (int i = 1; i <= 20; ++i) {
      PostMessageW(w, WM_USER + 11, i, 0);
      answers.push_back(SendMessageW(w, WM_USER + 10, i, 0));
    }
  });
  EXPECT_EQ(platform::MsgWaitForThread(worker, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(served_on, std::this_thread::get_id());
  ASSERT_EQ(answers.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(answers[i], 2 * (i + 1));
  MSG m;
  for (int i = 1; i <= 20; ++i) {
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_USER + 11);
    EXPECT_EQ(m.wParam, static_cast<WPARAM>(i));
  }
  DestroyWindow(w);
}

TEST_F(WindowTest, WaitsEndOnTimeoutAndOnFlags) {
  std::atomic<bool> release{false};
  platform::ThreadHandle worker([&] {
    while (!release.load()) std::this_thread::yield();
  });
  // The worker keeps spinning, so a 20 ms wait times out; a 0 ms wait on a flag that is still
  // false checks it once and times out.
  EXPECT_EQ(platform::MsgWaitForThread(worker, 20), WAIT_TIMEOUT);
  EXPECT_EQ(platform::MsgWaitForFlag(release, 0), WAIT_TIMEOUT);
  release = true;
  EXPECT_EQ(platform::MsgWaitForFlag(release, 0), WAIT_OBJECT_0);
  EXPECT_EQ(platform::MsgWaitForThread(worker, INFINITE), WAIT_OBJECT_0);
  platform::ThreadHandle none;
  // A ThreadHandle built with no thread gives WAIT_FAILED rather than waiting.
  EXPECT_EQ(platform::MsgWaitForThread(none, 0), WAIT_FAILED);
}

// Calls from another thread are served by the GetMessageW loop on the window's thread. wp 2
// answers 42. wp 0 destroys the window and still returns its 40. The third call finds the window
// dead and gets 0.
TEST_F(WindowTest, SendAcrossThreadsIsServedByTheMessageLoop) {
  Handler h;
  h.on_message = [&](HWND hwnd, UINT m, WPARAM wp, LPARAM) -> LRESULT {
    if (m == WM_USER + 20) {
      if (wp == 0) DestroyWindow(hwnd);
      return 40 + static_cast<LRESULT>(wp);
    }
    return kDefault;
  };
  HWND w = Make(&h);
  std::vector<LRESULT> results;
  std::thread t([&] {
    results.push_back(SendMessageW(w, WM_USER + 20, 2, 0));
    results.push_back(SendMessageW(w, WM_USER + 20, 0, 0));  // destroys the window
    results.push_back(SendMessageW(w, WM_USER + 20, 5, 0));  // dead by now
  });
  LoopUntilDestroyed(w);
  t.join();
  EXPECT_EQ(results, (std::vector<LRESULT>{42, 40, 0}));
}

TEST_F(WindowTest, SendToADeadWindowOrAnEndedThreadReturnsZero) {
  // 0x5 is not a handle of any window that was created.
  EXPECT_EQ(SendMessageW(reinterpret_cast<HWND>(0x5), WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

  // A window of a thread that has ended is gone with it.
  Handler h;
  h.on_message = [](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
    return m == WM_USER ? 7 : kDefault;
  };
  HWND w = nullptr;
  // The window's thread ends right after creating it, and the window goes with that thread.
  std::thread([&] { w = Make(&h); }).join();
  ASSERT_TRUE(w);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(SendMessageW(w, WM_USER, 0, 0), 0);

  // A call that is queued when the target thread ends gets 0 instead of hanging.
  std::atomic<bool> created{false};
  std::atomic<HWND> target{nullptr};
  // The owner waits only until the sender's call is queued, then ends without serving it; the
  // sender must be released with 0 rather than hang.
  std::thread owner([&] {
    target = Make(&h);
    created = true;
    while (platform::PendingSentMessages() == 0) std::this_thread::yield();
    // Ends without ever serving the call.
  });
  while (!created) std::this_thread::yield();
  std::thread sender([&] { EXPECT_EQ(SendMessageW(target, WM_USER, 0, 0), 0); });
  owner.join();
  sender.join();
}

// A window destroyed while another thread waits on a call to it releases that sender at once:
// the owner thread may go on to wait for the sender without reading its queue again (a dialog
// that closes, then waits for the worker that was asking it for something).
TEST_F(WindowTest, DestroyingTheTargetReleasesAWaitingSender) {
  Handler h, child_h;
  HWND w = Make(&h);
  HWND child = Make(&child_h, WS_CHILD, w);
  std::atomic<LRESULT> to_window{-1}, to_child{-1};
  platform::ThreadHandle sender([&] { to_window = SendMessageW(w, WM_USER + 70, 0, 0); });
  platform::ThreadHandle child_sender([&] { to_child = SendMessageW(child, WM_USER + 71, 0, 0); });
  while (platform::PendingSentMessages() < 2) std::this_thread::yield();
  ASSERT_TRUE(DestroyWindow(w));
  // Plain waits, which serve nothing.
  EXPECT_EQ(sender.Wait(INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(child_sender.Wait(INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(to_window.load(), 0);
  EXPECT_EQ(to_child.load(), 0);  // the child went with its parent
  EXPECT_EQ(platform::PendingSentMessages(), 0);
  auto seen = h.Seen();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), WM_USER + 70), 0);
  seen = child_h.Seen();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), WM_USER + 71), 0);

  // Calls to a window that is still alive stay queued for its thread and are served there.
  HWND other = Make(&h);
  HWND doomed = Make(&child_h);
  h.on_message = [](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
    return m == WM_USER + 72 ? 72 : kDefault;
  };
  std::atomic<LRESULT> to_other{-1};
  platform::ThreadHandle second([&] { to_other = SendMessageW(other, WM_USER + 72, 0, 0); });
  while (platform::PendingSentMessages() == 0) std::this_thread::yield();
  // Destroying a window that has no call pending leaves the one queued call to `other` in place;
  // MsgWaitForThread then serves it with 72.
  DestroyWindow(doomed);
  EXPECT_EQ(platform::PendingSentMessages(), 1);
  EXPECT_EQ(platform::MsgWaitForThread(second, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(to_other.load(), 72);
  DestroyWindow(other);
}

// Thread tb sends 4 to `a`, and this thread serves it inside MsgWaitForFlag. a's procedure sends 5
// to `b`, and tb serves that while it is blocked in its own SendMessageW, giving 5*10=50. a adds
// 1, so tb gets 51.
TEST_F(WindowTest, ThreadsSendingToEachOtherDoNotDeadlock) {
  Handler ha, hb;
  HWND a = Make(&ha);
  std::atomic<HWND> b{nullptr};
  std::atomic<bool> done{false};
  ha.on_message = [&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
    if (m == WM_USER + 30) return SendMessageW(b, WM_USER + 31, wp + 1, 0) + 1;
    return kDefault;
  };
  hb.on_message = [&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
    if (m == WM_USER + 31) return static_cast<LRESULT>(wp * 10);
    return kDefault;
  };
  LRESULT answer = 0;
  std::thread tb([&] {
    b = Make(&hb);
    // While this thread waits for a, a's procedure calls back into b: b must serve it.
    answer = SendMessageW(a, WM_USER + 30, 4, 0);
    done = true;
    DestroyWindow(b);
  });
  EXPECT_EQ(platform::MsgWaitForFlag(done, INFINITE), WAIT_OBJECT_0);
  tb.join();
  EXPECT_EQ(answer, 51);
  DestroyWindow(a);
}

TEST_F(WindowTest, OnlyTheOwnerThreadDestroys) {
  Handler h;
  HWND w = Make(&h);
  BOOL result = TRUE;
  DWORD error = 0;
  std::thread([&] {
    // Only the thread that made a window may destroy it; any other thread gets ERROR_ACCESS_DENIED
    // and the window stays.
    result = DestroyWindow(w);
    error = GetLastError();
  }).join();
  EXPECT_FALSE(result);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_TRUE(IsWindow(w));
  // A close posted from another thread goes through the owner's loop.
  std::thread([&] { EXPECT_TRUE(PostMessageW(w, WM_CLOSE, 0, 0)); }).join();
  LoopUntilDestroyed(w);
  EXPECT_FALSE(IsWindow(w));
}

// A modal loop inside a window procedure keeps the thread's messages flowing, ends when its
// window goes, and hands the outer loop the rest in order.
TEST_F(WindowTest, NestedLoopsKeepOrderAndEndWithTheirWindow) {
  Handler main_h, dlg_h;
  std::vector<std::string> log;
  HWND main = Make(&main_h);
  main_h.on_message = [&](HWND hwnd, UINT m, WPARAM wp, LPARAM) -> LRESULT {
    if (m == WM_USER + 40) {
      log.push_back("open");
      HWND dlg = Make(&dlg_h, WS_POPUP | WS_VISIBLE, hwnd);
      EnableWindow(hwnd, FALSE);
      PostMessageW(dlg, WM_USER + 41, 0, 0);
      LoopUntilDestroyed(dlg);
      EnableWindow(hwnd, TRUE);
      log.push_back("closed");
      return 0;
    }
    if (m == WM_USER + 42) log.push_back("main " + std::to_string(wp));
    if (m == WM_ENABLE) log.push_back(wp ? "enabled" : "disabled");
    return kDefault;
  };
  dlg_h.on_message = [&](HWND hwnd, UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m == WM_USER + 41) {
      log.push_back("dlg");
      PostMessageW(main, WM_USER + 42, 1, 0);  // served inside the nested loop
      PostMessageW(hwnd, WM_CLOSE, 0, 0);
      PostMessageW(main, WM_USER + 42, 2, 0);  // after the dialog is gone: outer loop
    }
    return kDefault;
  };
  PostMessageW(main, WM_USER + 40, 0, 0);
  PostMessageW(main, WM_USER + 42, 0, 0);
  PostQuitMessage(0);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
  EXPECT_EQ(log, (std::vector<std::string>{"open", "disabled", "main 0", "dlg", "main 1",
                                           "enabled", "closed", "main 2"}));
  DestroyWindow(main);
}

// Timer 8 is due at 300 ms and timer 7 at 1000 ms. After 299 ms nothing is due; 1 ms more makes
// timer 8 fire.
TEST_F(WindowTest, TimersFollowTheInjectedClock) {
  platform::FakeClock clock;
  platform::SetClock(&clock);
  Handler h;
  std::vector<WPARAM> fired;
  h.on_message = [&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
    if (m == WM_TIMER) fired.push_back(wp);
    return kDefault;
  };
  HWND w = Make(&h);
  EXPECT_EQ(SetTimer(w, 7, 1000, nullptr), 7u);
  EXPECT_EQ(SetTimer(w, 8, 300, nullptr), 8u);
  auto pump = [] {
    MSG m;
    int n = 0;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageW(&m);
      ++n;
    }
    return n;
  };
  EXPECT_EQ(pump(), 0);
  clock.AdvanceMs(299);
  EXPECT_EQ(pump(), 0);
  clock.AdvanceMs(1);
  pump();
  EXPECT_EQ(fired, (std::vector<WPARAM>{8}));
  // Late timers do not pile up: one message each however much time has passed, the longest
  // overdue first.
  clock.AdvanceMs(5000);
  pump();
  EXPECT_EQ(fired, (std::vector<WPARAM>{8, 8, 7}));
  // Posted messages come before a due timer.
  clock.AdvanceMs(1000);
  PostMessageW(w, WM_USER + 50, 0, 0);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 50);
  // The first kill removes timer 8; a second kill of the same id fails.
  EXPECT_TRUE(KillTimer(w, 8));
  EXPECT_FALSE(KillTimer(w, 8));
  pump();
  EXPECT_EQ(fired, (std::vector<WPARAM>{8, 8, 7, 7}));
  // A window's timers stop with it.
  DestroyWindow(w);
  clock.AdvanceMs(10000);
  EXPECT_EQ(pump(), 0);
  // A timer cannot be set on a destroyed window; SetTimer gives 0.
  EXPECT_EQ(SetTimer(w, 1, 10, nullptr), 0u);
  platform::SetClock(nullptr);
}

// Counts calls into the timer procedure; the count stays in g_timer_proc_calls for the rest of the
// test binary.
void CountingTimerProc(HWND, UINT, UINT_PTR, DWORD);
std::atomic<int> g_timer_proc_calls{0};
void CountingTimerProc(HWND, UINT, UINT_PTR, DWORD) { ++g_timer_proc_calls; }

TEST_F(WindowTest, ThreadTimersAndTimerProcsWakeABlockedLoop) {
  platform::FakeClock clock;
  platform::SetClock(&clock);
  // With no window, id 0 asks for a thread timer; the id it gives back is nonzero.
  UINT_PTR id = SetTimer(nullptr, 0, 500, &CountingTimerProc);
  ASSERT_NE(id, 0u);
  std::atomic<bool> go{false};
  std::thread advancer([&] {
    while (!go) std::this_thread::yield();
    clock.AdvanceMs(500);
  });
  go = true;
  MSG m;
  // GetMessageW has nothing to deliver until the other thread advances the fake clock by 500 ms;
  // it then returns WM_TIMER with the timer's id as wParam.
  ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));  // blocks until the fake clock moves
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_EQ(m.wParam, id);
  // For a timer that has a procedure, dispatching WM_TIMER calls that procedure; the count goes
  // from 0 to 1.
  DispatchMessageW(&m);
  EXPECT_EQ(g_timer_proc_calls.load(), 1);
  advancer.join();
  EXPECT_TRUE(KillTimer(nullptr, id));
  platform::SetClock(nullptr);
}

TEST_F(WindowTest, FindWindowByClassAndTitle) {
  Handler h;
  HWND first = Make(&h, WS_POPUP, nullptr, L"One");
  HWND second = Make(&h, WS_POPUP, nullptr, L"Two");
  HWND child = Make(&h, WS_CHILD, first, L"Kid");
  // With two matches, the window made last is found. Class names compare without regard to case,
  // and a null class matches any class.
  EXPECT_EQ(FindWindowW(L"testwnd", nullptr), second);
  EXPECT_EQ(FindWindowW(L"TestWnd", L"One"), first);
  EXPECT_EQ(FindWindowW(nullptr, L"Two"), second);
  EXPECT_EQ(FindWindowW(L"TestWnd", L"Kid"), nullptr);  // children are not top-level
  EXPECT_EQ(FindWindowW(L"OtherWnd", nullptr), nullptr);
  EXPECT_TRUE(child);
  DestroyWindow(second);
  EXPECT_EQ(FindWindowW(L"TestWnd", nullptr), first);
  DestroyWindow(first);
  EXPECT_EQ(FindWindowW(L"TestWnd", nullptr), nullptr);
}

TEST_F(WindowTest, StateChangesTellTheWindow) {
  Handler h;
  HWND w = Make(&h);
  EXPECT_TRUE(IsWindowEnabled(w));
  // EnableWindow returns whether the window was disabled before the call. Only the two real
  // changes send WM_ENABLE; the repeated FALSE does not.
  EXPECT_FALSE(EnableWindow(w, FALSE));  // was enabled
  EXPECT_TRUE(EnableWindow(w, FALSE));   // was disabled; no second WM_ENABLE
  EXPECT_FALSE(IsWindowEnabled(w));
  EXPECT_TRUE(EnableWindow(w, TRUE));
  auto seen = h.Seen();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), WM_ENABLE), 2);
  EXPECT_TRUE((GetWindowLongW(w, GWL_STYLE) & WS_DISABLED) == 0);

  // ShowWindow returns the earlier visibility, FALSE here, and sets WS_VISIBLE in the style.
  EXPECT_FALSE(ShowWindow(w, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_TRUE(GetWindowLongW(w, GWL_STYLE) & WS_VISIBLE);
  ShowWindow(w, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(w));
  ShowWindow(w, SW_RESTORE);
  EXPECT_FALSE(IsIconic(w));

  // SWP_NOMOVE keeps the left edge at 10 and applies only the new size of 900x600.
  EXPECT_TRUE(SetWindowPos(w, nullptr, 0, 0, 900, 600, SWP_NOMOVE | SWP_NOZORDER));
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.right - r.left, 900);
  EXPECT_EQ(r.bottom - r.top, 600);
  EXPECT_TRUE(SetWindowTextW(w, L"Title"));
  EXPECT_EQ(GetWindowTextString(w), L"Title");
  wchar_t buf[4];
  // A 4-character buffer holds three characters and the terminator; the count returned leaves out
  // the terminator.
  EXPECT_EQ(GetWindowTextW(w, buf, 4), 3);
  EXPECT_EQ(std::wstring(buf), L"Tit");
  EXPECT_EQ(GetClassNameString(w), L"TestWnd");

  HWND other = Make(&h);
  // Nothing had focus, so the first call returns nullptr. Moving focus to `other` returns `w` and
  // sends WM_KILLFOCUS to `w`.
  EXPECT_EQ(SetFocus(w), nullptr);
  EXPECT_EQ(SetFocus(other), w);
  EXPECT_EQ(GetFocus(), other);
  seen = h.Seen();
  EXPECT_NE(std::find(seen.begin(), seen.end(), WM_KILLFOCUS), seen.end());
  DestroyWindow(other);
  // Destroying the window that has focus clears the thread's focus.
  EXPECT_EQ(GetFocus(), nullptr);
  DestroyWindow(w);
}

TEST_F(WindowTest, ThreadMessagesNeedAQueue) {
  std::atomic<DWORD> id{0};
  std::atomic<bool> ready{false};
  MSG got;
  std::thread t([&] {
    MSG m;
    // PeekMessageW creates this thread's queue. PostThreadMessageW needs that queue, so `ready` is
    // set only after it exists.
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
    id = GetCurrentThreadId();
    ready = true;
    GetMessageW(&got, nullptr, 0, 0);
  });
  while (!ready) std::this_thread::yield();
  EXPECT_TRUE(PostThreadMessageW(id, WM_USER + 60, 9, 0));
  t.join();
  EXPECT_EQ(got.message, WM_USER + 60);
  EXPECT_EQ(got.wParam, 9u);
  // Once the thread has ended, its id no longer takes thread messages.
  EXPECT_FALSE(PostThreadMessageW(id, WM_USER + 60, 9, 0));  // that thread has ended
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST_F(WindowTest, TranslateMessageMakesCharacters) {
  Handler h;
  HWND w = Make(&h);
  struct Case {
    WPARAM key;
    WPARAM ch;
  } cases[] = {{'A', 'a'}, {'7', '7'}, {VK_RETURN, '\r'}, {VK_ESCAPE, 0x1B}, {VK_LEFT, 0}};
  for (const auto& c : cases) {
    MSG key;
    key.hwnd = w;
    key.message = WM_KEYDOWN;
    key.wParam = c.key;
    EXPECT_EQ(TranslateMessage(&key), c.ch != 0) << c.key;
    MSG m;
    if (c.ch) {
      ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
      EXPECT_EQ(m.message, WM_CHAR);
      EXPECT_EQ(m.wParam, c.ch);
    }
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  }
  DestroyWindow(w);
}

TEST_F(WindowTest, RegionsMonitorAndTheSystemMessageBox) {
  Handler h;
  HWND w = Make(&h);
  RECT box;
  EXPECT_EQ(GetWindowRgnBox(w, &box), RGN_ERROR);
  // A corner of 3x3 makes the region complex. The next call with a 0x0 corner replaces it, so the
  // old region is not deleted here.
  ASSERT_TRUE(SetWindowRgn(w, CreateRoundRectRgn(0, 0, 301, 201, 3, 3), TRUE));
  EXPECT_EQ(GetWindowRgnBox(w, &box), COMPLEXREGION);
  EXPECT_EQ(box.right, 301);
  ASSERT_TRUE(SetWindowRgn(w, CreateRoundRectRgn(0, 0, 10, 10, 0, 0), TRUE));  // replaces
  EXPECT_EQ(GetWindowRgnBox(w, &box), SIMPLEREGION);
  MONITORINFO mi;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY), &mi));
  // With the default 1920x1080 screen, the work area stops 40 pixels short of the bottom:
  // 1080-40=1040.
  EXPECT_EQ(mi.rcWork.bottom, 1040);
  EXPECT_EQ(mi.rcMonitor.right, 1920);
  DestroyWindow(w);
  // After the window is gone, MONITOR_DEFAULTTONULL is the one case that gives nullptr.
  EXPECT_EQ(MonitorFromWindow(w, MONITOR_DEFAULTTONULL), nullptr);

  // Message boxes are recorded, not shown. A plain box answers IDOK and a yes/no box answers
  // IDYES, and SystemMessageBoxes lists them in call order.
  EXPECT_EQ(MessageBoxW(nullptr, L"Skin missing", L"Error", MB_ICONINFORMATION), IDOK);
  EXPECT_EQ(MessageBoxW(nullptr, L"Sure?", L"Q", MB_YESNO), IDYES);
  auto boxes = platform::SystemMessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, L"Skin missing");
  EXPECT_EQ(boxes[0].caption, L"Error");
  EXPECT_EQ(boxes[0].type, MB_ICONINFORMATION);
}

TEST(MulDivTest, RoundsLikeWindows) {
  struct Case {
    int n, num, den, want;
  } cases[] = {{600, 150, 100, 900}, {400, 125, 100, 500}, {1, 1, 2, 1},   {-1, 1, 2, -1},
               {3, 1, 2, 2},         {5, 3, 4, 4},         {7, 1, 0, -1},  {-600, 150, -100, 900},
               {333, 175, 100, 583}};
  for (const auto& c : cases)
    EXPECT_EQ(MulDiv(c.n, c.num, c.den), c.want) << c.n << "*" << c.num << "/" << c.den;
}

TEST(User32Test, RunTimeLookUpHonoursHooks) {
  EXPECT_NE(platform::User32ProcAddress("UpdateLayeredWindow"), nullptr);
  EXPECT_NE(platform::User32ProcAddress("ChangeWindowMessageFilter"), nullptr);
  EXPECT_EQ(platform::User32ProcAddress("NoSuchExport"), nullptr);
  // The "MissingExport:" hook makes the lookup behave as though the export were absent. The hook
  // is turned off again at the end so later tests see the real export.
  platform::SetHook(L"MissingExport:UpdateLayeredWindow", true);
  EXPECT_EQ(platform::User32ProcAddress("UpdateLayeredWindow"), nullptr);
  platform::SetHook(L"MissingExport:UpdateLayeredWindow", false);
}

}  // namespace
