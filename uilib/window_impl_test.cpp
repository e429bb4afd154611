#include "uilib/window_impl.h"

#include <cairo.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/thread.h"
#include "services/test_machine.h"
#include "uilib/menu.h"
#include "uilib/modal_guard.h"
#include "uilib/test_driver.h"

namespace {

// A skinned window of the library whose skin is given as markup; it records what it hears.
class TestWnd : public WindowImplBase {
 public:
  explicit TestWnd(std::wstring markup) : markup_(std::move(markup)) {}
  std::wstring GetSkinXmlName() override { return markup_; }
  void Notify(TNotifyUI& msg) override {
    std::wstring who = msg.pSender ? msg.pSender->GetName() : L"";
    log.push_back(msg.sType + L":" + who);
    if (msg.sType == DUI_MSGTYPE_WINDOWINIT) {
      RECT rc;
      GetWindowRect(GetHWND(), &rc);
      init_pos = rc;
    }
    WindowImplBase::Notify(msg);
  }
  void OnClick(TNotifyUI& msg) override {
    if (msg.pSender->GetName() == L"btnOk") Close(42);
  }
  LRESULT HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM, BOOL& handled) override {
    if (msg == WM_MENUCLICK) {
      auto* cmd = reinterpret_cast<MenuCmd*>(wparam);
      log.push_back(std::wstring(L"menu:") + cmd->szName + L"/" + cmd->szUserData +
                    (cmd->bChecked ? L"/checked" : L""));
      CPaintManagerUI::DeletePtr(cmd);
      handled = TRUE;
    }
    return 0;
  }
  std::vector<std::wstring> log;
  RECT init_pos{};

 protected:
  std::wstring GetWndClassName() const override { return L"TestSkinWnd"; }

 private:
  std::wstring markup_;
};

const wchar_t kSkin[] =
    L"<Window size=\"300,200\"><VerticalLayout name=\"root\" bkcolor=\"#FF336699\">"
    L"<HorizontalLayout height=\"40\">"
    L"<Option name=\"optA\" width=\"60\" group=\"g\" selected=\"true\"/>"
    L"<Option name=\"optB\" width=\"60\" group=\"g\"/>"
    L"<CheckBox name=\"chk\" width=\"60\"/>"
    L"</HorizontalLayout>"
    L"<Edit name=\"edit\" height=\"30\" maxchar=\"8\"/>"
    L"<Button name=\"btnOk\" height=\"30\" text=\"OK\"/>"
    L"<Label name=\"hidden\" height=\"20\" visible=\"false\"/>"
    L"<TabLayout name=\"tabs\" selectedid=\"1\"><Label name=\"p0\"/><Label name=\"p1\"/>"
    L"</TabLayout>"
    L"</VerticalLayout></Window>";

