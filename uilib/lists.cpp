// Lists: the list, its rows and its header items (see controls.h).
#include "uilib/controls.h"

#include "uilib/paint_manager.h"
#include "uilib/render.h"

// ---- Lists -------------------------------------------------------------------------------

void* CListContainerElementUI::GetInterface(const std::wstring& name) {
  // Both names give the row itself; other names go to the horizontal layout.
  if (name == L"ListItem" || name == L"ListContainerElement") return this;
  return CHorizontalLayoutUI::GetInterface(name);
}

// Position among the parent's items, or -1 when the parent is null or not a container.
int CListContainerElementUI::GetIndex() const {
  auto* list = dynamic_cast<CContainerUI*>(parent_);
  return list ? list->GetItemIndex(const_cast<CListContainerElementUI*>(this)) : -1;
}

// Repeating the current state does nothing; only a change repaints, and only selecting with
// trigger_event and a manager sends ITEMSELECT with the row's index.
void CListContainerElementUI::Select(bool select, bool trigger_event) {
  if (selected_ == select) return;
  selected_ = select;
  Invalidate();
  if (select && trigger_event && manager_) manager_->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, GetIndex());
}

void CListContainerElementUI::DoEvent(TEventUI& event) {
  // A press on an enabled row selects it through its list, keeping the list's cur_sel_ in step,
  // then reports a click; the layout never sees the press.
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
  // A colour of 0 counts as unset: selected beats hot, hot needs the row enabled, and with
  // bk_color_ 0 as well nothing is painted.
  if (selected_ && selected_bk_color_) c = selected_bk_color_;
  else if (mouse_inside_ && hot_bk_color_ && enabled_) c = hot_bk_color_;
  if (c) painter.FillRect(pos_, c);
}

void* CListUI::GetInterface(const std::wstring& name) {
  if (name == L"List") return this;
  return CVerticalLayoutUI::GetInterface(name);
}

bool CListUI::SelectItem(int index, bool trigger_event) {
  // The old row is unselected quietly before the new index is checked, so SelectItem(7) on five
  // rows with row 2 selected leaves none selected and returns false.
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
  // Keeps cur_sel_ on the same row: selected 4 and RemoveAt(1) gives 3; removing the selected row
  // clears it.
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
