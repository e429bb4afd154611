// The base control: attributes, position, state, events and painting (see controls.h).
#include "uilib/controls.h"

#include <algorithm>

#include "uilib/controls_internal.h"
#include "uilib/paint_manager.h"
#include "uilib/render.h"

using namespace uilib::internal;

namespace uilib::internal {

// Values are scaled only when a manager is attached. Values set while detached are not scaled
// later.
int ScaleBy(CPaintManagerUI* pm, int v) { return pm ? pm->GetDPIObj()->Scale(v) : v; }

RECT ScaleBy(CPaintManagerUI* pm, RECT r) { return pm ? pm->GetDPIObj()->Scale(r) : r; }

}  // namespace uilib::internal

// ---- CControlUI --------------------------------------------------------------------------

CControlUI::CControlUI() = default;

CControlUI::~CControlUI() {
  // The manager it is attached to is told that this control is going away.
  if (manager_) manager_->ControlRemoved(this);
}

void* CControlUI::GetInterface(const std::wstring& name) {
  return name == L"Control" ? this : nullptr;
}

void CControlUI::SetText(const std::wstring& text) {
  if (text_ == text) return;
  text_ = text;
  Invalidate();
}

void CControlUI::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  // The subtree walk clears the focus if it sits on this control or any control below it. The
  // parent is then laid out again, since its other children may move.
  if (!visible && manager_) {
    // A control that goes out of sight loses the focus and the mouse, as its children do.
    ForEach([this](CControlUI* c) {
      if (manager_->GetFocus() == c) manager_->SetFocus(nullptr);
    });
  }
  NeedParentUpdate();
}

bool CControlUI::IsShown() const {
  // Walks up the parent chain, so any hidden ancestor hides this control.
  for (const CControlUI* c = this; c; c = c->parent_)
    if (!c->visible_) return false;
  return true;
}

void CControlUI::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Invalidate();
}

bool CControlUI::IsFocused() const { return manager_ && manager_->GetFocus() == this; }

void CControlUI::SetPos(RECT rc) {
  // Only a repaint is asked for; setting a position does not ask for a new layout.
  pos_ = rc;
  Invalidate();
}

void CControlUI::SetAbsolutePos(RECT rc) {
  abs_pos_ = rc;
  abs_pos_set_ = true;
  NeedParentUpdate();
}

void CControlUI::SetFixedWidth(int cx) {
  // Negative sizes become 0, which means the side takes what is left.
  fixed_width_ = std::max(0, cx);
  NeedParentUpdate();
}

void CControlUI::SetFixedHeight(int cy) {
  fixed_height_ = std::max(0, cy);
  NeedParentUpdate();
}

// The base asks for its fixed sizes, where 0 means flexible.
SIZE CControlUI::EstimateSize(SIZE) { return SIZE{fixed_width_, fixed_height_}; }

void CControlUI::NeedUpdate() {
  if (manager_) manager_->NeedUpdate();
  Invalidate();
}

void CControlUI::NeedParentUpdate() { NeedUpdate(); }

void CControlUI::Invalidate() {
  if (manager_) manager_->Invalidate();
}

void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  manager_ = manager;
  parent_ = parent;
  if (manager_) {
    // Every attach reports to the manager; DoInit runs only with init.
    manager_->ControlAdded(this);
    if (init) DoInit();
  }
}

bool CControlUI::IsRtl() const { return manager_ && manager_->IsRtl(); }

void CControlUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  using namespace uilib;
  bool known = true;
  if (name == L"name") name_ = value;
  else if (name == L"text") SetText(value);
  else if (name == L"tooltip") tooltip_ = value;
  else if (name == L"userdata") user_data_ = value;
  else if (name == L"visible") SetVisible(ParseBool(value));
  else if (name == L"enabled") SetEnabled(ParseBool(value));
  else if (name == L"float") float_ = ParseBool(value);
  else if (name == L"pos") {
    // "pos" also sets the fixed size for each positive side. Example: "10,10,110,40" gives width
    // 100 and height 30.
    RECT r = ScaleBy(manager_, ParseRect(value));
    float_pos_ = r;
    if (r.right > r.left) fixed_width_ = r.right - r.left;
    if (r.bottom > r.top) fixed_height_ = r.bottom - r.top;
  } else if (name == L"width") fixed_width_ = ScaleBy(manager_, ToInt(value));
  else if (name == L"height") fixed_height_ = ScaleBy(manager_, ToInt(value));
  else if (name == L"minwidth") min_width_ = ScaleBy(manager_, ToInt(value));
  else if (name == L"maxwidth") max_width_ = ScaleBy(manager_, ToInt(value));
  else if (name == L"minheight") min_height_ = ScaleBy(manager_, ToInt(value));
  else if (name == L"maxheight") max_height_ = ScaleBy(manager_, ToInt(value));
  else if (name == L"padding") padding_ = ScaleBy(manager_, ParseRect(value));
  else if (name == L"bkcolor") bk_color_ = ParseColor(value);
  else if (name == L"bkimage") bk_image_ = value;
  else if (name == L"bordercolor") border_color_ = ParseColor(value);
  else if (name == L"bordersize") border_size_ = ScaleBy(manager_, ToInt(value));
  else if (name == L"borderround") {
    SIZE s = ParseSize(value);
    border_round_ = SIZE{ScaleBy(manager_, s.cx), ScaleBy(manager_, s.cy)};
  } else known = false;
  // Unknown names and "class" are kept in order; setting one again replaces its value in place.
  if (!known || name == L"class") {
    for (auto& kv : attributes_) {
      if (kv.first == name) {
        kv.second = value;
        return;
      }
    }
    attributes_.emplace_back(name, value);
  }
}

// Parsing stops at the first malformed pair. The quote must follow '=' directly, and a value ends
// at its own quote character. Example: a="1" b='x "y"' gives a=1 and b=x "y".
void CControlUI::ApplyAttributeList(const std::wstring& list) {
  // name="value" pairs (single or double quotes).
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && std::iswspace(list[i])) ++i;
    auto eq = list.find(L'=', i);
    if (eq == std::wstring::npos || eq + 1 >= list.size()) break;
    std::wstring key = list.substr(i, eq - i);
    while (!key.empty() && std::iswspace(key.back())) key.pop_back();
    wchar_t quote = list[eq + 1];
    if (quote != L'"' && quote != L'\'') break;
    auto end = list.find(quote, eq + 2);
    if (end == std::wstring::npos) break;
    SetAttribute(key, list.substr(eq + 2, end - eq - 2));
    i = end + 1;
  }
}

std::wstring CControlUI::GetAttribute(const std::wstring& name) const {
  for (const auto& kv : attributes_)
    if (kv.first == name) return kv.second;
  return L"";
}

void CControlUI::ForEach(const std::function<void(CControlUI*)>& visit) { visit(this); }

CControlUI* CControlUI::FindControlAt(POINT pt) {
  if (!visible_ || !uilib::PtInRect(pos_, pt)) return nullptr;
  return this;
}

void CControlUI::DoEvent(TEventUI& event) {
  // The wheel climbs the parents until a container that can scroll uses it.
  if (event.Type == UIEVENT_SCROLLWHEEL && parent_) {
    parent_->DoEvent(event);
    return;
  }
  if (event.Type == UIEVENT_MOUSEENTER) mouse_inside_ = true;
  if (event.Type == UIEVENT_MOUSELEAVE) mouse_inside_ = false;
}

// Activation succeeds only for a control that is shown along its whole parent chain and enabled.
bool CControlUI::Activate() { return IsShown() && enabled_; }

void CControlUI::SetFocus() {
  if (manager_) manager_->SetFocus(this);
}

void CControlUI::DoPaint(Painter& painter) {
  if (!visible_ || pos_.right <= pos_.left || pos_.bottom <= pos_.top) return;
  painter.PushClip(pos_);
  PaintFace(painter);
  PaintBorder(painter);
  painter.PopClip();
}

void CControlUI::PaintFace(Painter& painter) {
  PaintBkColor(painter);
  PaintBkImage(painter);
  PaintStatusImage(painter);
  PaintText(painter);
}

void CControlUI::PaintBkColor(Painter& painter) {
  // A colour of 0 means no background. Either radius being set gives a rounded fill.
  if (!bk_color_) return;
  if (border_round_.cx || border_round_.cy)
    painter.FillRoundRect(pos_, border_round_.cx, border_round_.cy, bk_color_);
  else
    painter.FillRect(pos_, bk_color_);
}

void CControlUI::PaintBkImage(Painter& painter) {
  if (!bk_image_.empty()) painter.DrawImage(pos_, bk_image_);
}

void CControlUI::PaintBorder(Painter& painter) {
  // A border needs both a colour and a positive size.
  if (border_color_ && border_size_ > 0)
    painter.DrawRect(pos_, border_size_, border_color_, border_round_.cx, border_round_.cy);
}