TEST(WindowImplTest, BuildsTheSkinAndSendsWindowInitOnceCentred) {
  TestWnd wnd(kSkin);
  ASSERT_TRUE(wnd.Create(nullptr, L"t", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
  EXPECT_TRUE(wnd.IsSkinBuilt());
  RECT rc;
  GetWindowRect(wnd, &rc);
  EXPECT_EQ(rc.right - rc.left, 300);  // the skin's size
  EXPECT_TRUE(wnd.log.empty());        // windowinit comes through the loop
  wnd.CenterWindow();
  uilib::UiDriver::Pump();
  ASSERT_FALSE(wnd.log.empty());
  EXPECT_EQ(wnd.log.front(), L"windowinit:root");
  EXPECT_EQ(wnd.init_pos.left, (1920 - 300) / 2);  // centred before windowinit
  EXPECT_EQ(wnd.init_pos.top, (1080 - 40 - 200) / 2);
  uilib::UiDriver d(wnd);
  EXPECT_TRUE(d.Visible(L"p1"));
  EXPECT_FALSE(d.Visible(L"p0"));
  EXPECT_FALSE(d.Visible(L"hidden"));
  EXPECT_FALSE(d.Click(L"hidden"));
  DestroyWindow(wnd);
}

TEST(WindowImplTest, ClicksTypingAndOptionsNotify) {
  TestWnd wnd(kSkin);
  ASSERT_TRUE(wnd.Create(nullptr, L"t", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
  uilib::UiDriver::Pump();
  wnd.log.clear();
  uilib::UiDriver d(wnd);
  ASSERT_TRUE(d.Click(L"optB"));
  EXPECT_TRUE(d.Selected(L"optB"));
  EXPECT_FALSE(d.Selected(L"optA"));
  EXPECT_EQ(wnd.log, (std::vector<std::wstring>{L"click:optB", L"selectchanged:optA",
                                                L"selectchanged:optB"}));
  wnd.log.clear();
  ASSERT_TRUE(d.Click(L"optB"));  // a grouped option stays selected
  EXPECT_EQ(wnd.log, (std::vector<std::wstring>{L"click:optB"}));
  ASSERT_TRUE(d.Click(L"chk"));
  ASSERT_TRUE(d.Click(L"chk"));  // a lone one toggles
  EXPECT_FALSE(d.Selected(L"chk"));
  EXPECT_TRUE(wnd.CheckDlgButton(L"optA", true, false));  // no notification
  EXPECT_TRUE(wnd.IsDlgButtonChecked(L"optA"));
  EXPECT_FALSE(wnd.IsDlgButtonChecked(L"optB"));

  wnd.log.clear();
  ASSERT_TRUE(d.Type(L"edit", L"abc"));
  EXPECT_EQ(d.Text(L"edit"), L"abc");
  SendMessageW(wnd, WM_CHAR, VK_BACK, 0);
  EXPECT_EQ(wnd.GetDlgItemTextW(L"edit"), L"ab");
  ASSERT_TRUE(d.Type(L"edit", L"123456789"));
  EXPECT_EQ(d.Text(L"edit"), L"ab123456");  // maxchar 8
  d.PressKey(VK_RETURN);
  ASSERT_TRUE(d.Click(L"chk"));  // the edit loses the focus
  auto count = [&](const std::wstring& entry) {
    return std::count(wnd.log.begin(), wnd.log.end(), entry);
  };
  EXPECT_EQ(count(L"setfocus:edit"), 1);
  EXPECT_EQ(count(L"textchanged:edit"), 10);
  EXPECT_EQ(count(L"return:edit"), 1);
  EXPECT_EQ(count(L"killfocus:edit"), 1);
  DestroyWindow(wnd);
}

// A button, option or check box disabled while it holds the focus (the program disables what
// was just clicked while its work runs) is not pressed by Space or Return either; enabled
// again, the same key presses it.
TEST(WindowImplTest, AFocusedControlOnceDisabledIgnoresSpaceAndReturn) {
  TestWnd wnd(L"<Window size=\"300,60\"><HorizontalLayout name=\"root\">"
              L"<Button name=\"btn\" width=\"60\"/><Option name=\"opt\" width=\"60\" group=\"g\"/>"
              L"<CheckBox name=\"chk\" width=\"60\"/></HorizontalLayout></Window>");
  ASSERT_TRUE(wnd.Create(nullptr, L"t", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
  uilib::UiDriver::Pump();
  uilib::UiDriver d(wnd);
  auto presses = [&] {
    return std::count_if(wnd.log.begin(), wnd.log.end(), [](const std::wstring& entry) {
      return entry.starts_with(L"click:") || entry.starts_with(L"selectchanged:");
    });
  };
  const struct {
    WPARAM vk;
    const char* name;
  } keys[] = {{VK_SPACE, "Space"}, {VK_RETURN, "Return"}};
  for (const wchar_t* name : {L"btn", L"opt", L"chk"}) {
    for (const auto& key : keys) {
      SCOPED_TRACE(testing::Message() << uilib::ToUtf8(name) << ", " << key.name);
      CControlUI* control = d.Find(name);
      ASSERT_TRUE(d.Click(name));
      ASSERT_EQ(d.manager()->GetFocus(), control);
      const bool selected = d.Selected(name);
      control->SetEnabled(false);
      wnd.log.clear();
      d.PressKey(key.vk);
      EXPECT_EQ(presses(), 0);
      EXPECT_EQ(d.Selected(name), selected);

      control->SetEnabled(true);
      wnd.log.clear();
      d.PressKey(key.vk);
      EXPECT_EQ(std::count(wnd.log.begin(), wnd.log.end(), L"click:" + std::wstring(name)), 1);
    }
  }
  DestroyWindow(wnd);
}

TEST(WindowImplTest, ModalLoopEndsWithTheWindowAndDisablesTheOwner) {
  TestWnd owner(kSkin);
  ASSERT_TRUE(owner.Create(nullptr, L"owner", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
  TestWnd dlg(kSkin);
  ASSERT_TRUE(dlg.Create(owner, L"dlg", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
  bool owner_enabled_inside = true;
  uilib::RunWhenReady(L"TestSkinWnd", [&](uilib::UiDriver& d) {
    owner_enabled_inside = IsWindowEnabled(owner);
    EXPECT_EQ(d.window(), dlg.GetHWND());
    EXPECT_TRUE(d.Click(L"btnOk"));  // Close(42)
  });
  EXPECT_EQ(dlg.ShowModal(), 42u);
  EXPECT_FALSE(owner_enabled_inside);
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_FALSE(IsWindow(dlg));

  // Escape: the library closes the window; a WM_QUIT inside the loop ends it and is kept.
  TestWnd second(kSkin);
  ASSERT_TRUE(second.Create(owner, L"d2", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
  uilib::RunWhenReady(L"TestSkinWnd", [&](uilib::UiDriver& d) { d.PressKey(VK_ESCAPE); });
  EXPECT_EQ(second.ShowModal(), static_cast<UINT>(IDCANCEL));
  TestWnd third(kSkin);
  ASSERT_TRUE(third.Create(owner, L"d3", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
  PostQuitMessage(5);
  EXPECT_EQ(third.ShowModal(), 0u);
  EXPECT_TRUE(IsWindow(third));
  MSG m;
  EXPECT_FALSE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.wParam, 5u);
  DestroyWindow(third);
  DestroyWindow(owner);
}

// A dialog that opens another from inside its loop: the inner loop ends with the inner window
// alone, gives the outer dialog back, and the owner stays disabled until the outer one ends.
TEST(WindowImplTest, NestedModalLoopsEachEndWithTheirOwnWindow) {
  TestWnd owner(kSkin);
  ASSERT_TRUE(owner.Create(nullptr, L"owner", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
  TestWnd outer(kSkin);
  ASSERT_TRUE(outer.Create(owner, L"outer", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
  UINT inner_result = 0;
  bool outer_enabled_inside = true, owner_enabled_inside = true, owner_enabled_after = true;
  bool outer_alive_after = false, outer_enabled_after = false;
  uilib::RunWhenReady(L"TestSkinWnd", [&](uilib::UiDriver& d) {
    ASSERT_EQ(d.window(), outer.GetHWND());
    TestWnd inner(kSkin);
    ASSERT_TRUE(inner.Create(outer, L"inner", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
    uilib::RunWhenReady(L"TestSkinWnd", [&](uilib::UiDriver& in) {
      EXPECT_EQ(in.window(), inner.GetHWND());
      outer_enabled_inside = IsWindowEnabled(outer);
      owner_enabled_inside = IsWindowEnabled(owner);
      EXPECT_TRUE(in.Click(L"btnOk"));
    });
    inner_result = inner.ShowModal();
    outer_alive_after = IsWindow(outer);
    outer_enabled_after = IsWindowEnabled(outer);
    owner_enabled_after = IsWindowEnabled(owner);
    outer.Close(9);
  });
  EXPECT_EQ(outer.ShowModal(), 9u);
  EXPECT_EQ(inner_result, 42u);
  EXPECT_FALSE(outer_enabled_inside);
  EXPECT_FALSE(owner_enabled_inside);
  EXPECT_TRUE(outer_alive_after);
  EXPECT_TRUE(outer_enabled_after);
  EXPECT_FALSE(owner_enabled_after);
  EXPECT_TRUE(IsWindowEnabled(owner));
  DestroyWindow(owner);
}

// A step waits for its window however many turns the loop takes meanwhile, and waiting leaves
// the queue empty, so a loop that waits for messages sleeps instead of spinning.
TEST(WindowImplTest, AStepWaitsQuietlyForAWindowThatComesLate) {
  int ran = 0;
  HWND driven = nullptr;
  uilib::RunWhenReady(L"TestSkinWnd", [&](uilib::UiDriver& d) {
    ++ran;
    driven = d.window();
  });
  MSG m;
  for (int turn = 0; turn < 200000; ++turn) {
    uilib::UiDriver::Pump();
    ASSERT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) << "turn " << turn;
  }
  EXPECT_EQ(ran, 0);
  TestWnd late(kSkin);
  ASSERT_TRUE(late.Create(nullptr, L"late", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
  uilib::UiDriver::Pump();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(driven, late.GetHWND());
  uilib::UiDriver::Pump();
  EXPECT_EQ(ran, 1);
  DestroyWindow(late);
}

// A window that stays when asked to close.
class StayingWnd : public TestWnd {
 public:
  using TestWnd::TestWnd;
  LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL& handled) override {
    handled = TRUE;
    return 0;
  }
};

// In a test program a modal loop that nothing can end any more (nothing queued, no step, no
// worker, for the guard's grace) fails the running test, naming the dialog and what it shows,
// and ends as cancelled, the dialog gone even when it would not close.
TEST(WindowImplTest, AModalLoopNothingCanEndFailsTheTestNamingItsDialog) {
  uilib::ScopedUnansweredGrace grace(20);  // the real one is for answers that may still come
  TestWnd closing(kSkin);
  StayingWnd staying(kSkin);
  for (TestWnd* dlg : {static_cast<TestWnd*>(&closing), static_cast<TestWnd*>(&staying)}) {
    SCOPED_TRACE(dlg == &closing ? "closes when cancelled" : "stays when cancelled");
    ASSERT_TRUE(dlg->Create(nullptr, L"Nobody expects me", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
    testing::TestPartResultArray failures;
    UINT result = 0;
    {
      testing::ScopedFakeTestPartResultReporter intercept(
          testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      result = dlg->ShowModal();
    }
    EXPECT_EQ(result, static_cast<UINT>(IDCANCEL));
    EXPECT_FALSE(IsWindow(*dlg));
    ASSERT_EQ(failures.size(), 1);
    const std::string failure = failures.GetTestPartResult(0).message();
    for (const char* part : {"nothing answers", dlg == &closing ? "::TestWnd (" : "::StayingWnd (",
                             "\"TestSkinWnd\"", "\"Nobody expects me\"", "\"OK\""})
      EXPECT_NE(failure.find(part), std::string::npos) << part << " in: " << failure;
  }
}

// A loop that waits while a worker runs is the worker's to end: it is neither reported nor
// cancelled, however long the worker takes.
TEST(WindowImplTest, AModalLoopWaitsForItsWorker) {
  TestWnd dlg(kSkin);
  ASSERT_TRUE(dlg.Create(nullptr, L"d", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
  const HWND hwnd = dlg.GetHWND();
  platform::ThreadHandle worker([hwnd] {
    // A sent call is served only where the loop waits: it shows the loop waiting, with this
    // worker still running.
    SendMessageW(hwnd, WM_NULL, 0, 0);
    PostMessageW(hwnd, WM_CLOSE, 7, 0);
  });
  EXPECT_EQ(dlg.ShowModal(), 7u);
  EXPECT_EQ(worker.Wait(10000), WAIT_OBJECT_0);
}

TEST(WindowImplTest, CloseIsSafeFromAnotherThread) {
  TestWnd wnd(kSkin);
  ASSERT_TRUE(wnd.Create(nullptr, L"t", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
  std::thread([&] { wnd.Close(7); }).join();
  EXPECT_EQ(wnd.ShowModal(), 7u);
}

TEST(WindowImplTest, AWindowWhoseSkinFailsStaysEmpty) {
  TestWnd wnd(L"<Window size=\"10,10\"><Broken></Window>");
  ASSERT_TRUE(wnd.Create(nullptr, L"t", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
  uilib::UiDriver::Pump();
  EXPECT_FALSE(wnd.IsSkinBuilt());
  EXPECT_TRUE(wnd.log.empty());
  DestroyWindow(wnd);
}

TEST(WindowImplTest, SnapshotPaintsTheSkin) {
  testsupport::TempDir dir;
  TestWnd wnd(kSkin);
  ASSERT_TRUE(wnd.Create(nullptr, L"t", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
  uilib::UiDriver::Pump();
  std::string png = (dir.path() / "w.png").string();
  ASSERT_TRUE(uilib::UiDriver(wnd).Snapshot(png));
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(s), 300);
  EXPECT_EQ(cairo_image_surface_get_height(s), 200);
  // The root's background colour shows where nothing else is painted (bottom-right corner).
  cairo_surface_flush(s);
  auto* px = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                               199 * cairo_image_surface_get_stride(s));
  EXPECT_EQ(px[299], 0xFF336699u);
  cairo_surface_destroy(s);
  DestroyWindow(wnd);
}

TEST(WindowImplTest, ControlRectsAndRightToLeftLayout) {
  const wchar_t skin[] =
      L"<Window size=\"200,100\"><HorizontalLayout name=\"row\">"
      L"<Button name=\"a\" width=\"50\"/><Button name=\"b\" width=\"30\"/><Control/>"
      L"<Label name=\"badge\" float=\"true\" pos=\"0,0,10,10\"/>"
      L"</HorizontalLayout></Window>";
  for (bool rtl : {false, true}) {
    TestWnd wnd(skin);
    ASSERT_TRUE(wnd.Create(nullptr, L"t", WS_POPUP, rtl ? WS_EX_RTLREADING : 0, 0, 0, 0, 0));
    RECT a, b;
    ASSERT_TRUE(wnd.GetControlRect(L"a", &a));
    ASSERT_TRUE(wnd.GetControlRect(L"b", &b));
    if (!rtl) {
      EXPECT_EQ(a.left, 0);
      EXPECT_EQ(b.left, 50);
    } else {
      EXPECT_EQ(a.right, 200);  // mirrored: the first control on the right
      EXPECT_EQ(b.right, 150);
    }
    ASSERT_TRUE(wnd.SetControlRect(L"badge", RECT{120, 5, 160, 25}));
    RECT badge;
    ASSERT_TRUE(wnd.GetControlRect(L"badge", &badge));
    EXPECT_EQ(badge.left, 120);
    EXPECT_EQ(badge.bottom, 25);
    DestroyWindow(wnd);
  }
}

TEST(MenuTest, AClickPostsTheRecordAndTogglesItsMark) {
  TestWnd wnd(kSkin);
  ASSERT_TRUE(wnd.Create(nullptr, L"main", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
  CStdStringPtrMap checks;
  CMenuWnd::GetGlobalContextMenuObserver().SetMenuCheckInfo(&checks);
  CMenuWnd::SetMenuItemInfoW(L"menuEn", true);
  const wchar_t menu_xml[] =
      L"<Menu><MenuElement name=\"menuAbout\" text=\"About\"/>"
      L"<MenuElement name=\"menuLangs\" text=\"Language\">"
      L"<MenuElement name=\"menuEn\" text=\"English\" userdata=\"menuLang\" checkable=\"true\"/>"
      L"<MenuElement name=\"menuDE\" text=\"Deutsch\" userdata=\"menuLang\" checkable=\"true\"/>"
      L"</MenuElement></Menu>";
  auto* menu = new CMenuWnd;
  ASSERT_TRUE(menu->Init(nullptr, menu_xml, POINT{100, 100}, &wnd.m_pm, nullptr,
                         eMenuAlignment_Left | eMenuAlignment_Top));
  RECT rc;
  GetWindowRect(*menu, &rc);
  EXPECT_EQ(rc.left, 100);
  EXPECT_EQ(rc.top, 100);
  uilib::UiDriver::Pump();
  ASSERT_TRUE(uilib::UiDriver(*menu).Click(L"menuLangs"));  // opens the submenu
  uilib::UiDriver::Pump();
  HWND sub = uilib::UiDriver::FindWindowOfThread(L"MenuWnd");
  ASSERT_TRUE(sub);
  ASSERT_NE(sub, menu->GetHWND());
  uilib::UiDriver sd(sub);
  auto* en = dynamic_cast<CMenuElementUI*>(sd.Find(L"menuEn"));
  ASSERT_TRUE(en);
  EXPECT_TRUE(en->IsChecked());
  ASSERT_TRUE(sd.Click(L"menuDE"));
  uilib::UiDriver::Pump();
  EXPECT_FALSE(IsWindow(sub));
  EXPECT_FALSE(IsWindow(*menu));
  EXPECT_EQ(wnd.log.back(), L"menu:menuDE/menuLang/checked");
  ASSERT_TRUE(checks.Find(L"menuDE"));
  EXPECT_TRUE(static_cast<MenuItemInfo*>(checks.Find(L"menuDE"))->bChecked);
  delete menu;
  CMenuWnd::GetGlobalContextMenuObserver().SetMenuCheckInfo(nullptr);
  DestroyWindow(wnd);
}

// A submenu opens beside its item while the menu stays open; at the screen's right edge it opens
// leftwards, as Windows opens it. A click on the item whose submenu is open leaves it open; another
// item's submenu replaces it.
TEST(MenuTest, SubmenuOpensBesideTheMenuAndTurnsAtTheScreenEdge) {
  TestWnd wnd(kSkin);
  ASSERT_TRUE(wnd.Create(nullptr, L"main", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
  const wchar_t menu_xml[] =
      L"<Menu><MenuElement name=\"menuLangs\" text=\"Language\">"
      L"<MenuElement name=\"menuEn\" text=\"English\"/></MenuElement>"
      L"<MenuElement name=\"menuMore\" text=\"More\">"
      L"<MenuElement name=\"menuX\" text=\"X\"/></MenuElement></Menu>";
  RECT area;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  const LONG kWidth = 160;  // a menu's width without a skin width
  struct Case {
    LONG menu_x;
    LONG sub_left;  // expected
  } cases[] = {{100, 100 + kWidth}, {area.right - kWidth - 20, area.right - 2 * kWidth - 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.menu_x);
    auto* menu = new CMenuWnd;
    ASSERT_TRUE(menu->Init(nullptr, menu_xml, POINT{c.menu_x, 100}, &wnd.m_pm, nullptr,
                           eMenuAlignment_Left | eMenuAlignment_Top));
    uilib::UiDriver::Pump();
    uilib::UiDriver d(*menu);
    auto submenus = [&] {
      std::vector<HWND> found;
      for (HWND w : ThreadWindows(GetCurrentThreadId()))
        if (IsWindow(w) && w != menu->GetHWND() && GetClassNameString(w) == L"MenuWnd") found.push_back(w);
      return found;
    };
    auto click = [&](const wchar_t* item) {
      EXPECT_TRUE(d.Click(item)) << testing::PrintToString(std::wstring(item));
      uilib::UiDriver::Pump();
      EXPECT_TRUE(IsWindow(*menu)) << "the menu closed when its submenu opened";
      const std::vector<HWND> open = submenus();
      EXPECT_EQ(open.size(), 1u);
      return open.empty() ? nullptr : open.back();
    };
    auto expect_beside = [&](HWND sub, const wchar_t* item) {
      RECT rc;
      GetWindowRect(sub, &rc);
      EXPECT_EQ(rc.left, c.sub_left);
      EXPECT_EQ(rc.top, 100 + d.Find(item)->GetPos().top);
    };
    const HWND first = click(L"menuLangs");
    ASSERT_TRUE(first);
    expect_beside(first, L"menuLangs");
    EXPECT_EQ(click(L"menuLangs"), first);
    const HWND second = click(L"menuMore");
    ASSERT_TRUE(second);
    EXPECT_FALSE(IsWindow(first)) << "the first submenu stayed beside the second";
    expect_beside(second, L"menuMore");
    CMenuWnd::DestroyMenu();
    uilib::UiDriver::Pump();
    delete menu;
  }
  DestroyWindow(wnd);
}

// The pointer resting on an item for the menu show delay opens its submenu, and the item stays
// lit while the pointer is in the submenu; resting on another item, a disabled one too, closes
// the submenu and leaves the menu open.
TEST(MenuTest, RestingOnAnItemOpensItsSubmenuAndRestingOnAnotherClosesIt) {
  testsupport::TempDir dir;
  struct ClockInForce : platform::FakeClock {
    ClockInForce() { platform::SetClock(this); }
    ~ClockInForce() { platform::SetClock(nullptr); }
  } clock;
  TestWnd wnd(kSkin);
  ASSERT_TRUE(wnd.Create(nullptr, L"main", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
  auto* menu = new CMenuWnd;
  ASSERT_TRUE(menu->Init(nullptr,
                         L"<Menu><MenuElement name=\"menuLangs\" text=\"Language\">"
                         L"<MenuElement name=\"menuEn\" text=\"English\"/></MenuElement>"
                         L"<MenuElement name=\"menuAbout\" text=\"About\"/>"
                         L"<MenuElement name=\"menuOff\" text=\"Off\" enabled=\"false\">"
                         L"<MenuElement name=\"menuY\" text=\"Y\"/></MenuElement></Menu>",
                         POINT{100, 100}, &wnd.m_pm, nullptr, eMenuAlignment_Left | eMenuAlignment_Top));
  uilib::UiDriver::Pump();
  uilib::UiDriver d(*menu);
  auto submenu = [&]() -> HWND {
    for (HWND w : ThreadWindows(GetCurrentThreadId()))
      if (IsWindow(w) && w != menu->GetHWND() && GetClassNameString(w) == L"MenuWnd") return w;
    return nullptr;
  };
  auto wait = [&](std::uint64_t ms) {
    clock.AdvanceMs(ms);
    uilib::UiDriver::Pump();
  };
  // Whether the item shows the lit background (sampled near its leading edge).
  auto lit = [&](const wchar_t* name) {
    const std::string png = (dir.path() / "menu.png").string();
    if (!d.Snapshot(png)) return false;
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    const RECT r = d.Find(name)->GetPos();
    cairo_surface_flush(s);
    const std::uint32_t px = reinterpret_cast<const std::uint32_t*>(
        cairo_image_surface_get_data(s) + (r.top + 2) * cairo_image_surface_get_stride(s))[r.left + 2];
    cairo_surface_destroy(s);
    return px == 0xFFE6F0FBu;
  };

  ASSERT_TRUE(d.Hover(L"menuLangs"));
  wait(399);
  EXPECT_EQ(submenu(), nullptr) << "opened before the delay";
  wait(1);
  const HWND sub = submenu();
  ASSERT_TRUE(sub);
  // The pointer leaves the menu for its submenu: the item stays lit.
  SendMessageW(*menu, WM_MOUSEMOVE, 0, MAKELPARAM(-1, -1));
  uilib::UiDriver(sub).Hover(L"menuEn");
  wait(500);
  EXPECT_TRUE(lit(L"menuLangs"));
  EXPECT_FALSE(lit(L"menuAbout"));
  // Passing over another item is not resting on it.
  ASSERT_TRUE(d.Hover(L"menuAbout"));
  wait(200);
  ASSERT_TRUE(d.Hover(L"menuLangs"));
  wait(500);
  EXPECT_EQ(submenu(), sub);
  ASSERT_TRUE(d.Hover(L"menuAbout"));
  wait(400);
  EXPECT_FALSE(IsWindow(sub));
  EXPECT_TRUE(IsWindow(*menu)) << "the menu closed with its submenu";
  EXPECT_FALSE(lit(L"menuLangs"));
  EXPECT_EQ(GetFocus(), menu->GetHWND());
  // Resting on the item again opens its submenu again.
  ASSERT_TRUE(d.Hover(L"menuLangs"));
  wait(400);
  const HWND again = submenu();
  EXPECT_TRUE(again);
  // A disabled item closes it as well, and opens no submenu of its own.
  ASSERT_TRUE(d.Hover(L"menuOff"));
  wait(400);
  EXPECT_FALSE(IsWindow(again));
  EXPECT_EQ(submenu(), nullptr);
  EXPECT_TRUE(IsWindow(*menu));
  CMenuWnd::DestroyMenu();
  uilib::UiDriver::Pump();
  delete menu;
  DestroyWindow(wnd);
}

TEST(ListTest, RowsAddRemoveAndScrollIntoView) {
  TestWnd wnd(L"<Window size=\"200,100\"><List name=\"list\"/></Window>");
  ASSERT_TRUE(wnd.Create(nullptr, L"t", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
  uilib::UiDriver::Pump();
  auto* list = dynamic_cast<CListUI*>(wnd.m_pm.FindControl(L"list"));
  ASSERT_TRUE(list);
  CDialogBuilder row_builder;
  for (int i = 0; i < 20; ++i) {
    CControlUI* row = i == 0 ? row_builder.Create(
                                   L"<ListContainerElement height=\"25\"><HorizontalLayout>"
                                   L"<Button name=\"btnRow\" width=\"40\"/></HorizontalLayout>"
                                   L"</ListContainerElement>",
                                   nullptr, nullptr, &wnd.m_pm)
                             : row_builder.Create(nullptr, &wnd.m_pm);
    ASSERT_TRUE(row);
    row->SetTag(static_cast<UINT_PTR>(100 + i));
    ASSERT_TRUE(i % 2 ? list->Add(row) : list->AddAt(row, 0));
  }
  EXPECT_EQ(list->GetCount(), 20);
  EXPECT_EQ(list->GetItemAt(0)->GetTag(), 118u);  // the last one inserted at the top
  wnd.m_pm.UpdateLayout(true);
  EXPECT_GT(list->GetScrollRange(), 0);
  // A row far down is scrolled into view for the click.
  auto* last = dynamic_cast<CContainerUI*>(list->GetItemAt(19));
  CControlUI* button = wnd.m_pm.FindSubControlByName(last, L"btnRow");
  ASSERT_TRUE(button);
  EXPECT_EQ(button->GetParent()->GetParent(), last);
  wnd.log.clear();
  ASSERT_TRUE(uilib::UiDriver(wnd).ClickControl(button));
  EXPECT_EQ(wnd.log.back(), L"click:btnRow");
  EXPECT_TRUE(list->RemoveAt(0));
  EXPECT_EQ(list->GetItemAt(0)->GetTag(), 116u);
  list->RemoveAll();
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_EQ(list->GetScrollPos(), 0);
  DestroyWindow(wnd);
}

// A window's pixels as the painter draws them now.
class Rendered {
 public:
  explicit Rendered(CPaintManagerUI& pm) : surface_(static_cast<cairo_surface_t*>(pm.RenderToSurface())) {
    cairo_surface_flush(surface_);
  }
  ~Rendered() { cairo_surface_destroy(surface_); }
  Rendered(const Rendered&) = delete;
  Rendered& operator=(const Rendered&) = delete;
  uint32_t At(int x, int y) const {
    return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface_) +
                                             y * cairo_image_surface_get_stride(surface_))[x];
  }

 private:
  cairo_surface_t* surface_;
};

// A row with a hot colour takes it while the pointer is over it and gives it back after.
TEST(ListTest, TheRowUnderThePointerTakesItsHotColour) {
  TestWnd wnd(L"<Window size=\"200,100\"><List name=\"list\">"
              L"<ListContainerElement name=\"row\" height=\"40\" bkcolor=\"#FFFFFFFF\" "
              L"hotbkcolor=\"#FF336699\"/>"
              L"<ListContainerElement name=\"plain\" height=\"40\" bkcolor=\"#FFFFFFFF\"/>"
              L"</List></Window>");
  ASSERT_TRUE(wnd.Create(nullptr, L"t", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
  uilib::UiDriver::Pump();
  auto pixel_at = [&](int x, int y) { return Rendered(wnd.m_pm).At(x, y); };
  struct Step { int y; uint32_t first_row, second_row; };
  const Step steps[] = {{-1, 0xFFFFFFFFu, 0xFFFFFFFFu},   // nowhere
                        {20, 0xFF336699u, 0xFFFFFFFFu},   // over the row with a hot colour
                        {60, 0xFFFFFFFFu, 0xFFFFFFFFu}};  // over the row without one
  for (const Step& step : steps) {
    SendMessageW(wnd, WM_MOUSEMOVE, 0, MAKELPARAM(step.y < 0 ? -1 : 100, step.y));
    EXPECT_EQ(pixel_at(100, 20), step.first_row) << "pointer at y=" << step.y;
    EXPECT_EQ(pixel_at(100, 60), step.second_row) << "pointer at y=" << step.y;
  }
  DestroyWindow(wnd);
}

// An option draws its text in its selected text colour while selected, in its own colour when
// not: the selected tab of a bar draws light text on its dark selected background.
TEST(OptionTest, TheSelectedOptionDrawsItsSelectedTextColour) {
  std::wstring skin = L"<Window size=\"240,40\"><HorizontalLayout>";
  for (const wchar_t* name : {L"a", L"b"})
    skin += std::wstring(L"<Option name=\"") + name + L"\" group=\"g\" width=\"120\" text=\"MMMMMM\" " +
            L"textcolor=\"#FF202020\" selectedtextcolor=\"#FFFFFFFF\" bkcolor=\"#FFFFFFFF\" " +
            L"selectedbkcolor=\"#FF2568AF\" selected=\"" + (name == std::wstring(L"a") ? L"true" : L"false") + L"\"/>";
  TestWnd wnd(skin + L"</HorizontalLayout></Window>");
  ASSERT_TRUE(wnd.Create(nullptr, L"t", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0));
  uilib::UiDriver::Pump();
  // Whether one option's text is light: light pixels on it and none dark.
  auto text_is_light = [&](int left) {
    Rendered image(wnd.m_pm);
    int light = 0, dark = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = left; x < left + 120; ++x) {
        const uint32_t px = image.At(x, y);
        const int r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
        if (r > 230 && g > 230 && b > 230) ++light;
        if (r < 60 && g < 60 && b < 60) ++dark;
      }
    return light > 0 && dark == 0;
  };
  const struct {
    const wchar_t* click;  // nullptr: as the skin has it
    bool a_light, b_light;
  } steps[] = {{nullptr, true, false}, {L"b", false, true}, {L"a", true, false}};
  for (const auto& step : steps) {
    if (step.click) {
      ASSERT_TRUE(uilib::UiDriver(wnd).Click(step.click));
    }
    EXPECT_EQ(text_is_light(0), step.a_light) << (step.click ? uilib::ToUtf8(step.click) : "start");
    EXPECT_EQ(text_is_light(120), step.b_light) << (step.click ? uilib::ToUtf8(step.click) : "start");
  }
  DestroyWindow(wnd);
}

}  // namespace

namespace {

TEST(WindowImplTest, RestoreAfterMaximiseGoesBackWhereTheWindowWas) {
  TestWnd wnd(kSkin);
  ASSERT_TRUE(wnd.Create(nullptr, L"t", WS_POPUP | WS_VISIBLE, 0, 70, 50, 0, 0));
  RECT before{}, now{}, area{};
  GetWindowRect(wnd, &before);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  SendMessageW(wnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  SendMessageW(wnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);  // twice: the first place is kept
  GetWindowRect(wnd, &now);
  EXPECT_EQ(now.right - now.left, area.right - area.left);
  // Minimised and restored from the task bar it stays maximised.
  SendMessageW(wnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(IsIconic(wnd));
  SendMessageW(wnd, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(IsIconic(wnd));
  GetWindowRect(wnd, &now);
  EXPECT_EQ(now.bottom - now.top, area.bottom - area.top);
  SendMessageW(wnd, WM_SYSCOMMAND, SC_RESTORE, 0);
  GetWindowRect(wnd, &now);
  EXPECT_EQ(now.left, before.left);
  EXPECT_EQ(now.top, before.top);
  EXPECT_EQ(now.right, before.right);
  EXPECT_EQ(now.bottom, before.bottom);
  DestroyWindow(wnd);
}

}  // namespace

namespace {

// A window that deletes itself when its window goes and, on WM_APP, runs a nested message loop
// (as a handler that opens a modal dialog does) and then keeps using its members.
class SelfDeletingWnd : public WindowImplBase {
 public:
  SelfDeletingWnd(std::vector<std::string>* log) : log_(log) {}
  std::wstring GetSkinXmlName() override { return kSkin; }
  LRESULT HandleCustomMessage(UINT msg, WPARAM, LPARAM, BOOL& handled) override {
    if (msg != WM_APP) return 0;
    handled = TRUE;
    MSG m;
    while (IsWindow(own_) && GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
    log_->push_back(name_ + " handler returns");  // a member read after the window went
    return 0;
  }
  void OnFinalMessage(HWND hwnd) override {
    WindowImplBase::OnFinalMessage(hwnd);
    log_->push_back(name_ + " deleted");
    delete this;
  }
  HWND own_ = nullptr;

 protected:
  std::wstring GetWndClassName() const override { return L"SelfDeletingWnd"; }

 private:
  std::vector<std::string>* log_;
  std::string name_ = "window";
};

}  // namespace

// The window is destroyed from inside a nested loop of its own handler: the object is deleted
// only once that handler has returned (the sanitizer build reports a use after free otherwise).
TEST(WindowImplTest, SelfDeletingWindowDestroyedInsideItsOwnHandlerGoesAfterTheHandler) {
  std::vector<std::string> log;
  auto* wnd = new SelfDeletingWnd(&log);
  HWND hwnd = wnd->Create(nullptr, L"t", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0);
  ASSERT_TRUE(hwnd);
  wnd->own_ = hwnd;
  PostMessageW(hwnd, WM_APP, 0, 0);
  PostMessageW(hwnd, WM_CLOSE, 0, 0);  // taken by the handler's nested loop
  MSG m;
  while (IsWindow(hwnd) && GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
  uilib::UiDriver::Pump();
  EXPECT_EQ(log, (std::vector<std::string>{"window handler returns", "window deleted"}));
}
