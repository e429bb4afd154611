// The edit's caret, selection and clipboard, headless.
#include <gtest/gtest.h>

#include "uilib/live_clipboard.h"
#include "uilib/test_driver.h"
#include "uilib/window_impl.h"

namespace {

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
uilib::UiDriver Open(EditWnd& wnd, DWORD ex_style = 0) {
  EXPECT_TRUE(wnd.Create(nullptr, L"e", WS_POPUP | WS_VISIBLE, ex_style, 0, 0, 0, 0));
  uilib::UiDriver::Pump();
  return uilib::UiDriver(wnd);
}

constexpr wchar_t kSelectAll = 1, kCopy = 3, kPaste = 0x16, kCut = 0x18;

// One key: a virtual key (WM_KEYDOWN, with or without Shift) or a character (WM_CHAR).
struct Key {
  WPARAM vk = 0;
  wchar_t ch = 0;
  bool shift = false;
};
Key Vk(WPARAM vk, bool shift = false) { return Key{vk, 0, shift}; }
Key Ch(wchar_t ch) { return Key{0, ch, false}; }

void Press(HWND hwnd, const Key& k) {
  CPaintManagerUI::SetModifierKeys(k.shift, false);
  if (k.vk) SendMessageW(hwnd, WM_KEYDOWN, k.vk, 0);
  else SendMessageW(hwnd, WM_CHAR, k.ch, 0);
  CPaintManagerUI::SetModifierKeys(false, false);
}

TEST(EditTest, CaretSelectionAndClipboardKeys) {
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
  SendMessageW(wnd, WM_KEYDOWN, VK_HOME, uilib::kKeyFromDisplay | uilib::kKeyShiftDown);
  int s = -1, e = -1;
  edit->GetSel(&s, &e);
  EXPECT_EQ(s, 3);
  EXPECT_EQ(e, 0);
  SendMessageW(wnd, WM_KEYDOWN, VK_END, uilib::kKeyFromDisplay);
  edit->GetSel(&s, &e);
  EXPECT_EQ(s, 3);
  EXPECT_EQ(e, 3);
  DestroyWindow(wnd);
}

TEST(EditTest, PasteIntoANumberEditKeepsOnlyDigitsAndPasswordsAreNotCopied) {
  EditWnd wnd;
  uilib::UiDriver d = Open(wnd);
  uilib::SetClipboardText(L"a1-2 3");
  ASSERT_TRUE(d.Click(L"digits"));
  Press(wnd, Ch(kPaste));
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

}  // namespace
