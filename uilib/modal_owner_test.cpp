// Two modal windows over one owner, the second opened from inside the first one's loop (a
// question up when an error box comes): the owner takes input again only once both are gone.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "platform/kernel/thread.h"
#include "uilib/modal_owner.h"
#include "uilib/test_driver.h"
#include "uilib/window_impl.h"

namespace {

constexpr UINT kProbe = WM_APP + 7;

const wchar_t kSkin[] =
    L"<Window size=\"200,100\"><VerticalLayout><Button name=\"btnOk\" text=\"OK\"/>"
    L"</VerticalLayout></Window>";

// A skinned window of a class of its own. As an owner it notes whether it takes input when a
// probe reaches it; as a dialog, whether its owner does when the dialog goes, and it refuses as
// many closes as it is told to.
class ModalWnd : public WindowImplBase {
 public:
  explicit ModalWnd(std::wstring cls) : cls_(std::move(cls)) {}
  std::wstring GetSkinXmlName() override { return kSkin; }
  LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL& handled) override {
    handled = refuse_closes > 0;
    if (handled) --refuse_closes;
    return 0;
  }
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) override {
    owner_enabled_when_gone = IsWindowEnabled(GetWindow(GetHWND(), GW_OWNER)) != FALSE;
    handled = FALSE;
    return 0;
  }
  LRESULT HandleCustomMessage(UINT msg, WPARAM, LPARAM, BOOL& handled) override {
    if (msg != kProbe) return WindowImplBase::HandleCustomMessage(msg, 0, 0, handled);
    probed_enabled.push_back(IsWindowEnabled(GetHWND()) != FALSE);
    return 0;
  }
  std::wstring GetWndClassName() const override { return cls_; }
  std::vector<bool> probed_enabled;
  bool owner_enabled_when_gone = false;
  int refuse_closes = 0;

 private:
  std::wstring cls_;
};

