// The single-line edit (CEditUI): caret, selection, clipboard.
#include <algorithm>

#include "uilib/clipboard.h"
#include "uilib/controls.h"
#include "uilib/paint_manager.h"
#include "uilib/render.h"

namespace {
// The characters the char event carries for the select-all, copy, paste and cut shortcuts.
constexpr wchar_t kSelectAll = 1, kCopy = 3, kPaste = 0x16, kCut = 0x18;
constexpr DWORD kSelectionColor = 0xFFB5D5FF;
}  // namespace

CEditUI::CEditUI() {
  text_style_ = DT_SINGLELINE | DT_VCENTER;
  bk_color_ = 0xFFFFFFFF;
}

void* CEditUI::GetInterface(const std::wstring& name) {
  if (name == L"Edit") return this;
  return CLabelUI::GetInterface(name);
}

// Cuts the text to max_char_ and puts the caret after it even when nothing changes; with maxchar
// 12, a 15-character text keeps 12 and the caret sits at 12.
void CEditUI::SetText(const std::wstring& text) {
  std::wstring t = text.substr(0, max_char_ > 0 ? static_cast<std::size_t>(max_char_) : text.size());
  caret_ = anchor_ = t.size();
  if (t == text_) return;
  CLabelUI::SetText(t);
  if (manager_) manager_->SendNotify(this, DUI_MSGTYPE_TEXTCHANGED);
}

// Anchor first, caret second, unordered: Shift+Left twice from the end of "abcd" gives 4 and 2.
void CEditUI::GetSel(int* start, int* end) const {
  if (start) *start = static_cast<int>(anchor_);
  if (end) *end = static_cast<int>(caret_);
}

void CEditUI::SetSel(int start, int end) {
  // A negative position means the end; SetSel(0, -1) on "abcd" selects 0 to 4.
  auto clamp = [&](int v) {
    return v < 0 ? text_.size() : std::min<std::size_t>(static_cast<std::size_t>(v), text_.size());
  };
  anchor_ = clamp(start);
  caret_ = clamp(end);
  Invalidate();
}

void CEditUI::Replace(std::size_t from, std::size_t to, const std::wstring& insert) {
  if (from > to) std::swap(from, to);
  to = std::min(to, text_.size());
  from = std::min(from, to);
  std::wstring add = insert;
  if (max_char_ > 0) {
    // Room is max_char_ less what survives the replacement: maxchar 12 and "abcdefgh" pasted at
    // the end gives 12 - 8 = 4, so "abcd" is kept; the min stops the unsigned subtraction from
    // wrapping.
    std::size_t room = static_cast<std::size_t>(max_char_) - std::min<std::size_t>(
                           static_cast<std::size_t>(max_char_), text_.size() - (to - from));
    if (add.size() > room) add.resize(room);
  }
  std::wstring next = text_.substr(0, from) + add + text_.substr(to);
  std::size_t caret = from + add.size();
  if (next != text_) {
    CLabelUI::SetText(next);
    caret_ = anchor_ = caret;
    if (manager_) manager_->SendNotify(this, DUI_MSGTYPE_TEXTCHANGED);
  }
  // Runs even when the text is unchanged, so a no-op edit still collapses the selection.
  caret_ = anchor_ = std::min(caret, text_.size());
  Invalidate();
}

// Password mode measures asterisks too, so caret and selection match what is drawn.
std::wstring CEditUI::Shown() const {
  return password_ ? std::wstring(text_.size(), L'*') : text_;
}

void CEditUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  using namespace uilib;
  if (name == L"maxchar") max_char_ = ToInt(value, 255);
  else if (name == L"readonly") read_only_ = ParseBool(value);
  else if (name == L"password") password_ = ParseBool(value);
  else if (name == L"numberonly") number_only_ = ParseBool(value);
  else if (name == L"tipvalue") tip_value_ = value;
  else if (name == L"tipvaluecolor") tip_value_color_ = ParseColor(value);
  else CLabelUI::SetAttribute(name, value);
}

