// Containers and their layouts: the plain container, the vertical and horizontal layouts and
// the tab layout (see controls.h).
#include "uilib/controls.h"

#include <algorithm>

#include "uilib/controls_internal.h"
#include "uilib/paint_manager.h"
#include "uilib/render.h"

using namespace uilib::internal;

// ---- CContainerUI ------------------------------------------------------------------------

CContainerUI::~CContainerUI() {
  // Containers own their children, so each one is deleted here; a child's own destructor reports
  // it to the manager it is attached to.
  for (CControlUI* c : items_) delete c;
  items_.clear();
}

void* CContainerUI::GetInterface(const std::wstring& name) {
  if (name == L"Container" || name == L"IContainer") return this;
  return CControlUI::GetInterface(name);
}

CControlUI* CContainerUI::GetItemAt(int index) const {
  // An index out of range gives nullptr rather than failing; RemoveAt relies on this to return
  // false.
  if (index < 0 || index >= static_cast<int>(items_.size())) return nullptr;
  return items_[index];
}

int CContainerUI::GetItemIndex(CControlUI* control) const {
  auto it = std::find(items_.begin(), items_.end(), control);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

// `index` is the final position after the move, and it is checked against the unchanged size.
// Example: items A,B,C with A moved to 2 gives B,C after the erase, then B,C,A after the insert.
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
  // `index` may equal the count, which appends. The child gets this container as parent, and
  // DoInit runs only when a manager is attached; a child added to a detached tree is initialised
  // later, when that tree's SetManager runs with init.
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
  // A kept child is still reported to the manager for every control in its subtree, then fully
  // detached (no manager, no parent). From here on, the caller owns it.
  if (do_not_destroy) {
    if (manager_) c->ForEach([this](CControlUI* x) { manager_->ControlRemoved(x); });
    c->SetManager(nullptr, nullptr, false);
  } else {
    // Deleting reports the child to the manager through its destructor, so no walk is needed here.
    delete c;
  }
  NeedUpdate();
  return true;
}

void CContainerUI::RemoveAll() {
  // Swapping first leaves items_ empty while the old children are deleted. The scroll then returns
  // to the top.
  std::vector<CControlUI*> items;
  items.swap(items_);
  for (CControlUI* c : items) delete c;
  scroll_y_ = 0;
  NeedUpdate();
}

void CContainerUI::SetScrollPos(int y) {
  // The outer std::max keeps the upper bound from going below the lower one, as std::clamp
  // requires, even if the range were negative.
  scroll_y_ = std::clamp(y, 0, std::max(0, scroll_range_));
  NeedUpdate();
}

// The inset shrinks the rectangle, and an inset wider or taller than it collapses that side to
// zero instead of inverting. Example: width 10 with left and right insets of 8 gives left 8, right
// 2, so right becomes 8 and the width is 0.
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
  // The control's own position is set first; the children are then laid out inside it minus the
  // inset.
  CControlUI::SetPos(rc);
  LayoutChildren(InnerRect(rc));
}

// An absolute position is in window client coordinates and is used as given. Otherwise "pos" is
// relative to the inner area, and its size comes from the fixed width or height when set. In
// right-to-left, fp.left is measured from the inner right edge. Example: inner 0..200, fp.left 10,
// width 50 gives 10..60, or 140..190 mirrored.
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

// In a plain container every laid-out child gets the whole inner area minus its padding. It is
// shrunk to its estimated size toward the leading edge and the top, so children overlap. The
// scroll offset is not applied here.
void CContainerUI::LayoutChildren(RECT inner) {
  for (CControlUI* c : items_) {
    if (!c->IsVisible()) continue;
    if (c->IsFloat() || c->HasAbsolutePos()) {
      PlaceFloat(c, inner);
      continue;
    }
    const RECT& p = c->GetPadding();
    RECT r{inner.left + p.left, inner.top + p.top, inner.right - p.right, inner.bottom - p.bottom};
    // A zero from EstimateSize in either dimension means the child takes all of that side.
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
  // The base is attached without init so that the container's DoInit runs only after every child
  // has been attached and initialised.
  CControlUI::SetManager(manager, parent, false);
  for (CControlUI* c : items_) c->SetManager(manager, this, init);
  if (init && manager) DoInit();
}

void CContainerUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  // Sizes are scaled by the DPI of the manager attached when the attribute is set; without a
  // manager they stay as written.
  if (name == L"inset") inset_ = ScaleBy(manager_, uilib::ParseRect(value));
  else if (name == L"childpadding") child_padding_ = ScaleBy(manager_, uilib::ToInt(value));
  else if (name == L"vscrollbar") scroll_enabled_ = uilib::ParseBool(value);
  else CControlUI::SetAttribute(name, value);
}

void CContainerUI::ForEach(const std::function<void(CControlUI*)>& visit) {
  // Pre-order: the container is visited before its children.
  visit(this);
  // Copy: a visit may change the tree (it must not delete what it walks).
  std::vector<CControlUI*> items = items_;
  for (CControlUI* c : items) c->ForEach(visit);
}