TEST(ModalOwnerTest, TheOwnerTakesInputAgainOnlyOnceItsLastModalWindowHasClosed) {
  struct Case {
    const char* name;
    bool box_opens_first;    // else the question does
    bool box_closes_first;   // else the question does
    bool owner_was_enabled;  // before the first of them came
  } cases[] = {
      {"question, then box; question answered first", false, false, true},
      {"question, then box; box answered first", false, true, true},
      {"box, then question; question answered first", true, false, true},
      {"box, then question; box answered first", true, true, true},
      {"owner disabled beforehand; the later one answered first", false, true, false},
      {"owner disabled beforehand; the earlier one answered first", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModalWnd owner(L"ModalOwner");
    ASSERT_TRUE(owner.Create(nullptr, L"owner", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
    if (!c.owner_was_enabled) EnableWindow(owner, FALSE);
    ModalWnd question(L"ModalQuestion"), box(L"ModalBox");
    ModalWnd& first = c.box_opens_first ? box : question;
    ModalWnd& second = c.box_opens_first ? question : box;
    ModalWnd& closes_first = c.box_closes_first ? box : question;
    ModalWnd& closes_last = c.box_closes_first ? question : box;
    ASSERT_TRUE(first.Create(owner, L"first", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
    UINT second_result = 0;
    bool owner_enabled_under_both = true;
    uilib::RunWhenReady(first.GetWndClassName(), [&](uilib::UiDriver&) {
      ASSERT_TRUE(second.Create(owner, L"second", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
      uilib::RunWhenReady(second.GetWndClassName(), [&](uilib::UiDriver&) {
        owner_enabled_under_both = IsWindowEnabled(owner) != FALSE;
        // One answer, a look at the owner, the other answer: each where the loops take them.
        closes_first.Close(1);
        owner.PostMessage(kProbe);
        closes_last.Close(2);
      });
      second_result = second.ShowModal();
    });
    first.ShowModal();
    EXPECT_EQ(second_result, &second == &closes_first ? 1u : 2u);
    EXPECT_FALSE(IsWindow(first));
    EXPECT_FALSE(IsWindow(second));
    EXPECT_FALSE(owner_enabled_under_both);
    uilib::UiDriver::Pump();
    EXPECT_EQ(owner.probed_enabled, std::vector<bool>{false}) << "with one of them still up";
    EXPECT_FALSE(closes_first.owner_enabled_when_gone);
    // Given back before the last one goes, so that the owner can take the focus again.
    EXPECT_EQ(closes_last.owner_enabled_when_gone, c.owner_was_enabled);
    EXPECT_EQ(IsWindowEnabled(owner) != FALSE, c.owner_was_enabled) << "with both gone";
    DestroyWindow(owner);
  }
}

// A dialog that stays when asked to close is still modal: its owner stays disabled.
TEST(ModalOwnerTest, ADialogThatRefusesItsCloseKeepsItsOwnerDisabled) {
  ModalWnd owner(L"ModalOwner");
  ASSERT_TRUE(owner.Create(nullptr, L"owner", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
  ModalWnd dlg(L"ModalQuestion");
  ASSERT_TRUE(dlg.Create(owner, L"dlg", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
  dlg.refuse_closes = 1;
  uilib::RunWhenReady(L"ModalQuestion", [&](uilib::UiDriver&) {
    dlg.Close(1);
    owner.PostMessage(kProbe);
    dlg.Close(2);
  });
  EXPECT_EQ(dlg.ShowModal(), 2u);
  EXPECT_EQ(owner.probed_enabled, std::vector<bool>{false});
  EXPECT_TRUE(dlg.owner_enabled_when_gone);
  EXPECT_TRUE(IsWindowEnabled(owner));
  DestroyWindow(owner);
}

// Waits (serving the calls sent to this thread) until `ready`; a wait that never ends is a
// failure, not a hang.
bool WaitUntil(const std::function<bool()>& ready, const char* what) {
  if (platform::MsgWaitUntil(ready, 20000) == WAIT_OBJECT_0) return true;
  ADD_FAILURE() << "still waiting for " << what;
  return false;
}

// The last modal window over an owner closes on one thread while another opens over it on a
// second thread. The watcher holds each thread between the decision about the owner and its
// doing, in the order of the case, where the owners' lock lets it: the owner is disabled while
// the second is up and takes input again once it has gone.
TEST(ModalOwnerTest, ALoopOpeningWhileAnotherThreadsLastOneClosesLeavesTheOwnerAsItWas) {
  struct Case {
    const char* name;
    // Whether the closing thread gives the owner back before the opening one disables it (else
    // it gives it back while the second window is up).
    bool closing_acts_first;
  } cases[] = {
      {"the closing one gives the owner back, then the opening one takes it", true},
      {"the opening one takes the owner, then the closing one gives it back", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModalWnd owner(L"ModalOwner"), first(L"ModalFirst"), second(L"ModalSecond");
    ASSERT_TRUE(owner.Create(nullptr, L"owner", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
    std::atomic<HWND> first_hwnd{nullptr}, second_hwnd{nullptr};
    std::atomic<bool> first_decided{false}, first_done{false}, second_waits{false},
        second_decided{false}, second_looping{false}, owner_enabled_under_second{true};
    uilib::SetOwnerStepWatcher([&](uilib::OwnerStep step, HWND, HWND modal) {
      if (modal == first_hwnd && step == uilib::OwnerStep::kEnabling) {
        first_decided = true;
        WaitUntil([&] { return second_waits || (c.closing_acts_first ? second_decided : second_looping); },
                  "the second window to take the owner");
      } else if (modal == second_hwnd && step == uilib::OwnerStep::kLockBusy) {
        second_waits = true;
      } else if (modal == second_hwnd && step == uilib::OwnerStep::kDisabling) {
        second_decided = true;
        if (c.closing_acts_first) WaitUntil([&] { return first_done.load(); }, "the first window's end");
      }
    });
    UINT first_result = 0, second_result = 0;
    platform::ThreadHandle closing([&] {
      if (!first.Create(owner, L"first", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0)) return;
      first_hwnd = first.GetHWND();
      uilib::RunWhenReady(L"ModalFirst", [&](uilib::UiDriver&) { first.Close(1); });
      first_result = first.ShowModal();
      first_done = true;
    });
    platform::ThreadHandle opening([&] {
      if (!WaitUntil([&] { return first_decided.load(); }, "the first window's close")) return;
      if (!second.Create(owner, L"second", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0)) return;
      second_hwnd = second.GetHWND();
      uilib::RunWhenReady(L"ModalSecond", [&](uilib::UiDriver&) {
        second_looping = true;
        WaitUntil([&] { return first_done.load(); }, "the first window's end");
        owner_enabled_under_second = IsWindowEnabled(owner) != FALSE;
        second.Close(2);
      });
      second_result = second.ShowModal();
    });
    EXPECT_EQ(platform::MsgWaitForThread(closing, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(platform::MsgWaitForThread(opening, 30000), WAIT_OBJECT_0);
    uilib::SetOwnerStepWatcher(nullptr);
    EXPECT_EQ(first_result, 1u);
    EXPECT_EQ(second_result, 2u);
    EXPECT_FALSE(owner_enabled_under_second) << "the second window was up";
    EXPECT_TRUE(IsWindowEnabled(owner)) << "with both gone";
    DestroyWindow(owner);
  }
}

}  // namespace