// Returns the boundary whose prefix width is nearest the click's offset from the reading start;
// ties keep the earlier boundary.
std::size_t CEditUI::CaretAt(POINT pt) const {
  if (!manager_ || text_.empty()) return text_.size();
  std::wstring shown = Shown();
  const RECT rc = TextRect();
  LONG offset = IsRtl() ? rc.right - pt.x : pt.x - rc.left;
  std::size_t best = 0;
  LONG best_distance = offset < 0 ? -offset : offset;
  for (std::size_t i = 1; i <= shown.size(); ++i) {
    SIZE size{};
    manager_->GetTextExtent(font_, shown.substr(0, i), &size);
    LONG d = size.cx - offset;
    if (d < 0) d = -d;
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

void CEditUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
      // The click that brings the focus leaves the caret after the text; a click into the
      // focused edit puts it at the nearest character.
      caret_ = anchor_ = focus_click_ ? text_.size() : CaretAt(event.ptMouse);
      // focus_click_ is set on focus and cleared by each button-down, char and key event, so only
      // a click straight after focusing leaves the caret at the end.
      focus_click_ = false;
      Invalidate();
      return;
    case UIEVENT_CHAR: {
      focus_click_ = false;
      wchar_t ch = event.chKey;
      std::size_t lo = std::min(caret_, anchor_), hi = std::max(caret_, anchor_);
      if (ch == kSelectAll) {
        SetSel(0, -1);
        return;
      }
      if (ch == kCopy || ch == kCut) {
        // Nothing is copied from a password edit, so the clipboard keeps its text; cut deletes
        // only in a writable, enabled edit.
        if (lo != hi && !password_) uilib::SetClipboardText(text_.substr(lo, hi - lo));
        if (ch == kCut && lo != hi && !password_ && !read_only_ && enabled_) Replace(lo, hi, L"");
        return;
      }
      if (read_only_ || !enabled_) return;
      if (ch == kPaste) {
        std::wstring pasted;
        // Drops control characters and, in a number-only edit, non-digits: "a1-2 3" pastes as
        // "123".
        for (wchar_t c : uilib::GetClipboardText())
          if (c >= 32 && (!number_only_ || (c >= L'0' && c <= L'9'))) pasted += c;
        if (!pasted.empty()) Replace(lo, hi, pasted);
        return;
      }
      // Backspace removes the selection, else the character before the caret, and nothing at
      // position 0.
      if (ch == VK_BACK) {
        if (lo != hi) Replace(lo, hi, L"");
        else if (lo > 0) Replace(lo - 1, lo, L"");
        return;
      }
      if (ch < 32) return;
      if (number_only_ && (ch < L'0' || ch > L'9')) return;
      // A full edit refuses typing only without a selection; over one, Replace frees the room
      // first.
      if (lo == hi && max_char_ > 0 && static_cast<int>(text_.size()) >= max_char_) return;
      Replace(lo, hi, std::wstring(1, ch));
      return;
    }
    case UIEVENT_KEYDOWN: {
      focus_click_ = false;
      WPARAM key = event.chKey;
      if (key == VK_RETURN) {
        if (manager_) manager_->SendNotify(this, DUI_MSGTYPE_RETURN);
        return;
      }
      bool shift = CPaintManagerUI::IsShiftDown();
      std::size_t caret = caret_;
      // In a right-to-left edit Left moves towards the text's end and Right towards its start.
      bool forward_key = IsRtl() ? key == VK_LEFT : key == VK_RIGHT;
      bool backward_key = IsRtl() ? key == VK_RIGHT : key == VK_LEFT;
      if (key == VK_HOME) caret = 0;
      else if (key == VK_END) caret = text_.size();
      else if (forward_key) caret = std::min(text_.size(), caret + 1);
      else if (backward_key) caret = caret > 0 ? caret - 1 : 0;
      else if (key == VK_DELETE) {
        if (read_only_ || !enabled_) return;
        std::size_t lo = std::min(caret_, anchor_), hi = std::max(caret_, anchor_);
        if (lo != hi) Replace(lo, hi, L"");
        else if (lo < text_.size()) Replace(lo, lo + 1, L"");
        return;
      } else {
        return;
      }
      // With Shift the anchor stays, so Shift+Home from the end of "abc" selects 3 to 0.
      caret_ = caret;
      if (!shift) anchor_ = caret;
      Invalidate();
      return;
    }
    case UIEVENT_SETFOCUS:
      focus_click_ = true;
      if (manager_) manager_->SendNotify(this, DUI_MSGTYPE_SETFOCUS);
      Invalidate();
      return;
    case UIEVENT_KILLFOCUS:
      if (manager_) manager_->SendNotify(this, DUI_MSGTYPE_KILLFOCUS);
      Invalidate();
      return;
  }
  CLabelUI::DoEvent(event);
}

void CEditUI::PaintText(Painter& painter) {
  const RECT rc = TextRect();
  bool rtl = IsRtl();
  std::wstring shown = Shown();
  // x_at counts from the right edge in a right-to-left edit.
  auto width_of = [&](std::size_t n) -> LONG {
    if (n == 0) return 0;
    return painter.MeasureText(shown.substr(0, n), font_, DT_SINGLELINE, false, 0).cx;
  };
  auto x_at = [&](std::size_t n) { return rtl ? rc.right - width_of(n) : rc.left + width_of(n); };
  std::size_t lo = std::min(caret_, anchor_), hi = std::max(caret_, anchor_);
  bool focused = IsFocused();
  if (focused && lo != hi) {
    LONG a = x_at(lo), b = x_at(hi);
    painter.FillRect(RECT{std::min(a, b), rc.top + 3, std::max(a, b), rc.bottom - 3},
                     kSelectionColor);
  }
  // The tip shows only in an empty, unfocused edit.
  if (text_.empty()) {
    if (!tip_value_.empty() && !focused)
      painter.DrawText(rc, tip_value_, tip_value_color_, font_, text_style_, false, rtl);
  } else {
    painter.DrawText(rc, shown, text_color_ ? text_color_ : 0xFF000000, font_, text_style_,
                     false, rtl);
  }
  // The caret is a one-pixel bar one pixel past the measured prefix, to its left in a
  // right-to-left edit.
  if (focused) {
    LONG w = width_of(std::min(caret_, text_.size()));
    LONG x = rtl ? rc.right - w - 1 : rc.left + w + 1;
    painter.FillRect(RECT{x, rc.top + 4, x + 1, rc.bottom - 4}, 0xFF000000);
  }
}
