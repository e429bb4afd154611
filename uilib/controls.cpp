#include "uilib/controls.h"

#include <algorithm>

#include "uilib/paint_manager.h"
#include "uilib/render.h"

// ---- CControlUI --------------------------------------------------------------------------

CControlUI::CControlUI() = default;

CControlUI::~CControlUI() {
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
  if (!visible && manager_) {
    // A control that goes out of sight loses the focus and the mouse, as its children do.
    ForEach([this](CControlUI* c) {
      if (manager_->GetFocus() == c) manager_->SetFocus(nullptr);
    });
  }
  NeedParentUpdate();
}

bool CControlUI::IsShown() const {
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
  pos_ = rc;
  Invalidate();
}

void CControlUI::SetFloatPos(RECT rc) {
  float_pos_ = rc;
  NeedParentUpdate();
}

void CControlUI::SetAbsolutePos(RECT rc) {
  abs_pos_ = rc;
  abs_pos_set_ = true;
  NeedParentUpdate();
}

void CControlUI::SetFixedWidth(int cx) {
  fixed_width_ = std::max(0, cx);
  NeedParentUpdate();
}

void CControlUI::SetFixedHeight(int cy) {
  fixed_height_ = std::max(0, cy);
  NeedParentUpdate();
}

void CControlUI::SetPadding(RECT rc) {
  padding_ = rc;
  NeedParentUpdate();
}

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
    manager_->ControlAdded(this);
    if (init) DoInit();
  }
}

bool CControlUI::IsRtl() const { return manager_ && manager_->IsRtl(); }

namespace {
// Skin sizes are given at 96 DPI; the window's DPI scales them.
int ScaleBy(CPaintManagerUI* pm, int v) { return pm ? pm->GetDPIObj()->Scale(v) : v; }
RECT ScaleBy(CPaintManagerUI* pm, RECT r) { return pm ? pm->GetDPIObj()->Scale(r) : r; }
}  // namespace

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
  if (event.Type == UIEVENT_SCROLLWHEEL && parent_) {
    parent_->DoEvent(event);
    return;
  }
  if (event.Type == UIEVENT_MOUSEENTER) mouse_inside_ = true;
  if (event.Type == UIEVENT_MOUSELEAVE) mouse_inside_ = false;
}

bool CControlUI::Activate() { return IsShown() && enabled_; }

void CControlUI::SetFocus() {
  if (manager_) manager_->SetFocus(this);
}

void CControlUI::DoPaint(Painter& painter) {
  if (!visible_ || pos_.right <= pos_.left || pos_.bottom <= pos_.top) return;
  painter.PushClip(pos_);
  PaintBkColor(painter);
  PaintBkImage(painter);
  PaintStatusImage(painter);
  PaintText(painter);
  PaintBorder(painter);
  painter.PopClip();
}

void CControlUI::PaintBkColor(Painter& painter) {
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
  if (border_color_ && border_size_ > 0)
    painter.DrawRect(pos_, border_size_, border_color_, border_round_.cx, border_round_.cy);
}

// ---- CContainerUI ------------------------------------------------------------------------

CContainerUI::~CContainerUI() {
  for (CControlUI* c : items_) delete c;
  items_.clear();
}

void* CContainerUI::GetInterface(const std::wstring& name) {
  if (name == L"Container" || name == L"IContainer") return this;
  return CControlUI::GetInterface(name);
}

CControlUI* CContainerUI::GetItemAt(int index) const {
  if (index < 0 || index >= static_cast<int>(items_.size())) return nullptr;
  return items_[index];
}

int CContainerUI::GetItemIndex(CControlUI* control) const {
  auto it = std::find(items_.begin(), items_.end(), control);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

bool CContainerUI::SetItemIndex(CControlUI* control, int index) {
  int from = GetItemIndex(control);
  if (from < 0 || index < 0 || index >= static_cast<int>(items_.size())) return false;
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + index, control);
  NeedUpdate();
  return true;
}

