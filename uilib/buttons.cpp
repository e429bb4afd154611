// Buttons, options and check boxes (see controls.h).
#include "uilib/controls.h"

#include "uilib/paint_manager.h"
#include "uilib/render.h"

// ---- Buttons and options -----------------------------------------------------------------

void* CButtonUI::GetInterface(const std::wstring& name) {
  if (name == L"Button") return this;
  return CLabelUI::GetInterface(name);
}

// Image and colour attributes are stored here; all other names fall through to CLabelUI, so label
// attributes also work on buttons.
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
      // Pressing a disabled button repaints it but does not arm it, so the later button-up does
      // nothing.
      if (enabled_) pushed_ = true;
      Invalidate();
      return;
    case UIEVENT_BUTTONUP:
      if (pushed_) {
        pushed_ = false;
        Invalidate();
        // Release activates only when the pointer is still inside, so moving off the button before
        // releasing cancels the click.
        if (uilib::PtInRect(pos_, event.ptMouse)) Activate();
      }
      return;
    case UIEVENT_KEYDOWN:
      // Space or Return activates without any press; other keys go on to the label handling.
      if (event.chKey == VK_SPACE || event.chKey == VK_RETURN) {
        Activate();
        return;
      }
      break;
  }
  CLabelUI::DoEvent(event);
}

bool CButtonUI::Activate() {
  // When the base Activate returns false, no click is sent and false passes up to
  // COptionUI::Activate.
  if (!CControlUI::Activate()) return false;
  if (manager_) manager_->SendNotify(this, DUI_MSGTYPE_CLICK);
  return true;
}

void CButtonUI::PaintStatusImage(Painter& painter) {
  // States are checked in order: disabled, then pushed, then hover. Each falls back to the normal
  // image when its own is empty, and a zero colour paints no background.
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
  // The hot colour is swapped in only for the label paint and then restored, so text_color_ keeps
  // its configured value.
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
  // Setting the current state again returns early, with no repaint and no notification.
  if (selected_ == selected) return;
  selected_ = selected;
  // Selecting a grouped option clears every other selected member of its group; each of those
  // calls passes false, so none of them reaches this branch.
  if (selected_ && manager_ && !group_.empty()) {
    for (COptionUI* other : manager_->GetOptionGroup(group_))
      if (other != this && other->IsSelected()) other->Selected(false, trigger_event);
  }
  Invalidate();
  if (trigger_event && manager_) manager_->SendNotify(this, DUI_MSGTYPE_SELECTCHANGED);
}

bool COptionUI::Activate() {
  if (!CButtonUI::Activate()) return false;
  // A grouped option only turns on when clicked, as a radio button does; an ungrouped one toggles.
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
  // Without a selected text colour the button rules apply, the hot colour included.
  if (!selected_ || !selected_text_color_) {
    CButtonUI::PaintText(painter);
    return;
  }
  DWORD saved = text_color_;
  text_color_ = selected_text_color_;
  // CLabelUI is called directly so the button's hot colour cannot replace the selected one.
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
  // When there is no selected image, the button's own images are drawn over the selected fill.
  CButtonUI::PaintStatusImage(painter);
}

void* CCheckBoxUI::GetInterface(const std::wstring& name) {
  if (name == L"CheckBox") return this;
  return COptionUI::GetInterface(name);
}
