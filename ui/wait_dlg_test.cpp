// The wait dialog on the UI library, headless, with the build's skins.
#include "ui/wait_dlg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "ui/installed_program_test_fixture.h"

namespace {

using dialog_test::PumpUntil;
using dialog_test::ScreenPath;

// A wait that lasts until the test releases it; counts its calls and keeps their context.
class HeldWait : public IWaitHandler {
 public:
  void Wait(void* context) override {
    std::unique_lock<std::mutex> lock(mu_);
    ++calls;
    seen = context;
    cv_.notify_all();
    cv_.wait(lock, [this] { return released_; });
    ++returned;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  // Waits (bounded) until a thread is inside Wait.
  bool Entered() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return calls > 0; });
  }
  std::atomic<int> calls{0}, returned{0};
  std::atomic<void*> seen{nullptr};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

class ReturningWait : public IWaitHandler {
 public:
  void Wait(void* context) override {
    ++calls;
    seen = context;
  }
  std::atomic<int> calls{0};
  std::atomic<void*> seen{nullptr};
};

// Counts the dialogs that went (the dialog deletes itself).
std::atomic<int> g_deleted{0};
class CountedWaitDlg : public CWaitDlg {
 public:
  using CWaitDlg::CWaitDlg;
  ~CountedWaitDlg() override { ++g_deleted; }
};

class WaitDlgTest : public dialog_test::InstalledProgramTest {
 protected:
  void TearDown() override {
    CPaintManagerUI::SetAllDPI(96);
    InstalledProgramTest::TearDown();
  }
  // A window to stand over, as the main window does.
  struct Owner {
    Owner() {
      WNDCLASSEXW wc{};
      wc.lpfnWndProc = DefWindowProcW;
      wc.lpszClassName = L"WaitTestOwner";
      RegisterClassExW(&wc);
      hwnd = CreateWindowExW(0, L"WaitTestOwner", L"", WS_POPUP | WS_VISIBLE, 100, 100, 800, 600, nullptr, nullptr,
                             nullptr, nullptr);
    }
    ~Owner() { DestroyWindow(hwnd); }
    HWND hwnd;
  };
};

TEST_F(WaitDlgTest, AWaitThatReturnsAtOnceClosesTheDialogRightAfterItIsShown) {
  ReturningWait handler;
  int context = 0;
  ShowWaitDialog(nullptr, &handler, &context, 130, 85);
  EXPECT_EQ(handler.calls, 1);
  EXPECT_EQ(handler.seen, &context);
  EXPECT_EQ(uilib::UiDriver::FindWindowOfThread(L"QuenlixDlg"), nullptr);
}

TEST_F(WaitDlgTest, WithoutAHandlerTheDialogClosesAtOnce) {
  ShowWaitDialog(nullptr, nullptr, nullptr, 0, 0);
  EXPECT_EQ(uilib::UiDriver::FindWindowOfThread(L"QuenlixDlg"), nullptr);
}

TEST_F(WaitDlgTest, TheOffsetsAreScaledAndShiftTheCentredWindow) {
  Owner owner;
  // Where the dialog stands while its wait runs.
  auto shown_at = [&](int x, int y) {
    HeldWait handler;
    RECT at{};
    uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
      EXPECT_TRUE(handler.Entered());
      GetWindowRect(d.window(), &at);
      handler.Release();
    });
    ShowWaitDialog(owner.hwnd, &handler, nullptr, x, y);
    EXPECT_EQ(handler.returned, 1);
    return at;
  };
  struct Case {
    int dpi, x, y, want_dx, want_dy;
  } cases[] = {{96, 130, 85, 130, 85}, {192, 130, 85, 260, 170}, {144, 0, 85, 0, 128}, {192, -20, 0, -40, 0}};
  for (const auto& c : cases) {
    CPaintManagerUI::SetAllDPI(c.dpi);
    const RECT centred = shown_at(0, 0);
    const RECT at = shown_at(c.x, c.y);
    EXPECT_EQ(at.left - centred.left, c.want_dx) << c.dpi;
    EXPECT_EQ(at.top - centred.top, c.want_dy) << c.dpi;
    EXPECT_EQ(at.right - at.left, centred.right - centred.left) << c.dpi;  // moved, not resized
  }
}

