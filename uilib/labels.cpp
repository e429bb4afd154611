// Labels, texts and progress bars (see controls.h).
#include "uilib/controls.h"

#include <algorithm>

#include "uilib/controls_internal.h"
#include "uilib/paint_manager.h"
#include "uilib/render.h"

using namespace uilib::internal;

// ---- Labels and text ---------------------------------------------------------------------

void* CLabelUI::GetInterface(const std::wstring& name) {
  // Each family answers its own interface name and passes other names up to its base.
  if (name == L"Label") return this;
  return CControlUI::GetInterface(name);
}

void CLabelUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  using namespace uilib;
  // textpadding is scaled for the window's DPI when it is parsed.
  if (name == L"textcolor") text_color_ = ParseColor(value);
  else if (name == L"disabledtextcolor") disabled_text_color_ = ParseColor(value);
  else if (name == L"font") font_ = ToInt(value, -1);
  else if (name == L"showhtml") show_html_ = ParseBool(value);
  else if (name == L"autocalcwidth") auto_width_ = ParseBool(value);
  else if (name == L"textpadding") text_padding_ = ScaleBy(manager_, ParseRect(value));
  else if (name == L"align") {
    // Clears the three horizontal bits first; a value with neither center nor right leaves
    // DT_LEFT, which is zero.
    text_style_ &= ~(DT_LEFT | DT_CENTER | DT_RIGHT);
    if (value.find(L"center") != std::wstring::npos) text_style_ |= DT_CENTER;
    if (value.find(L"right") != std::wstring::npos) text_style_ |= DT_RIGHT;
  } else if (name == L"valign") {
    text_style_ &= ~(DT_VCENTER | DT_BOTTOM);
    if (value.find(L"center") != std::wstring::npos || value.find(L"vcenter") != std::wstring::npos)
      text_style_ |= DT_VCENTER;
    if (value.find(L"bottom") != std::wstring::npos) text_style_ |= DT_BOTTOM;
  } else if (name == L"endellipsis") {
    if (ParseBool(value)) text_style_ |= DT_END_ELLIPSIS;
    else text_style_ &= ~DT_END_ELLIPSIS;
  } else if (name == L"multiline" || name == L"wordbreak") {
    // multiline and wordbreak both switch between one line and word-wrapped lines; the two flags
    // never stay set together.
    if (ParseBool(value)) {
      text_style_ &= ~DT_SINGLELINE;
      text_style_ |= DT_WORDBREAK;
    } else {
      text_style_ |= DT_SINGLELINE;
      text_style_ &= ~DT_WORDBREAK;
    }
  } else CControlUI::SetAttribute(name, value);
}

SIZE CLabelUI::EstimateSize(SIZE available) {
  SIZE s = CControlUI::EstimateSize(available);
  // Auto width replaces the base width with the text's measured width plus the horizontal padding;
  // if measuring fails the base size stands.
  if (auto_width_ && manager_) {
    SIZE t{};
    if (manager_->GetTextExtent(font_, GetText(), &t))
      s.cx = t.cx + text_padding_.left + text_padding_.right;
  }
  return s;
}

void CLabelUI::PaintText(Painter& painter) {
  std::wstring text = GetText();
  if (text.empty()) return;
  // A disabled label uses its disabled colour or a default; a colour of zero means unset and falls
  // back to a default too.
  DWORD color = enabled_ ? text_color_ : (disabled_text_color_ ? disabled_text_color_ : 0xFFA7A6AA);
  if (!color) color = 0xFF000000;
  painter.DrawText(TextRect(), text, color, font_, text_style_, show_html_, IsRtl());
}

RECT CLabelUI::TextRect() const {
  RECT rc{pos_.left + text_padding_.left, pos_.top + text_padding_.top,
          pos_.right - text_padding_.right, pos_.bottom - text_padding_.bottom};
  // With left padding 16 and right padding 6 on a box from 0 to 100, the text spans 16 to 94 left
  // to right and 6 to 84 right to left.
  if (IsRtl()) {  // the padding that keeps a text off a box or icon is mirrored with it
    rc.left = pos_.left + text_padding_.right;
    rc.right = pos_.right - text_padding_.left;
  }
  return rc;
}

void* CTextUI::GetInterface(const std::wstring& name) {
  if (name == L"Text") return this;
  return CLabelUI::GetInterface(name);
}

// ---- CProgressUI -------------------------------------------------------------------------

void* CProgressUI::GetInterface(const std::wstring& name) {
  if (name == L"Progress") return this;
  return CLabelUI::GetInterface(name);
}

void CProgressUI::SetValue(int v) {
  // The upper bound is never below min_, since std::clamp requires lo <= hi; with 0..100, 150
  // becomes 100.
  value_ = std::clamp(v, min_, std::max(min_, max_));
  Invalidate();
}

void CProgressUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  using namespace uilib;
  if (name == L"min") min_ = ToInt(value);
  else if (name == L"max") max_ = ToInt(value, 100);
  else if (name == L"value") value_ = ToInt(value);
  else if (name == L"forecolor") fore_color_ = ParseColor(value);
  else if (name == L"foreimage") fore_image_ = value;
  else CLabelUI::SetAttribute(name, value);
}

void CProgressUI::PaintStatusImage(Painter& painter) {
  // An empty or inverted range draws nothing and avoids dividing by zero.
  if (max_ <= min_) return;
  int w = uilib::Width(pos_);
  // Computed in 64 bits so a wide bar times a large range cannot overflow: 200 pixels at 30 of
  // 0..100 gives 60.
  long long done = static_cast<long long>(w) * (value_ - min_) / (max_ - min_);
  RECT bar = pos_;
  // The bar grows from the leading edge: from the right in a right-to-left window.
  if (IsRtl()) bar.left = bar.right - static_cast<LONG>(done);
  else bar.right = bar.left + static_cast<LONG>(done);
  // A value at min_ gives a zero-width bar and nothing is drawn.
  if (bar.right <= bar.left) return;
  // The full-width fill is clipped to the bar, so an image or rounded corners keep their full-size
  // position as the bar grows.
  painter.PushClip(bar);
  if (!fore_image_.empty()) painter.DrawImage(pos_, fore_image_);
  else if (border_round_.cx) painter.FillRoundRect(pos_, border_round_.cx, border_round_.cy, fore_color_);
  else painter.FillRect(pos_, fore_color_);
  painter.PopClip();
}