int CContainerUI::GetCount() const { return static_cast<int>(items_.size()); }

bool CContainerUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CContainerUI::AddAt(CControlUI* control, int index) {
  if (!control || index < 0 || index > GetCount()) return false;
  items_.insert(items_.begin() + index, control);
  control->SetManager(manager_, this, manager_ != nullptr);
  NeedUpdate();
  return true;
}

bool CContainerUI::Remove(CControlUI* control, bool do_not_destroy) {
  int index = GetItemIndex(control);
  return index >= 0 && RemoveAt(index, do_not_destroy);
}

bool CContainerUI::RemoveAt(int index, bool do_not_destroy) {
  CControlUI* c = GetItemAt(index);
  if (!c) return false;
  items_.erase(items_.begin() + index);
  if (do_not_destroy) {
    if (manager_) c->ForEach([this](CControlUI* x) { manager_->ControlRemoved(x); });
    c->SetManager(nullptr, nullptr, false);
  } else {
    delete c;
  }
  NeedUpdate();
  return true;
}

void CContainerUI::RemoveAll() {
  std::vector<CControlUI*> items;
  items.swap(items_);
  for (CControlUI* c : items) delete c;
  scroll_y_ = 0;
  NeedUpdate();
}

void CContainerUI::SetInset(RECT rc) {
  inset_ = rc;
  NeedUpdate();
}

void CContainerUI::SetChildPadding(int padding) {
  child_padding_ = padding;
  NeedUpdate();
}

void CContainerUI::SetScrollPos(int y) {
  scroll_y_ = std::clamp(y, 0, std::max(0, scroll_range_));
  NeedUpdate();
}

RECT CContainerUI::InnerRect(RECT rc) const {
  rc.left += inset_.left;
  rc.top += inset_.top;
  rc.right -= inset_.right;
  rc.bottom -= inset_.bottom;
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  return rc;
}

void CContainerUI::SetPos(RECT rc) {
  CControlUI::SetPos(rc);
  LayoutChildren(InnerRect(rc));
}

void CContainerUI::PlaceFloat(CControlUI* child, const RECT& inner) {
  if (child->HasAbsolutePos()) {
    child->SetPos(child->GetAbsolutePos());
    return;
  }
  const RECT& fp = child->GetFloatPos();
  int w = child->GetFixedWidth() ? child->GetFixedWidth() : uilib::Width(fp);
  int h = child->GetFixedHeight() ? child->GetFixedHeight() : uilib::Height(fp);
  RECT r;
  if (IsRtl()) {
    r.right = inner.right - fp.left;
    r.left = r.right - w;
  } else {
    r.left = inner.left + fp.left;
    r.right = r.left + w;
  }
  r.top = inner.top + fp.top;
  r.bottom = r.top + h;
  child->SetPos(r);
}

void CContainerUI::LayoutChildren(RECT inner) {
  for (CControlUI* c : items_) {
    if (!c->IsVisible()) continue;
    if (c->IsFloat() || c->HasAbsolutePos()) {
      PlaceFloat(c, inner);
      continue;
    }
    const RECT& p = c->GetPadding();
    RECT r{inner.left + p.left, inner.top + p.top, inner.right - p.right, inner.bottom - p.bottom};
    SIZE want = c->EstimateSize(SIZE{uilib::Width(r), uilib::Height(r)});
    if (want.cx > 0) {
      if (IsRtl()) r.left = std::max(r.left, r.right - want.cx);
      else r.right = std::min(r.right, r.left + want.cx);
    }
    if (want.cy > 0) r.bottom = std::min(r.bottom, r.top + want.cy);
    c->SetPos(r);
  }
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  CControlUI::SetManager(manager, parent, false);
  for (CControlUI* c : items_) c->SetManager(manager, this, init);
  if (init && manager) DoInit();
}

void CContainerUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"inset") inset_ = ScaleBy(manager_, uilib::ParseRect(value));
  else if (name == L"childpadding") child_padding_ = ScaleBy(manager_, uilib::ToInt(value));
  else if (name == L"vscrollbar") scroll_enabled_ = uilib::ParseBool(value);
  else CControlUI::SetAttribute(name, value);
}

void CContainerUI::ForEach(const std::function<void(CControlUI*)>& visit) {
  visit(this);
  // Copy: a visit may change the tree (it must not delete what it walks).
  std::vector<CControlUI*> items = items_;
  for (CControlUI* c : items) c->ForEach(visit);
}

CControlUI* CContainerUI::FindControlAt(POINT pt) {
  if (!visible_ || !uilib::PtInRect(pos_, pt)) return nullptr;
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (CControlUI* hit = (*it)->FindControlAt(pt)) return hit;
  }
  return this;
}

void CContainerUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_SCROLLWHEEL && scroll_enabled_ && scroll_range_ > 0) {
    int delta = static_cast<short>(HIWORD(event.wParam));
    SetScrollPos(scroll_y_ - delta / 120 * ScaleBy(manager_, 40));
    if (manager_) manager_->UpdateLayout();
    return;
  }
  CControlUI::DoEvent(event);
}

void CContainerUI::DoPaint(Painter& painter) {
  if (!visible_ || pos_.right <= pos_.left || pos_.bottom <= pos_.top) return;
  painter.PushClip(pos_);
  PaintBkColor(painter);
  PaintBkImage(painter);
  PaintStatusImage(painter);
  PaintText(painter);
  RECT inner = InnerRect(pos_);
  painter.PushClip(inner);
  for (CControlUI* c : items_) {
    const RECT& r = c->GetPos();
    // Rows scrolled out of the list are not painted.
    if (r.bottom <= inner.top || r.top >= inner.bottom) continue;
    c->DoPaint(painter);
  }
  painter.PopClip();
  if (scroll_enabled_ && scroll_range_ > 0) {
    // A thin scroll bar on the trailing side.
    int h = uilib::Height(inner);
    int total = h + scroll_range_;
    int thumb = std::max(20, h * h / std::max(1, total));
    int top = inner.top + (h - thumb) * scroll_y_ / std::max(1, scroll_range_);
    RECT bar = IsRtl() ? RECT{inner.left, top, inner.left + 6, top + thumb}
                       : RECT{inner.right - 6, top, inner.right, top + thumb};
    painter.FillRoundRect(bar, 3, 3, 0x80808080);
  }
  PaintBorder(painter);
  painter.PopClip();
}

// ---- Vertical and horizontal layouts -----------------------------------------------------

void* CVerticalLayoutUI::GetInterface(const std::wstring& name) {
  if (name == L"VerticalLayout") return this;
  return CContainerUI::GetInterface(name);
}