TEST_F(WaitDlgTest, EscapeKeepsTheDialogUntilTheWaitEnds) {
  HeldWait handler;
  bool open_after_escape = false;
  uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
    ASSERT_TRUE(handler.Entered());
    d.PressKey(VK_ESCAPE);
    d.PressKey(VK_RETURN);
    uilib::UiDriver::Pump();
    open_after_escape = IsWindow(d.window());
    // While it is up the main window sees an open dialog of the program's class.
    EXPECT_EQ(FindWindowW(L"QuenlixDlg", nullptr), d.window());
    handler.Release();
  });
  ShowWaitDialog(nullptr, &handler, nullptr, 0, 0);
  EXPECT_TRUE(open_after_escape);
  EXPECT_EQ(handler.returned, 1);
}

// Closed from its frame while the wait still runs, the dialog deletes itself at once; the wait
// thread's close goes to the gone window's handle and closes nothing else.
TEST_F(WaitDlgTest, ClosedFromTheFrameMidWaitTheDialogGoesAndTheLateCloseIsHarmless) {
  HeldWait first;
  g_deleted = 0;
  auto* dlg = new CountedWaitDlg(&first, nullptr);
  ASSERT_TRUE(dlg->Create(nullptr, L"", 0x96C80000, 0, 0, 0, 0, 0));
  dlg->CenterWindow();
  HWND first_window = nullptr;
  uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
    ASSERT_TRUE(first.Entered());
    first_window = d.window();
    d.CloseFromFrame();
  });
  dlg->ShowModal();
  EXPECT_EQ(g_deleted, 1);
  EXPECT_FALSE(IsWindow(first_window));
  EXPECT_EQ(first.returned, 0);  // the wait still runs

  // A second wait dialog is up when the first wait ends: the late close is not its.
  HeldWait second;
  bool second_open_after_late_close = false;
  uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
    ASSERT_TRUE(second.Entered());
    first.Release();
    EXPECT_TRUE(PumpUntil([&] { return first.returned == 1; }));
    for (int i = 0; i < 20; ++i) uilib::UiDriver::Pump();
    second_open_after_late_close = IsWindow(d.window());
    second.Release();
  });
  auto* next = new CountedWaitDlg(&second, nullptr);
  ASSERT_TRUE(next->Create(nullptr, L"", 0x96C80000, 0, 0, 0, 0, 0));
  next->CenterWindow();
  next->ShowModal();
  EXPECT_TRUE(second_open_after_late_close);
  EXPECT_EQ(g_deleted, 2);
}

// A skin that cannot be built gives no "windowinit": no wait starts, and the frame still closes
// the dialog.
TEST_F(WaitDlgTest, ADialogWithoutItsSkinStartsNoWaitAndClosesFromTheFrame) {
  class NoSkin : public CountedWaitDlg {
   public:
    using CountedWaitDlg::CountedWaitDlg;
    std::wstring GetSkinXmlName() override { return L"dlg_missing"; }
  };
  ReturningWait handler;
  g_deleted = 0;
  auto* dlg = new NoSkin(&handler, nullptr);
  HWND window = dlg->Create(nullptr, L"", 0x96C80000, 0, 0, 0, 0, 0);
  ASSERT_NE(window, nullptr);
  dlg->CenterWindow();
  // Nothing in the window answers; its frame's close is the way out.
  ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
  dlg->ShowModal();
  EXPECT_EQ(g_deleted, 1);
  EXPECT_EQ(handler.calls, 0);
}

TEST_F(WaitDlgTest, SnapshotsInEnglishAndHebrew) {
  for (std::int32_t language : {0, 1255}) {
    UseLanguage(language);
    HeldWait handler;
    const std::string path = ScreenPath(language ? "dlg_wait_il" : "dlg_wait_en");
    std::filesystem::remove(path);
    uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
      ASSERT_TRUE(handler.Entered());
      EXPECT_TRUE(d.Snapshot(path));
      handler.Release();
    });
    ShowWaitDialog(nullptr, &handler, nullptr, 0, 0);
    EXPECT_GT(std::filesystem::file_size(path), 1000u) << path;
  }
}

}  // namespace
