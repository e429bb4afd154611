/*
 * Tests the base window through the UI library's test driver. A Probe subclass with an inline skin
 * of one edit box counts calls of the init hook and Return notifications. The cases check the
 * registered class name and style, and that the hook runs once. They check that Escape leaves the
 * window open, Return reaches the edit, WM_CLOSE destroys at once, the DPI resize scales and
 * centres, and the shadow and right-to-left rules hold.
 */
#include "ui/my_base_window.h"

#include <gtest/gtest.h>

#include "core/app_config.h"
#include "core/app_identity.h"
#include "uilib/test_driver.h"

namespace {

class Probe : public MyBaseWindow {
 public:
  std::wstring GetSkinXmlName() override {
    return L"<Window size=\"300,200\"><VerticalLayout><Edit name=\"edit\" height=\"30\"/>"
           L"</VerticalLayout></Window>";
  }
  void OnWindowInit(TNotifyUI&) override { ++inits; }
  // The base Notify runs first so the init hook still fires; Return is counted afterwards.
  void Notify(TNotifyUI& msg) override {
    MyBaseWindow::Notify(msg);
    if (msg.sType == DUI_MSGTYPE_RETURN) ++returns;
  }
  int inits = 0, returns = 0;
};

TEST(MyBaseWindowTest, ClassAndInitHook) {
  Probe w;
  ASSERT_TRUE(w.Create(nullptr, L"", kDialogStyle, 0, 0, 0, 0, 0));
  EXPECT_EQ(GetClassNameString(w), L"QuenlixDlg");
  WNDCLASSEXW wc;
  ASSERT_TRUE(GetClassInfoExW(nullptr, L"QuenlixDlg", &wc));
  EXPECT_EQ(wc.style, 0x80Bu);
  // The init count is read only after the queue is pumped; exactly one call shows the hook runs
  // once per window.
  uilib::UiDriver::Pump();
  EXPECT_EQ(w.inits, 1);
  EXPECT_EQ(FindWindowW(L"QuenlixDlg", nullptr), w.GetHWND());
  DestroyWindow(w);
}

TEST(MyBaseWindowTest, EscapeIsTakenReturnGoesOnAndCloseDestroys) {
  Probe w;
  ASSERT_TRUE(w.Create(nullptr, L"", kDialogStyle, 0, 0, 0, 0, 0));
  uilib::UiDriver::Pump();
  EXPECT_EQ(w.ResponseDefaultKeyEvent(VK_ESCAPE), 1);
  EXPECT_EQ(w.ResponseDefaultKeyEvent(VK_RETURN), 0);
  uilib::UiDriver d(w);
  ASSERT_TRUE(d.Type(L"edit", L"x"));
  d.PressKey(VK_ESCAPE);
  uilib::UiDriver::Pump();
  EXPECT_TRUE(IsWindow(w));  // Escape closes nothing here
  d.PressKey(VK_RETURN);
  EXPECT_EQ(w.returns, 1);  // Return reached the edit
  SendMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(w));  // at once, no confirmation
}

TEST(MyBaseWindowTest, ResizeClientDpiScalesAndCentres) {
  // At 144 DPI the expectations imply a scale of 150, so 600 x 400 becomes 900 x 600. A -1 width
  // keeps the skin's 300. At 192 DPI, 600 becomes 1200 and the kept height stays 200.
  struct Case {
    int dpi, w, h, want_w, want_h;
  } cases[] = {{144, 600, 400, 900, 600}, {144, -1, 400, 300, 600}, {96, -1, 400, 300, 400},
               {192, 600, -1, 1200, 200}};
  for (const auto& c : cases) {
    Probe w;
    ASSERT_TRUE(w.Create(nullptr, L"", kDialogStyle, 0, 0, 0, 0, 0));
    w.m_pm.SetDPI(c.dpi);
    w.ResizeClientDpi(c.w, c.h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT rc;
    GetClientRect(w, &rc);
    EXPECT_EQ(rc.right, c.want_w) << c.dpi << " " << c.w;
    EXPECT_EQ(rc.bottom, c.want_h) << c.dpi << " " << c.h;
    GetWindowRect(w, &rc);
    // The expected positions assume a 1920 x 1040 work area; the top is clamped at 0.
    EXPECT_EQ(rc.left, (1920 - c.want_w) / 2);
    EXPECT_EQ(rc.top, std::max(0, (1040 - c.want_h) / 2));
    DestroyWindow(w);
  }
}

TEST(MyBaseWindowTest, ShadowFollowsTheConfigurationAndRtlRule) {
  // The shadow is read in the constructor, so the configuration is set before each temporary
  // Probe.
  AppConfig().EnableShadow = 0;
  EXPECT_FALSE(Probe().IsShadowEnabled());
  AppConfig().EnableShadow = 1;
  EXPECT_TRUE(Probe().IsShadowEnabled());
  // Only the language ids the language code treats as right-to-left give the style, and only with
  // the rule followed; 1255 with the rule off gives 0.
  struct Case {
    std::int32_t language;
    bool rule;
    DWORD ex;
  } cases[] = {{0, true, 0}, {864, true, WS_EX_RTLREADING}, {1255, true, WS_EX_RTLREADING},
               {1255, false, 0}, {1141, true, 0}};
  for (const auto& c : cases) {
    AppInfo().LanguageId = c.language;
    EXPECT_EQ(DialogExStyle(c.rule), c.ex) << c.language;
  }
  // The language id is put back to 0 so later tests start from it.
  AppInfo().LanguageId = 0;
}

}  // namespace