void CVerticalLayoutUI::LayoutChildren(RECT inner) {
  int avail_h = uilib::Height(inner);
  int avail_w = uilib::Width(inner);
  // First pass: fixed heights, paddings and how many share the rest.
  int fixed_total = 0, flexible = 0, shown = 0;
  std::vector<SIZE> wants(items_.size());
  for (std::size_t i = 0; i < items_.size(); ++i) {
    CControlUI* c = items_[i];
    if (!c->IsVisible() || c->IsFloat() || c->HasAbsolutePos()) continue;
    const RECT& p = c->GetPadding();
    wants[i] = c->EstimateSize(SIZE{avail_w - p.left - p.right, avail_h});
    if (wants[i].cy > 0) fixed_total += std::clamp<int>(wants[i].cy, c->GetMinHeight(), c->GetMaxHeight());
    else ++flexible;
    fixed_total += p.top + p.bottom;
    ++shown;
  }
  if (shown > 1) fixed_total += child_padding_ * (shown - 1);
  int rest = std::max(0, avail_h - fixed_total);
  int share = flexible ? rest / flexible : 0;
  int content = flexible ? avail_h : fixed_total;
  scroll_range_ = scroll_enabled_ ? std::max(0, content - avail_h) : 0;
  if (scroll_y_ > scroll_range_) scroll_y_ = scroll_range_;
  int y = inner.top - scroll_y_;
  int flex_seen = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    CControlUI* c = items_[i];
    if (!c->IsVisible()) continue;
    if (c->IsFloat() || c->HasAbsolutePos()) {
      PlaceFloat(c, inner);
      continue;
    }
    const RECT& p = c->GetPadding();
    int h;
    if (wants[i].cy > 0) {
      h = std::clamp<int>(wants[i].cy, c->GetMinHeight(), c->GetMaxHeight());
    } else {
      ++flex_seen;
      h = flex_seen == flexible ? rest - share * (flexible - 1) : share;
      h = std::clamp(h, c->GetMinHeight(), c->GetMaxHeight());
    }
    int w = wants[i].cx > 0 ? std::min<int>(wants[i].cx, avail_w - p.left - p.right)
                            : avail_w - p.left - p.right;
    RECT r;
    r.top = y + p.top;
    r.bottom = r.top + h;
    if (IsRtl()) {
      r.right = inner.right - p.left;
      r.left = r.right - w;
    } else {
      r.left = inner.left + p.left;
      r.right = r.left + w;
    }
    c->SetPos(r);
    y = r.bottom + p.bottom + child_padding_;
  }
}

void* CHorizontalLayoutUI::GetInterface(const std::wstring& name) {
  if (name == L"HorizontalLayout") return this;
  return CContainerUI::GetInterface(name);
}

void CHorizontalLayoutUI::LayoutChildren(RECT inner) {
  int avail_w = uilib::Width(inner);
  int avail_h = uilib::Height(inner);
  int fixed_total = 0, flexible = 0, shown = 0;
  std::vector<SIZE> wants(items_.size());
  for (std::size_t i = 0; i < items_.size(); ++i) {
    CControlUI* c = items_[i];
    if (!c->IsVisible() || c->IsFloat() || c->HasAbsolutePos()) continue;
    const RECT& p = c->GetPadding();
    wants[i] = c->EstimateSize(SIZE{avail_w, avail_h - p.top - p.bottom});
    if (wants[i].cx > 0) fixed_total += std::clamp<int>(wants[i].cx, c->GetMinWidth(), c->GetMaxWidth());
    else ++flexible;
    fixed_total += p.left + p.right;
    ++shown;
  }
  if (shown > 1) fixed_total += child_padding_ * (shown - 1);
  int rest = std::max(0, avail_w - fixed_total);
  int share = flexible ? rest / flexible : 0;
  int x = 0;  // offset from the leading edge
  int flex_seen = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    CControlUI* c = items_[i];
    if (!c->IsVisible()) continue;
    if (c->IsFloat() || c->HasAbsolutePos()) {
      PlaceFloat(c, inner);
      continue;
    }
    const RECT& p = c->GetPadding();
    int w;
    if (wants[i].cx > 0) {
      w = std::clamp<int>(wants[i].cx, c->GetMinWidth(), c->GetMaxWidth());
    } else {
      ++flex_seen;
      w = flex_seen == flexible ? rest - share * (flexible - 1) : share;
      w = std::clamp(w, c->GetMinWidth(), c->GetMaxWidth());
    }
    int h = wants[i].cy > 0 ? std::min<int>(wants[i].cy, avail_h - p.top - p.bottom)
                            : avail_h - p.top - p.bottom;
    RECT r;
    int lead = x + p.left;
    if (IsRtl()) {
      r.right = inner.right - lead;
      r.left = r.right - w;
    } else {
      r.left = inner.left + lead;
      r.right = r.left + w;
    }
    // Children with a fixed height sit in the middle of the row.
    r.top = inner.top + p.top + (wants[i].cy > 0 ? std::max(0, (avail_h - p.top - p.bottom - h) / 2) : 0);
    r.bottom = r.top + h;
    c->SetPos(r);
    x = lead + w + p.right + child_padding_;
  }
}

