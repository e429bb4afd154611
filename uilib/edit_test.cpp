// The edit's caret, selection and clipboard, headless.
#include <cairo.h>
#include <gtest/gtest.h>

#include "uilib/clipboard.h"
#include "uilib/test_driver.h"
#include "uilib/window_impl.h"

namespace {

// Two edits: "edit" capped at 12 characters for the maxchar cases, and "digits" for number-only
// paste and the Tab order.
class EditWnd : public WindowImplBase {
 public:
  std::wstring GetSkinXmlName() override {
    return L"<Window size=\"300,80\"><VerticalLayout>"
           L"<Edit name=\"edit\" height=\"30\" maxchar=\"12\"/>"
           L"<Edit name=\"digits\" height=\"30\" numberonly=\"true\"/>"
           L"</VerticalLayout></Window>";
  }
 protected:
  std::wstring GetWndClassName() const override { return L"EditTestWnd"; }
};

// Shows the window; a driver for it.
uilib::UiDriver Open(WindowImplBase& wnd, DWORD ex_style = 0) {
  // A failed Create is reported without stopping, and a driver is still returned.
  EXPECT_TRUE(wnd.Create(nullptr, L"e", WS_POPUP | WS_VISIBLE, ex_style, 0, 0, 0, 0));
  uilib::UiDriver::Pump();
  return uilib::UiDriver(wnd);
}

// Must match the edit's own constants, as these are the characters sent as WM_CHAR for the
// shortcuts.
constexpr wchar_t kSelectAll = 1, kCopy = 3, kPaste = 0x16, kCut = 0x18;

// One key: a virtual key (WM_KEYDOWN, with or without Shift) or a character (WM_CHAR).
struct Key {
  // A nonzero vk makes Press send WM_KEYDOWN, else the character goes as WM_CHAR; so Ch(VK_BACK)
  // sends backspace as a character, which is how the edit takes it.
  WPARAM vk = 0;
  wchar_t ch = 0;
  bool shift = false;
};
Key Vk(WPARAM vk, bool shift = false) { return Key{vk, 0, shift}; }
Key Ch(wchar_t ch) { return Key{0, ch, false}; }

void Press(HWND hwnd, const Key& k) {
  // Shift is held only around the one message and released after, so later keys in a case are not
  // shifted.
  CPaintManagerUI::SetModifierKeys(k.shift, false);
  if (k.vk) SendMessageW(hwnd, WM_KEYDOWN, k.vk, 0);
  else SendMessageW(hwnd, WM_CHAR, k.ch, 0);
  CPaintManagerUI::SetModifierKeys(false, false);
}

TEST(EditTest, CaretSelectionAndClipboardKeys) {
  // sel_start and sel_end are the anchor and caret as GetSel gives them, so a backward selection
  // expects start after end, as in 4, 2.
  struct Case {
    const char* what;
    bool rtl;
    std::wstring start;
    std::vector<Key> keys;
    std::wstring text;
    int sel_start, sel_end;
  } cases[] = {
      {"typing goes at the end", false, L"ab", {Ch(L'c')}, L"abc", 3, 3},
      {"home then type", false, L"ab", {Vk(VK_HOME), Ch(L'x')}, L"xab", 1, 1},
      {"left then backspace", false, L"abc", {Vk(VK_LEFT), Ch(VK_BACK)}, L"ac", 1, 1},
      {"backspace at the start does nothing", false, L"ab", {Vk(VK_HOME), Ch(VK_BACK)}, L"ab", 0, 0},
      {"delete after the caret", false, L"abc", {Vk(VK_HOME), Vk(VK_DELETE)}, L"bc", 0, 0},
      {"delete at the end does nothing", false, L"abc", {Vk(VK_DELETE)}, L"abc", 3, 3},
      {"shift+home selects, typing replaces", false, L"abc",
       {Vk(VK_LEFT), Vk(VK_HOME, true), Ch(L'z')}, L"zc", 1, 1},
      {"shift+left twice selects two", false, L"abcd", {Vk(VK_LEFT, true), Vk(VK_LEFT, true)},
       L"abcd", 4, 2},
      {"backspace removes the selection", false, L"abcd",
       {Vk(VK_LEFT, true), Vk(VK_LEFT, true), Ch(VK_BACK)}, L"ab", 2, 2},
      {"select all and cut", false, L"abcd", {Ch(kSelectAll), Ch(kCut)}, L"", 0, 0},
      {"copy and paste twice", false, L"ab", {Ch(kSelectAll), Ch(kCopy), Vk(VK_END), Ch(kPaste), Ch(kPaste)},
       L"ababab", 6, 6},
      {"paste stops at maxchar", false, L"abcdefgh", {Ch(kSelectAll), Ch(kCopy), Vk(VK_END), Ch(kPaste)},
       L"abcdefghabcd", 12, 12},
      {"typing stops at maxchar", false, L"abcdefghijkl", {Ch(L'x')}, L"abcdefghijkl", 12, 12},
      {"right-to-left: left arrow moves forward", true, L"abc",
       {Vk(VK_HOME), Vk(VK_LEFT), Ch(L'x')}, L"axbc", 2, 2},
      {"right-to-left: right arrow moves back", true, L"abc", {Vk(VK_RIGHT), Ch(L'x')}, L"abxc", 3, 3},
      {"end after home", false, L"abc", {Vk(VK_HOME), Vk(VK_END), Ch(L'!')}, L"abc!", 4, 4},
  };
  for (const auto& c : cases) {
    // The clipboard is emptied and a fresh window made per case so copies do not carry over;
    // SetText leaves the caret after the start text and the focusing click keeps it there, so
    // every case begins at the end.
    uilib::SetClipboardText(L"");
    EditWnd wnd;
    uilib::UiDriver d = Open(wnd, c.rtl ? WS_EX_RTLREADING : 0);
    auto* edit = static_cast<CEditUI*>(d.Find(L"edit"));
    ASSERT_TRUE(edit);
    edit->SetText(c.start);
    ASSERT_TRUE(d.Click(L"edit"));
    for (const Key& k : c.keys) Press(wnd, k);
    EXPECT_EQ(edit->GetText(), c.text) << c.what;
    int s = -1, e = -1;
    edit->GetSel(&s, &e);
    EXPECT_EQ(s, c.sel_start) << c.what;
    EXPECT_EQ(e, c.sel_end) << c.what;
    DestroyWindow(wnd);
  }
}

// The display's key messages carry the modifiers of their moment: a Shift already released
// when the message is taken still selects.
TEST(EditTest, ModifiersComeWithTheDisplaysKeyMessage) {
  EditWnd wnd;
  uilib::UiDriver d = Open(wnd);
  auto* edit = static_cast<CEditUI*>(d.Find(L"edit"));
  edit->SetText(L"abc");
  ASSERT_TRUE(d.Click(L"edit"));
  CPaintManagerUI::SetModifierKeys(false, false);
  // Shift is released in the global state but set in the message's flags; the test expects the
  // flags to win, selecting from 3 back to 0.
  SendMessageW(wnd, WM_KEYDOWN, VK_HOME, uilib::kKeyFromDisplay | uilib::kKeyShiftDown);
  int s = -1, e = -1;
  edit->GetSel(&s, &e);
  EXPECT_EQ(s, 3);
  EXPECT_EQ(e, 0);
  // Without the Shift flag End collapses the selection at 3.
  SendMessageW(wnd, WM_KEYDOWN, VK_END, uilib::kKeyFromDisplay);
  edit->GetSel(&s, &e);
  EXPECT_EQ(s, 3);
  EXPECT_EQ(e, 3);
  DestroyWindow(wnd);
}

TEST(EditTest, PasteIntoANumberEditKeepsOnlyDigitsAndPasswordsAreNotCopied) {
  EditWnd wnd;
  uilib::UiDriver d = Open(wnd);
  // Set before the digits edit pastes, and still expected after the password copy, showing that
  // copy left the clipboard alone.
  uilib::SetClipboardText(L"a1-2 3");
  ASSERT_TRUE(d.Click(L"digits"));
  Press(wnd, Ch(kPaste));
  // The 'a', the '-' and the space are dropped.
  EXPECT_EQ(d.Text(L"digits"), L"123");
  auto* edit = static_cast<CEditUI*>(d.Find(L"edit"));
  edit->SetPasswordMode(true);
  edit->SetText(L"secret");
  ASSERT_TRUE(d.Click(L"edit"));
  Press(wnd, Ch(kSelectAll));
  Press(wnd, Ch(kCopy));
  EXPECT_EQ(uilib::GetClipboardText(), L"a1-2 3");
  DestroyWindow(wnd);
}

TEST(EditTest, AClickIntoTheFocusedEditPutsTheCaretThere) {
  EditWnd wnd;
  uilib::UiDriver d = Open(wnd);
  auto* edit = static_cast<CEditUI*>(d.Find(L"edit"));
  edit->SetText(L"WWWWWWWWWW");
  ASSERT_TRUE(d.Click(L"edit"));  // gives the focus: caret after the text
  int s = 0, e = 0;
  edit->GetSel(&s, &e);
  EXPECT_EQ(e, 10);
  RECT r = edit->GetPos();
  // A press 2 pixels inside the left edge of the focused edit; the test expects it nearer boundary
  // 0 than the end of the first W.
  SendMessageW(wnd, WM_LBUTTONDOWN, 1, MAKELPARAM(r.left + 2, (r.top + r.bottom) / 2));
  SendMessageW(wnd, WM_LBUTTONUP, 0, MAKELPARAM(r.left + 2, (r.top + r.bottom) / 2));
  edit->GetSel(&s, &e);
  EXPECT_EQ(e, 0);
  DestroyWindow(wnd);
}

TEST(EditTest, TabMovesTheFocusRoundTheEdits) {
  EditWnd wnd;
  uilib::UiDriver d = Open(wnd);
  CPaintManagerUI& pm = wnd.m_pm;
  // Tab with no focus goes to the first edit, then to the second, then wraps to the first;
  // Shift+Tab from the first wraps back to the second.
  SendMessageW(wnd, WM_KEYDOWN, VK_TAB, 0);
  EXPECT_EQ(pm.GetFocus(), d.Find(L"edit"));
  SendMessageW(wnd, WM_KEYDOWN, VK_TAB, 0);
  EXPECT_EQ(pm.GetFocus(), d.Find(L"digits"));
  SendMessageW(wnd, WM_KEYDOWN, VK_TAB, 0);
  EXPECT_EQ(pm.GetFocus(), d.Find(L"edit"));
  CPaintManagerUI::SetModifierKeys(true, false);
  SendMessageW(wnd, WM_KEYDOWN, VK_TAB, 0);
  CPaintManagerUI::SetModifierKeys(false, false);
  EXPECT_EQ(pm.GetFocus(), d.Find(L"digits"));
  DestroyWindow(wnd);
}

// A window with one bordered edit of the given text padding, as the skins draw their boxes.
class PaddedEditWnd : public WindowImplBase {
 public:
  // The padding goes into the skin as written; the 20-pixel inset keeps the box off the window's
  // edge.
  explicit PaddedEditWnd(std::wstring padding) : padding_(std::move(padding)) {}
  std::wstring GetSkinXmlName() override {
    return L"<Window size=\"320,80\"><VerticalLayout inset=\"20,20,20,20\">"
           L"<Edit name=\"edit\" height=\"34\" textpadding=\"" + padding_ +
           L"\" textcolor=\"#FF000000\" bordercolor=\"#FFB9C6D6\" bordersize=\"1\"/>"
           L"</VerticalLayout></Window>";
  }
 protected:
  std::wstring GetWndClassName() const override { return L"PaddedEditTestWnd"; }
 private:
  std::wstring padding_;
};

// The columns of the edit's box that hold dark pixels (the text and the caret), or {-1, -1}.
std::pair<int, int> InkColumns(CPaintManagerUI& pm, const RECT& box) {
  // Renders the whole window into a cairo image surface, which must be released with FreeSurface.
  auto* surface = static_cast<cairo_surface_t*>(pm.RenderToSurface());
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::pair<int, int> ink{-1, -1};
  // Rows two pixels in from the top and bottom are scanned, so the border's top and bottom rows
  // are left out.
  for (int y = box.top + 2; y < box.bottom - 2; ++y)
    for (int x = box.left; x < box.right; ++x) {
      // Each pixel is four bytes and each row stride bytes; a pixel counts as ink when blue, green
      // and red are all below 110.
      const unsigned char* px = data + y * stride + 4 * x;  // B, G, R, A
      if (px[0] < 110 && px[1] < 110 && px[2] < 110) {
        if (ink.first < 0) ink.first = x;
        ink.first = std::min(ink.first, x);
        ink.second = std::max(ink.second, x);
      }
    }
  uilib::FreeSurface(surface);
  return ink;
}

// A typed name keeps the edit's text padding off the box's border in both directions: the
// padding of the reading start is at the right of a right-to-left window, the text ends there.
TEST(EditTest, TheTextKeepsItsPaddingOnTheReadingStartSideInBothDirections) {
  // Focused cases click into the edit, so the caret bar is inked too: after the text in a
  // left-to-right edit, to its left in a right-to-left one.
  struct Case {
    const char* what;
    bool rtl;
    const wchar_t* padding;
    const wchar_t* text;
    bool focused;
  } cases[] = {
      {"left to right, a DLL name", false, L"6,0,6,0", L"msvcr100.dll", false},
      {"left to right, typed", false, L"16,0,6,0", L"msvcr100.dll", true},
      {"right to left, a DLL name", true, L"6,0,6,0", L"msvcr100.dll", false},
      {"right to left, typed", true, L"6,0,6,0", L"msvcr100.dll", true},
      {"right to left, Arabic", true, L"6,0,6,0", L"مكتبة النظام", false},
      {"right to left, wide start padding", true, L"16,0,6,0", L"msvcr100.dll", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PaddedEditWnd wnd(c.padding);
    uilib::UiDriver d = Open(wnd, c.rtl ? WS_EX_RTLREADING : 0);
    auto* edit = static_cast<CEditUI*>(d.Find(L"edit"));
    ASSERT_TRUE(edit);
    edit->SetText(c.text);
    if (c.focused) {
      ASSERT_TRUE(d.Click(L"edit"));
    }
    const RECT box = edit->GetPos();
    const RECT& pad = edit->GetTextPadding();
    // In a right-to-left window the start padding is applied at the right edge, as TextRect
    // mirrors it.
    const int start_pad = pad.left, end_pad = pad.right;  // as the skin gives them, left to right
    auto [first, last] = InkColumns(wnd.m_pm, box);
    ASSERT_GE(first, 0) << "no text drawn";
    if (c.rtl) {
      // The ink must end within 3 pixels of the start padding: with box.right 300 and start
      // padding 6, last must lie between 290 and 293.
      EXPECT_LE(last, box.right - 1 - start_pad) << "the text runs into the reading start's padding";
      EXPECT_GE(last, box.right - 1 - start_pad - 3) << "the text does not start at the reading start";
      // The far side is only checked against the end padding, since the text's length sets where
      // it ends.
      EXPECT_GE(first, box.left + end_pad);
    } else {
      EXPECT_GE(first, box.left + start_pad) << "the text runs into the reading start's padding";
      EXPECT_LE(first, box.left + start_pad + 3) << "the text does not start at the reading start";
      EXPECT_LE(last, box.right - 1 - end_pad);
    }
    DestroyWindow(wnd);
  }
}

}  // namespace
