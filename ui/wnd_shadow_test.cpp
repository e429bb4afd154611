/*
 * Runs CWndShadow::Initialize through one ordered sequence, because its static state outlives each
 * call. A forced missing export must fail and register nothing. The next call must succeed and
 * register the class with the expected fields. Once the class is unregistered, a further call
 * still returns false and registers nothing.
 */
#include "ui/wnd_shadow.h"

#include <gtest/gtest.h>

#include "platform/machine/machine.h"

namespace {

// Process-wide state: the cases run in order in one test.
TEST(WndShadowTest, RegistersOnceAndRetriesAfterAFailedLookUp) {
  WNDCLASSEXW wc;
  platform::SetHook(L"MissingExport:UpdateLayeredWindow", true);
  EXPECT_FALSE(CWndShadow::Initialize(reinterpret_cast<HINSTANCE>(0x400000)));
  EXPECT_FALSE(GetClassInfoExW(nullptr, L"CorvaneShadowWnd", &wc));
  platform::SetHook(L"MissingExport:UpdateLayeredWindow", false);

  EXPECT_TRUE(CWndShadow::Initialize(reinterpret_cast<HINSTANCE>(0x400000)));
  ASSERT_TRUE(GetClassInfoExW(nullptr, L"CorvaneShadowWnd", &wc));
  EXPECT_EQ(wc.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
  EXPECT_EQ(wc.lpfnWndProc, &DefWindowProcW);
  EXPECT_EQ(wc.hInstance, reinterpret_cast<HINSTANCE>(0x400000));
  // kColorWindow is 5, so the stored brush value is 5 + 1 = 6.
  EXPECT_EQ(wc.hbrBackground, reinterpret_cast<HBRUSH>(6));
  EXPECT_EQ(wc.hCursor, LoadCursorW(nullptr, IDC_ARROW));

  ASSERT_TRUE(UnregisterClassW(L"CorvaneShadowWnd", nullptr));
  EXPECT_FALSE(CWndShadow::Initialize(reinterpret_cast<HINSTANCE>(0x400000)));
  EXPECT_FALSE(GetClassInfoExW(nullptr, L"CorvaneShadowWnd", &wc));  // nothing registered again
}

}  // namespace