// ---- CTabLayoutUI ------------------------------------------------------------------------

void* CTabLayoutUI::GetInterface(const std::wstring& name) {
  if (name == L"TabLayout") return this;
  return CContainerUI::GetInterface(name);
}

bool CTabLayoutUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CTabLayoutUI::AddAt(CControlUI* control, int index) {
  if (!CContainerUI::AddAt(control, index)) return false;
  // The shown page stays shown when a page is inserted before it; a "selectedid" given before
  // the pages existed waits for its page.
  if (cur_sel_ < 0) cur_sel_ = index;
  else if (index <= cur_sel_ && cur_sel_ < GetCount() - 1) ++cur_sel_;
  for (int i = 0; i < GetCount(); ++i) items_[i]->SetVisible(i == cur_sel_);
  return true;
}

bool CTabLayoutUI::Remove(CControlUI* control, bool do_not_destroy) {
  int index = GetItemIndex(control);
  if (!CContainerUI::Remove(control, do_not_destroy)) return false;
  if (index == cur_sel_) {
    cur_sel_ = GetCount() ? 0 : -1;
    if (cur_sel_ >= 0) items_[0]->SetVisible(true);
  } else if (index < cur_sel_) {
    --cur_sel_;
  }
  return true;
}

void CTabLayoutUI::RemoveAll() {
  cur_sel_ = -1;
  CContainerUI::RemoveAll();
}

bool CTabLayoutUI::SelectItem(int index, bool trigger_event) {
  if (index < 0 || index >= GetCount()) return false;
  if (index == cur_sel_) return true;
  int old = cur_sel_;
  cur_sel_ = index;
  for (int i = 0; i < GetCount(); ++i) items_[i]->SetVisible(i == index);
  NeedUpdate();
  if (trigger_event && manager_) manager_->SendNotify(this, DUI_MSGTYPE_TABSELECT, index, old);
  return true;
}

bool CTabLayoutUI::SelectItem(CControlUI* control, bool trigger_event) {
  int index = GetItemIndex(control);
  return index >= 0 && SelectItem(index, trigger_event);
}

void CTabLayoutUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"selectedid") {
    int index = uilib::ToInt(value);
    if (index >= 0 && index < GetCount()) SelectItem(index, false);
    else cur_sel_ = index;
  } else {
    CContainerUI::SetAttribute(name, value);
  }
}

void CTabLayoutUI::LayoutChildren(RECT inner) {
  if (cur_sel_ >= GetCount()) cur_sel_ = GetCount() - 1;
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* c = items_[i];
    c->SetVisible(i == cur_sel_);
    if (i != cur_sel_) continue;
    const RECT& p = c->GetPadding();
    c->SetPos(RECT{inner.left + p.left, inner.top + p.top, inner.right - p.right,
                   inner.bottom - p.bottom});
  }
}

// ---- Labels and text ---------------------------------------------------------------------

void* CLabelUI::GetInterface(const std::wstring& name) {
  if (name == L"Label") return this;
  return CControlUI::GetInterface(name);
}

void CLabelUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  using namespace uilib;
  if (name == L"textcolor") text_color_ = ParseColor(value);
  else if (name == L"disabledtextcolor") disabled_text_color_ = ParseColor(value);
  else if (name == L"font") font_ = ToInt(value, -1);
  else if (name == L"showhtml") show_html_ = ParseBool(value);
  else if (name == L"autocalcwidth") auto_width_ = ParseBool(value);
  else if (name == L"textpadding") text_padding_ = ScaleBy(manager_, ParseRect(value));
  else if (name == L"align") {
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
  DWORD color = enabled_ ? text_color_ : (disabled_text_color_ ? disabled_text_color_ : 0xFFA7A6AA);
  if (!color) color = 0xFF000000;
  painter.DrawText(TextRect(), text, color, font_, text_style_, show_html_, IsRtl());
}

