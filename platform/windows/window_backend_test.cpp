// The display backend's hooks into the window system: the waits of its thread go through it,
// other threads' waits never do, and the window system asks it about keys, screen and
// destroyed windows.
#include "platform/windows/window_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/kernel/thread.h"

namespace {

// Records every hook call; it claims only the thread stored in `thread`, so each test picks whose
// waits the backend serves by setting that field.
class RecordingBackend : public platform::WindowBackend {
 public:
  bool ServesCurrentThread() override { return platform::CurrentThreadId() == thread; }
  void WaitForEvents(DWORD ms) override {
    ++waits;
    // The largest slice asked for, which the first test checks is at most 5 ms.
    max_wait = std::max(max_wait, ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  void WindowDestroyed(HWND hwnd) override { destroyed.push_back(hwnd); }
  // A key message with lParam 77 counts as the display's own and gets 0, nothing to post; every
  // other key gets -1, so the default translation runs.
  int TranslateKey(const MSG& msg) override { return msg.lParam == 77 ? 0 : -1; }
  bool ScreenSize(SIZE* size) override {
    // With `screen` false the window system keeps the machine's configured size.
    if (!screen) return false;
    *size = SIZE{1280, 800};
    return true;
  }
  bool OpenUrl(const std::wstring&) override { return false; }

  DWORD thread = 0;
  std::atomic<int> waits{0};
  DWORD max_wait = 0;
  std::vector<HWND> destroyed;
  bool screen = true;
};

// Installs the backend for one scope and removes it on exit, so no later test finds it installed.
struct Installed {
  explicit Installed(platform::WindowBackend* b) { platform::SetWindowBackend(b); }
  ~Installed() { platform::SetWindowBackend(nullptr); }
};

LRESULT Plain(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

HWND MakeWindow() {
  // Registers the class once per process, since a second registration of the same name would fail.
  static bool registered = [] {
    WNDCLASSEXW wc;
    wc.lpfnWndProc = &Plain;
    wc.lpszClassName = L"BackendTestWnd";
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  return CreateWindowExW(0, L"BackendTestWnd", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                         nullptr, nullptr);
}

TEST(WindowBackendTest, TheDisplayThreadWaitsThroughTheBackendAndStillGetsPostsFromAWorker) {
  RecordingBackend backend;
  backend.thread = platform::CurrentThreadId();
  Installed installed(&backend);
  HWND hwnd = MakeWindow();
  ASSERT_TRUE(hwnd);
  platform::ThreadHandle worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    PostMessageW(hwnd, WM_USER + 5, 42, 0);
  });
  MSG msg;
  // This thread is the backend's, so GetMessageW waits in WaitForEvents slices until the worker's
  // post arrives about 30 ms later.
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_USER + 5);
  EXPECT_EQ(msg.wParam, 42u);
  EXPECT_GT(backend.waits.load(), 0);
  EXPECT_LE(backend.max_wait, 5u);  // short slices: a post is seen within a few milliseconds
  // The sent-message waits go through it too.
  int before = backend.waits;
  // With a condition that is never true, MsgWaitUntil runs its full 20 ms and returns
  // WAIT_TIMEOUT, waiting through the backend meanwhile.
  EXPECT_EQ(platform::MsgWaitUntil([] { return false; }, 20), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_GT(backend.waits.load(), before);
  worker.Wait(INFINITE);
  DestroyWindow(hwnd);
  // DestroyWindow tells the backend at once, exactly once, with the destroyed handle.
  ASSERT_EQ(backend.destroyed.size(), 1u);
  EXPECT_EQ(backend.destroyed[0], hwnd);
}

TEST(WindowBackendTest, OtherThreadsWaitWithoutIt) {
  RecordingBackend backend;
  // The backend serves this test's main thread, so the other thread's GetMessageW and MsgWaitUntil
  // must not call it.
  backend.thread = platform::CurrentThreadId();
  Installed installed(&backend);
  std::atomic<bool> got{false};
  platform::ThreadHandle other([&] {
    // A null window posts to the calling thread's own queue, so the GetMessageW below returns at
    // once.
    PostMessageW(nullptr, WM_USER + 6, 0, 0);
    MSG msg;
    got = GetMessageW(&msg, nullptr, 0, 0) && msg.message == WM_USER + 6;
    platform::MsgWaitUntil([] { return false; }, 10);
  });
  // Allows up to 5 s for the thread to finish before its results are read.
  ASSERT_EQ(other.Wait(5000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_TRUE(got);
  EXPECT_EQ(backend.waits.load(), 0);
}

TEST(WindowBackendTest, KeysScreenAndTheDefaultsWithoutABackend) {
  RecordingBackend backend;
  HWND hwnd = MakeWindow();
  MSG key{};
  key.hwnd = hwnd;
  key.message = WM_KEYDOWN;
  key.wParam = 'A';
  {
    Installed installed(&backend);
    key.lParam = 77;  // the display's key: it posts its own character
    // The backend answers 0, so TranslateMessage returns FALSE and queues no WM_CHAR.
    EXPECT_FALSE(TranslateMessage(&key));
    key.lParam = 0;  // anyone else's: the default translation
    // The backend answers -1, so the default translation queues a WM_CHAR, checked below to be
    // 'a'.
    EXPECT_TRUE(TranslateMessage(&key));
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 800);
    backend.screen = false;
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);  // the machine's configured screen
  }
  // Once the scope ends no backend is installed, and the configured width comes back.
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  MSG msg;
  // Exactly one WM_CHAR is queued, the default translation's, which shows that the 77 key queued
  // nothing.
  ASSERT_TRUE(PeekMessageW(&msg, hwnd, WM_CHAR, WM_CHAR, PM_REMOVE));
  EXPECT_EQ(msg.wParam, static_cast<WPARAM>(L'a'));
  EXPECT_FALSE(PeekMessageW(&msg, hwnd, WM_CHAR, WM_CHAR, PM_REMOVE));
  DestroyWindow(hwnd);
}

}  // namespace