CControlUI* CContainerUI::FindControlAt(POINT pt) {
  // The test on the container's own bounds comes first, so a child lying outside it is never hit.
  // Children are searched last to first because later ones paint over earlier ones. When no child
  // is hit, the container itself is returned.
  if (!visible_ || !uilib::PtInRect(pos_, pt)) return nullptr;
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (CControlUI* hit = (*it)->FindControlAt(pt)) return hit;
  }
  return this;
}

void CContainerUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_SCROLLWHEEL && scroll_enabled_ && scroll_range_ > 0) {
    // The signed wheel delta sits in the high word of wParam, and 120 counts as one notch, which
    // scrolls 40 scaled pixels. Example: a delta of 240 scrolls up by 80. Integer division drops
    // part notches, so a delta of 60 does not scroll. The layout then runs again so the children
    // move. An unused wheel goes to the base, which passes it to the parent.
    int delta = static_cast<short>(HIWORD(event.wParam));
    SetScrollPos(scroll_y_ - delta / 120 * ScaleBy(manager_, 40));
    if (manager_) manager_->UpdateLayout();
    return;
  }
  CControlUI::DoEvent(event);
}

void CContainerUI::DoPaint(Painter& painter) {
  // The face is clipped to the container, and the children to its inner area. The border is
  // painted after the children so it lies over them; each PushClip is paired with a PopClip.
  if (!visible_ || pos_.right <= pos_.left || pos_.bottom <= pos_.top) return;
  painter.PushClip(pos_);
  PaintFace(painter);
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
    // The thumb length is proportional to the visible share of the content, with a minimum of 20.
    // Example: h 200 and range 300 give total 500 and thumb 80. At scroll 150 the thumb top is
    // inner.top + 120*150/300 = inner.top + 60.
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

// Laid out in two passes: the first measures the visible, non-floating children, and the second
// places them top to bottom, skipping the floating ones to PlaceFloat.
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
  // What is left is split evenly among the flexible children, and the last one takes the
  // remainder. Example: rest 100 over 3 gives 33, 33 and 34.
  int rest = std::max(0, avail_h - fixed_total);
  int share = flexible ? rest / flexible : 0;
  // Flexible children fill the height exactly, so only an all-fixed column can scroll. Example:
  // avail 300 with fixed_total 500 gives a range of 200.
  int content = flexible ? avail_h : fixed_total;
  scroll_range_ = scroll_enabled_ ? std::max(0, content - avail_h) : 0;
  // The position is kept in range when the content shrinks.
  if (scroll_y_ > scroll_range_) scroll_y_ = scroll_range_;
  // Starting above the top by the scroll offset moves scrolled-out rows outside the inner area,
  // where DoPaint skips them.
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
    // An estimated width is capped at the padded width; without one the child spans it.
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
    // The next child starts below this one's bottom padding and the child padding.
    y = r.bottom + p.bottom + child_padding_;
  }
}

void* CHorizontalLayoutUI::GetInterface(const std::wstring& name) {
  if (name == L"HorizontalLayout") return this;
  return CContainerUI::GetInterface(name);
}

// Uses the same two passes as the vertical layout, along x, without scrolling.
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
  // Because x is kept from the leading edge, right-to-left mirrors it from inner.right. Example:
  // inner 0..300, lead 10, width 50 gives 240..290.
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
  // Only the selected page is made visible. A pending "selectedid" beyond the pages hides them all
  // until its page arrives. Example: selectedid 2, then three pages added: page 2 shows once it is
  // added.
  for (int i = 0; i < GetCount(); ++i) items_[i]->SetVisible(i == cur_sel_);
  return true;
}

bool CTabLayoutUI::Remove(CControlUI* control, bool do_not_destroy) {
  // The index is taken before the base call, which may delete the control.
  int index = GetItemIndex(control);
  if (!CContainerUI::Remove(control, do_not_destroy)) return false;
  if (index == cur_sel_) {
    // Removing the shown page falls back to page 0, or to -1 when none are left.
    cur_sel_ = GetCount() ? 0 : -1;
    if (cur_sel_ >= 0) items_[0]->SetVisible(true);
  } else if (index < cur_sel_) {
    --cur_sel_;
  }
  return true;
}

void CTabLayoutUI::RemoveAll() {
  // The selection is cleared before the base deletes the pages.
  cur_sel_ = -1;
  CContainerUI::RemoveAll();
}

bool CTabLayoutUI::SelectItem(int index, bool trigger_event) {
  if (index < 0 || index >= GetCount()) return false;
  // Choosing the page already shown succeeds without a notification. The notification carries the
  // new index and the previous one (-1 if none).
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
    // An index in range selects silently. Any other index is stored for AddAt to apply later.
    int index = uilib::ToInt(value);
    if (index >= 0 && index < GetCount()) SelectItem(index, false);
    else cur_sel_ = index;
  } else {
    CContainerUI::SetAttribute(name, value);
  }
}

void CTabLayoutUI::LayoutChildren(RECT inner) {
  // A selection past the pages is clamped to the last one here (5 with 3 pages gives 2, none gives
  // -1). Only the selected page gets a new position: the inner area minus its padding.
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