RECT CLabelUI::TextRect() const {
  RECT rc{pos_.left + text_padding_.left, pos_.top + text_padding_.top,
          pos_.right - text_padding_.right, pos_.bottom - text_padding_.bottom};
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

// ---- Buttons and options -----------------------------------------------------------------

void* CButtonUI::GetInterface(const std::wstring& name) {
  if (name == L"Button") return this;
  return CLabelUI::GetInterface(name);
}

void CButtonUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  using namespace uilib;
  if (name == L"normalimage") normal_image_ = value;
  else if (name == L"hotimage") hot_image_ = value;
  else if (name == L"pushedimage") pushed_image_ = value;
  else if (name == L"disabledimage") disabled_image_ = value;
  else if (name == L"hottextcolor") hot_text_color_ = ParseColor(value);
  else if (name == L"hotbkcolor") hot_bk_color_ = ParseColor(value);
  else if (name == L"pushedbkcolor") pushed_bk_color_ = ParseColor(value);
  else CLabelUI::SetAttribute(name, value);
}

void CButtonUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
      if (enabled_) pushed_ = true;
      Invalidate();
      return;
    case UIEVENT_BUTTONUP:
      if (pushed_) {
        pushed_ = false;
        Invalidate();
        if (uilib::PtInRect(pos_, event.ptMouse)) Activate();
      }
      return;
    case UIEVENT_KEYDOWN:
      if (event.chKey == VK_SPACE || event.chKey == VK_RETURN) {
        Activate();
        return;
      }
      break;
  }
  CLabelUI::DoEvent(event);
}

bool CButtonUI::Activate() {
  if (!CControlUI::Activate()) return false;
  if (manager_) manager_->SendNotify(this, DUI_MSGTYPE_CLICK);
  return true;
}

void CButtonUI::PaintStatusImage(Painter& painter) {
  const std::wstring* image = &normal_image_;
  DWORD bk = 0;
  if (!enabled_) {
    if (!disabled_image_.empty()) image = &disabled_image_;
  } else if (pushed_) {
    if (!pushed_image_.empty()) image = &pushed_image_;
    bk = pushed_bk_color_;
  } else if (mouse_inside_) {
    if (!hot_image_.empty()) image = &hot_image_;
    bk = hot_bk_color_;
  }
  if (bk) {
    if (border_round_.cx) painter.FillRoundRect(pos_, border_round_.cx, border_round_.cy, bk);
    else painter.FillRect(pos_, bk);
  }
  if (!image->empty()) painter.DrawImage(pos_, *image);
}

void CButtonUI::PaintText(Painter& painter) {
  DWORD saved = text_color_;
  if (mouse_inside_ && hot_text_color_ && enabled_) text_color_ = hot_text_color_;
  CLabelUI::PaintText(painter);
  text_color_ = saved;
}

COptionUI::~COptionUI() = default;

void* COptionUI::GetInterface(const std::wstring& name) {
  if (name == L"Option") return this;
  return CButtonUI::GetInterface(name);
}

void COptionUI::SetGroup(const std::wstring& group) { group_ = group; }

void COptionUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  CButtonUI::SetManager(manager, parent, init);
}

void COptionUI::Selected(bool selected, bool trigger_event) {
  if (selected_ == selected) return;
  selected_ = selected;
  if (selected_ && manager_ && !group_.empty()) {
    for (COptionUI* other : manager_->GetOptionGroup(group_))
      if (other != this && other->IsSelected()) other->Selected(false, trigger_event);
  }
  Invalidate();
  if (trigger_event && manager_) manager_->SendNotify(this, DUI_MSGTYPE_SELECTCHANGED);
}

bool COptionUI::Activate() {
  if (!CButtonUI::Activate()) return false;
  if (!group_.empty()) Selected(true);
  else Selected(!selected_);
  return true;
}

void COptionUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  using namespace uilib;
  if (name == L"group") group_ = value;
  else if (name == L"selected") Selected(ParseBool(value), false);
  else if (name == L"selectedimage") selected_image_ = value;
  else if (name == L"selectedhotimage") selected_hot_image_ = value;
  else if (name == L"selectedbkcolor") selected_bk_color_ = ParseColor(value);
  else if (name == L"selectedtextcolor") selected_text_color_ = ParseColor(value);
  else CButtonUI::SetAttribute(name, value);
}

// A selected option is drawn on its selected background, so its text takes the colour made for
// that background.
void COptionUI::PaintText(Painter& painter) {
  if (!selected_ || !selected_text_color_) {
    CButtonUI::PaintText(painter);
    return;
  }
  DWORD saved = text_color_;
  text_color_ = selected_text_color_;
  CLabelUI::PaintText(painter);
  text_color_ = saved;
}

void COptionUI::PaintStatusImage(Painter& painter) {
  if (selected_) {
    if (selected_bk_color_) {
      if (border_round_.cx) painter.FillRoundRect(pos_, border_round_.cx, border_round_.cy, selected_bk_color_);
      else painter.FillRect(pos_, selected_bk_color_);
    }
    const std::wstring& image =
        mouse_inside_ && !selected_hot_image_.empty() ? selected_hot_image_ : selected_image_;
    if (!image.empty()) {
      painter.DrawImage(pos_, image);
      return;
    }
  }
  CButtonUI::PaintStatusImage(painter);
}

void* CCheckBoxUI::GetInterface(const std::wstring& name) {
  if (name == L"CheckBox") return this;
  return COptionUI::GetInterface(name);
}

// ---- CProgressUI -------------------------------------------------------------------------

void* CProgressUI::GetInterface(const std::wstring& name) {
  if (name == L"Progress") return this;
  return CLabelUI::GetInterface(name);
}

void CProgressUI::SetValue(int v) {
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
  if (max_ <= min_) return;
  int w = uilib::Width(pos_);
  long long done = static_cast<long long>(w) * (value_ - min_) / (max_ - min_);
  RECT bar = pos_;
  // The bar grows from the leading edge: from the right in a right-to-left window.
  if (IsRtl()) bar.left = bar.right - static_cast<LONG>(done);
  else bar.right = bar.left + static_cast<LONG>(done);
  if (bar.right <= bar.left) return;
  painter.PushClip(bar);
  if (!fore_image_.empty()) painter.DrawImage(pos_, fore_image_);
  else if (border_round_.cx) painter.FillRoundRect(pos_, border_round_.cx, border_round_.cy, fore_color_);
  else painter.FillRect(pos_, fore_color_);
  painter.PopClip();
}

// ---- Lists -------------------------------------------------------------------------------

void* CListContainerElementUI::GetInterface(const std::wstring& name) {
  if (name == L"ListItem" || name == L"ListContainerElement") return this;
  return CHorizontalLayoutUI::GetInterface(name);
}

int CListContainerElementUI::GetIndex() const {
  auto* list = dynamic_cast<CContainerUI*>(parent_);
  return list ? list->GetItemIndex(const_cast<CListContainerElementUI*>(this)) : -1;
}

void CListContainerElementUI::Select(bool select, bool trigger_event) {
  if (selected_ == select) return;
  selected_ = select;
  Invalidate();
  if (select && trigger_event && manager_) manager_->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, GetIndex());
}

void CListContainerElementUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_BUTTONDOWN && enabled_) {
    if (auto* list = dynamic_cast<CListUI*>(parent_)) list->SelectItem(GetIndex(), true);
    if (manager_) manager_->SendNotify(this, DUI_MSGTYPE_ITEMCLICK);
    return;
  }
  CHorizontalLayoutUI::DoEvent(event);
  // The row under the pointer is lit.
  if (event.Type == UIEVENT_MOUSEENTER || event.Type == UIEVENT_MOUSELEAVE) Invalidate();
}

void CListContainerElementUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"selectedbkcolor") selected_bk_color_ = uilib::ParseColor(value);
  else if (name == L"hotbkcolor") hot_bk_color_ = uilib::ParseColor(value);
  else CHorizontalLayoutUI::SetAttribute(name, value);
}

void CListContainerElementUI::PaintBkColor(Painter& painter) {
  DWORD c = bk_color_;
  if (selected_ && selected_bk_color_) c = selected_bk_color_;
  else if (mouse_inside_ && hot_bk_color_ && enabled_) c = hot_bk_color_;
  if (c) painter.FillRect(pos_, c);
}

void* CListUI::GetInterface(const std::wstring& name) {
  if (name == L"List") return this;
  return CVerticalLayoutUI::GetInterface(name);
}

bool CListUI::SelectItem(int index, bool trigger_event) {
  if (index == cur_sel_) return true;
  if (auto* old = dynamic_cast<CListContainerElementUI*>(GetItemAt(cur_sel_)))
    old->Select(false, false);
  cur_sel_ = -1;
  auto* row = dynamic_cast<CListContainerElementUI*>(GetItemAt(index));
  if (!row) return false;
  cur_sel_ = index;
  row->Select(true, trigger_event);
  return true;
}

bool CListUI::Remove(CControlUI* control, bool do_not_destroy) {
  int index = GetItemIndex(control);
  return index >= 0 && RemoveAt(index, do_not_destroy);
}

bool CListUI::RemoveAt(int index, bool do_not_destroy) {
  if (!CVerticalLayoutUI::RemoveAt(index, do_not_destroy)) return false;
  if (index == cur_sel_) cur_sel_ = -1;
  else if (index < cur_sel_) --cur_sel_;
  return true;
}

void CListUI::RemoveAll() {
  cur_sel_ = -1;
  CVerticalLayoutUI::RemoveAll();
}

void CListUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"itemheight" || name == L"header") return;  // rows give their own heights
  CVerticalLayoutUI::SetAttribute(name, value);
}

void* CListHeaderItemUI::GetInterface(const std::wstring& name) {
  if (name == L"ListHeaderItem") return this;
  return CButtonUI::GetInterface(name);
}

// ---- CApngAnimUI -------------------------------------------------------------------------

CApngAnimUI::~CApngAnimUI() = default;

void* CApngAnimUI::GetInterface(const std::wstring& name) {
  if (name == L"ApngAnim") return this;
  return CControlUI::GetInterface(name);
}

void CApngAnimUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  using namespace uilib;
  if (name == L"image" || name == L"bkimage") image_ = value;
  else if (name == L"frames") frames_ = std::max(1, ToInt(value, 1));
  else if (name == L"interval") interval_ = std::max(10, ToInt(value, 80));
  else if (name == L"autoplay") auto_play_ = ParseBool(value);
  else CControlUI::SetAttribute(name, value);
}

void CApngAnimUI::DoInit() {
  if (auto_play_ && frames_ > 1) Play();
}

void CApngAnimUI::Play() {
  if (playing_ || !manager_) {
    playing_ = playing_ || !manager_ ? playing_ : true;
    return;
  }
  playing_ = true;
  if (frames_ > 1) manager_->SetTimer(this, 1, static_cast<UINT>(interval_));
}

void CApngAnimUI::Pause() {
  if (!playing_) return;
  playing_ = false;
  if (manager_) manager_->KillTimer(this, 1);
}

void CApngAnimUI::Stop() {
  Pause();
  frame_ = 0;
  Invalidate();
}

void CApngAnimUI::SetVisible(bool visible) { CControlUI::SetVisible(visible); }

void CApngAnimUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_TIMER) {
    frame_ = (frame_ + 1) % frames_;
    Invalidate();
    return;
  }
  CControlUI::DoEvent(event);
}

void CApngAnimUI::PaintBkImage(Painter& painter) {
  if (!image_.empty()) painter.DrawImage(pos_, image_, frame_, frames_);
}
