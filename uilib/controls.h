// The controls of the skinned UI library.
//
// A control has a name, a text, a position that its parent's layout gives it, optional fixed
// sizes, padding, colours, images per state, a font, an alignment, user data and a tag. Its
// attributes are set from the skin (SetAttribute with the XML attribute's name and value) or
// by code. Containers own their children (a removed child is deleted unless asked not to).
//
// Layouts: a plain container stacks its children over its whole inset area; a vertical layout
// puts them one below the other and a horizontal one side by side (fixed sizes first, the rest
// shared by the children without a fixed size); a tab layout shows one child; a control with
// float="true" sits at its "pos" inside its parent. In a right-to-left window horizontal layouts
// run from the right and text alignment is mirrored.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "uilib/ui_base.h"

class CContainerUI;
class Painter;

class CControlUI {
 public:
  CControlUI();
  virtual ~CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  virtual std::wstring GetClass() const { return L"ControlUI"; }
  // "Control", and for subclasses their own interface names ("Label", "Button", "Option",
  // "Edit", "Container", "List", "ListItem", "TabLayout", "Progress", "ListHeaderItem", ...).
  virtual void* GetInterface(const std::wstring& name);

  const std::wstring& GetName() const { return name_; }
  void SetName(const std::wstring& name) { name_ = name; }
  virtual std::wstring GetText() const { return text_; }
  virtual void SetText(const std::wstring& text);
  const std::wstring& GetToolTip() const { return tooltip_; }
  void SetToolTip(const std::wstring& tip) { tooltip_ = tip; }
  const std::wstring& GetUserData() const { return user_data_; }
  void SetUserData(const std::wstring& data) { user_data_ = data; }
  UINT_PTR GetTag() const { return tag_; }
  void SetTag(UINT_PTR tag) { tag_ = tag; }

  // Own visibility (the skin's or the last SetVisible); IsShown also needs every parent shown.
  bool IsVisible() const { return visible_; }
  virtual void SetVisible(bool visible = true);
  bool IsShown() const;
  bool IsEnabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled = true);
  bool IsFocused() const;
  virtual bool IsFocusable() const { return false; }

  // Layout.
  const RECT& GetPos() const { return pos_; }
  virtual void SetPos(RECT rc);
  bool IsFloat() const { return float_; }
  void SetFloat(bool f) { float_ = f; }
  const RECT& GetFloatPos() const { return float_pos_; }  // "pos", relative to the parent
  // A rectangle of the window's client area that overrides the parent's layout.
  void SetAbsolutePos(RECT rc);
  bool HasAbsolutePos() const { return abs_pos_set_; }
  const RECT& GetAbsolutePos() const { return abs_pos_; }
  int GetFixedWidth() const { return fixed_width_; }
  void SetFixedWidth(int cx);
  int GetFixedHeight() const { return fixed_height_; }
  void SetFixedHeight(int cy);
  int GetMinWidth() const { return min_width_; }
  int GetMaxWidth() const { return max_width_; }
  int GetMinHeight() const { return min_height_; }
  int GetMaxHeight() const { return max_height_; }
  const RECT& GetPadding() const { return padding_; }
  // The size this control asks of its parent (0 for a side that takes what is left).
  virtual SIZE EstimateSize(SIZE available);
  void NeedUpdate();        // lay out this control again
  void NeedParentUpdate();  // lay out the parent again

  // Look.
  DWORD GetBkColor() const { return bk_color_; }
  void SetBkColor(DWORD argb) { bk_color_ = argb; Invalidate(); }
  const std::wstring& GetBkImage() const { return bk_image_; }
  void SetBkImage(const std::wstring& image) { bk_image_ = image; Invalidate(); }
  DWORD GetBorderColor() const { return border_color_; }
  void SetBorderColor(DWORD argb) { border_color_ = argb; Invalidate(); }
  int GetBorderSize() const { return border_size_; }
  void SetBorderSize(int size) { border_size_ = size; Invalidate(); }
  SIZE GetBorderRound() const { return border_round_; }

  CControlUI* GetParent() const { return parent_; }
  CPaintManagerUI* GetManager() const { return manager_; }
  // Attaches this control (and its children) to a manager and a parent.
  virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true);
  virtual void DoInit() {}

  // Skin attributes; unknown names are kept (GetAttribute) and otherwise ignored.
  virtual void SetAttribute(const std::wstring& name, const std::wstring& value);
  void ApplyAttributeList(const std::wstring& list);  // name="value" name2="value2"
  std::wstring GetAttribute(const std::wstring& name) const;

  // Walks this control and (for containers) every control below it, depth first.
  virtual void ForEach(const std::function<void(CControlUI*)>& visit);
  // The topmost shown, enabled-or-not control at a point (window client coordinates).
  virtual CControlUI* FindControlAt(POINT pt);

  // Input: the manager routes events to the control under the mouse or with the focus.
  virtual void DoEvent(TEventUI& event);
  // Makes the control do what a click does ("click" notification for buttons).
  virtual bool Activate();
  void SetFocus();

  virtual void DoPaint(Painter& painter);
  void Invalidate();

 protected:
  virtual void PaintBkColor(Painter& painter);
  virtual void PaintBkImage(Painter& painter);
  virtual void PaintStatusImage(Painter&) {}
  virtual void PaintText(Painter&) {}
  virtual void PaintBorder(Painter& painter);
  // The control's own face under its children and border: background, images, text.
  void PaintFace(Painter& painter);
  bool IsRtl() const;

  CPaintManagerUI* manager_ = nullptr;
  CControlUI* parent_ = nullptr;
  std::wstring name_, text_, tooltip_, user_data_;
  UINT_PTR tag_ = 0;
  bool visible_ = true, enabled_ = true, float_ = false, abs_pos_set_ = false;
  RECT abs_pos_{};
  bool mouse_inside_ = false;
  RECT pos_{}, float_pos_{}, padding_{};
  int fixed_width_ = 0, fixed_height_ = 0;
  int min_width_ = 0, max_width_ = 9999, min_height_ = 0, max_height_ = 9999;
  DWORD bk_color_ = 0, border_color_ = 0;
  int border_size_ = 0;
  SIZE border_round_{};
  std::wstring bk_image_;
  std::vector<std::pair<std::wstring, std::wstring>> attributes_;
};

class CContainerUI : public CControlUI {
 public:
  ~CContainerUI() override;
  std::wstring GetClass() const override { return L"ContainerUI"; }
  void* GetInterface(const std::wstring& name) override;

  virtual CControlUI* GetItemAt(int index) const;
  virtual int GetItemIndex(CControlUI* control) const;
  virtual bool SetItemIndex(CControlUI* control, int index);
  virtual int GetCount() const;
  virtual bool Add(CControlUI* control);
  virtual bool AddAt(CControlUI* control, int index);
  // Deletes the control unless `do_not_destroy`.
  virtual bool Remove(CControlUI* control, bool do_not_destroy = false);
  virtual bool RemoveAt(int index, bool do_not_destroy = false);
  virtual void RemoveAll();

  const RECT& GetInset() const { return inset_; }
  int GetChildPadding() const { return child_padding_; }

  void SetPos(RECT rc) override;
  void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void ForEach(const std::function<void(CControlUI*)>& visit) override;
  CControlUI* FindControlAt(POINT pt) override;
  void DoEvent(TEventUI& event) override;
  void DoPaint(Painter& painter) override;

  // Vertical scrolling of content taller than the container (lists).
  int GetScrollPos() const { return scroll_y_; }
  void SetScrollPos(int y);
  int GetScrollRange() const { return scroll_range_; }
  void EnableScroll(bool vertical) { scroll_enabled_ = vertical; }

 protected:
  // Lays the children out inside `inner` (inset already removed).
  virtual void LayoutChildren(RECT inner);
  void PlaceFloat(CControlUI* child, const RECT& inner);
  RECT InnerRect(RECT rc) const;

  std::vector<CControlUI*> items_;
  RECT inset_{};
  int child_padding_ = 0;
  bool scroll_enabled_ = false;
  int scroll_y_ = 0, scroll_range_ = 0;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  std::wstring GetClass() const override { return L"VerticalLayoutUI"; }
  void* GetInterface(const std::wstring& name) override;

 protected:
  void LayoutChildren(RECT inner) override;
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  std::wstring GetClass() const override { return L"HorizontalLayoutUI"; }
  void* GetInterface(const std::wstring& name) override;

 protected:
  void LayoutChildren(RECT inner) override;
};

class CTabLayoutUI : public CContainerUI {
 public:
  std::wstring GetClass() const override { return L"TabLayoutUI"; }
  void* GetInterface(const std::wstring& name) override;
  int GetCurSel() const { return cur_sel_; }
  // Shows page `index` (sends "tabselect"); false for an index out of range.
  bool SelectItem(int index, bool trigger_event = true);
  bool SelectItem(CControlUI* control, bool trigger_event = true);
  bool Add(CControlUI* control) override;
  bool AddAt(CControlUI* control, int index) override;
  bool Remove(CControlUI* control, bool do_not_destroy = false) override;
  void RemoveAll() override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;

 protected:
  void LayoutChildren(RECT inner) override;
  int cur_sel_ = -1;
};

class CLabelUI : public CControlUI {
 public:
  std::wstring GetClass() const override { return L"LabelUI"; }
  void* GetInterface(const std::wstring& name) override;
  // Colours as 0xAARRGGBB; a colour whose alpha is 0 is taken as opaque (0xRRGGBB works).
  void SetTextColor(DWORD color) { text_color_ = color; Invalidate(); }
  DWORD GetTextColor() const { return text_color_; }
  void SetDisabledTextColor(DWORD color) { disabled_text_color_ = color; }
  void SetFont(int index) { font_ = index; Invalidate(); }
  int GetFont() const { return font_; }
  void SetTextStyle(UINT style) { text_style_ = style; Invalidate(); }
  UINT GetTextStyle() const { return text_style_; }
  // With the HTML switch on, the text's markup (<b>, <i>, <u>, <c #RRGGBB>, <br>, <n>) is
  // rendered; off, every character shows as it is.
  void SetShowHtml(bool show = true) { show_html_ = show; Invalidate(); }
  bool IsShowHtml() const { return show_html_; }
  const RECT& GetTextPadding() const { return text_padding_; }
  void SetTextPadding(RECT rc) { text_padding_ = rc; Invalidate(); }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  SIZE EstimateSize(SIZE available) override;

 protected:
  void PaintText(Painter& painter) override;
  // Where the text goes: inside the padding, which a right-to-left window mirrors with the text
  // (the padding of the reading start is at the right there).
  RECT TextRect() const;
  DWORD text_color_ = 0, disabled_text_color_ = 0;
  int font_ = -1;
  UINT text_style_ = DT_VCENTER | DT_SINGLELINE;
  bool show_html_ = false;
  bool auto_width_ = false;
  RECT text_padding_{};
};

class CTextUI : public CLabelUI {
 public:
  CTextUI() { text_style_ = DT_WORDBREAK; }
  std::wstring GetClass() const override { return L"TextUI"; }
  void* GetInterface(const std::wstring& name) override;
};

class CButtonUI : public CLabelUI {
 public:
  CButtonUI() { text_style_ = DT_SINGLELINE | DT_VCENTER | DT_CENTER; }
  std::wstring GetClass() const override { return L"ButtonUI"; }
  void* GetInterface(const std::wstring& name) override;
  bool IsFocusable() const override { return true; }
  const std::wstring& GetNormalImage() const { return normal_image_; }
  void SetNormalImage(const std::wstring& image) { normal_image_ = image; Invalidate(); }
  void SetHotImage(const std::wstring& image) { hot_image_ = image; Invalidate(); }
  const std::wstring& GetHotImage() const { return hot_image_; }
  void SetPushedImage(const std::wstring& image) { pushed_image_ = image; Invalidate(); }
  const std::wstring& GetPushedImage() const { return pushed_image_; }
  void SetDisabledImage(const std::wstring& image) { disabled_image_ = image; Invalidate(); }
  const std::wstring& GetDisabledImage() const { return disabled_image_; }
  void SetHotTextColor(DWORD color) { hot_text_color_ = color; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void DoEvent(TEventUI& event) override;
  bool Activate() override;

 protected:
  void PaintStatusImage(Painter& painter) override;
  void PaintText(Painter& painter) override;
  std::wstring normal_image_, hot_image_, pushed_image_, disabled_image_;
  DWORD hot_text_color_ = 0, hot_bk_color_ = 0, pushed_bk_color_ = 0;
  bool pushed_ = false;
};

class COptionUI : public CButtonUI {
 public:
  ~COptionUI() override;
  std::wstring GetClass() const override { return L"OptionUI"; }
  void* GetInterface(const std::wstring& name) override;
  const std::wstring& GetGroup() const { return group_; }
  void SetGroup(const std::wstring& group);
  bool IsSelected() const { return selected_; }
  // Selects or clears; in a group, selecting clears the group's other options. With
  // `trigger_event` a change sends "selectchanged".
  virtual void Selected(bool selected, bool trigger_event = true);
  void SetSelectedImage(const std::wstring& image) { selected_image_ = image; Invalidate(); }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
  // A click sends "click", then selects (a grouped option) or toggles (a lone one).
  bool Activate() override;

 protected:
  void PaintStatusImage(Painter& painter) override;
  void PaintText(Painter& painter) override;
  std::wstring group_, selected_image_, selected_hot_image_;
  DWORD selected_bk_color_ = 0, selected_text_color_ = 0;
  bool selected_ = false;
};

class CCheckBoxUI : public COptionUI {
 public:
  std::wstring GetClass() const override { return L"CheckBoxUI"; }
  void* GetInterface(const std::wstring& name) override;
  void SetCheck(bool check, bool trigger_event = true) { Selected(check, trigger_event); }
  bool GetCheck() const { return IsSelected(); }
};

class CEditUI : public CLabelUI {
 public:
  CEditUI();
  std::wstring GetClass() const override { return L"EditUI"; }
  void* GetInterface(const std::wstring& name) override;
  bool IsFocusable() const override { return true; }
  void SetText(const std::wstring& text) override;
  void SetMaxChar(int max) { max_char_ = max; }
  int GetMaxChar() const { return max_char_; }
  void SetReadOnly(bool ro) { read_only_ = ro; }
  bool IsReadOnly() const { return read_only_; }
  void SetPasswordMode(bool on) { password_ = on; Invalidate(); }
  // The hint shown while the edit is empty.
  void SetTipValue(const std::wstring& tip) { tip_value_ = tip; Invalidate(); }
  const std::wstring& GetTipValue() const { return tip_value_; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  // Characters type at the caret, replacing the selection; Backspace and Delete remove the
  // selection or the character before / after the caret ("textchanged" each time); Home, End,
  // Left and Right move the caret (with Shift they select; Left and Right follow the reading
  // direction); Ctrl+A selects all, Ctrl+C / Ctrl+X / Ctrl+V copy, cut and paste through the
  // clipboard; a click into the focused edit puts the caret at the nearest character (the click
  // that gives the focus leaves it after the text); Return sends "return"; losing
  // the focus sends "killfocus". SetText puts the caret after the text.
  void DoEvent(TEventUI& event) override;
  // The selection as character positions: `start` is where it began (the anchor), `end` where
  // the caret is; equal when nothing is selected.
  void GetSel(int* start, int* end) const;
  void SetSel(int start, int end);

 protected:
  void PaintText(Painter& painter) override;
  // Replaces the characters from..to (any order) with `insert`, within maxchar; the caret goes
  // after the insert.
  void Replace(std::size_t from, std::size_t to, const std::wstring& insert);
  std::wstring Shown() const;
  std::size_t CaretAt(POINT pt) const;
  std::size_t caret_ = 0, anchor_ = 0;
  bool focus_click_ = false;
  int max_char_ = 255;
  bool read_only_ = false, password_ = false, number_only_ = false;
  std::wstring tip_value_;
  DWORD tip_value_color_ = 0xFFBAC0C5;
};

class CProgressUI : public CLabelUI {
 public:
  std::wstring GetClass() const override { return L"ProgressUI"; }
  void* GetInterface(const std::wstring& name) override;
  int GetMinValue() const { return min_; }
  void SetMinValue(int v) { min_ = v; Invalidate(); }
  int GetMaxValue() const { return max_; }
  void SetMaxValue(int v) { max_ = v; Invalidate(); }
  int GetValue() const { return value_; }
  void SetValue(int v);
  void SetForeColor(DWORD c) { fore_color_ = c; }
  void SetForeImage(const std::wstring& image) { fore_image_ = image; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;

 protected:
  void PaintStatusImage(Painter& painter) override;
  int min_ = 0, max_ = 100, value_ = 0;
  DWORD fore_color_ = 0xFF2D7DD2;
  std::wstring fore_image_;
};

// A row of a list: a container whose children are laid out like a horizontal layout.
class CListContainerElementUI : public CHorizontalLayoutUI {
 public:
  std::wstring GetClass() const override { return L"ListContainerElementUI"; }
  void* GetInterface(const std::wstring& name) override;
  int GetIndex() const;
  bool IsSelected() const { return selected_; }
  void Select(bool select = true, bool trigger_event = true);
  void DoEvent(TEventUI& event) override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;

 protected:
  void PaintBkColor(Painter& painter) override;
  bool selected_ = false;
  DWORD selected_bk_color_ = 0, hot_bk_color_ = 0;
};

// A list: rows stacked vertically, scrolled when taller than the list.
class CListUI : public CVerticalLayoutUI {
 public:
  CListUI() { scroll_enabled_ = true; }
  std::wstring GetClass() const override { return L"ListUI"; }
  void* GetInterface(const std::wstring& name) override;
  int GetCurSel() const { return cur_sel_; }
  bool SelectItem(int index, bool trigger_event = true);
  bool Remove(CControlUI* control, bool do_not_destroy = false) override;
  bool RemoveAt(int index, bool do_not_destroy = false) override;
  void RemoveAll() override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;

 private:
  int cur_sel_ = -1;
};

class CListHeaderItemUI : public CButtonUI {
 public:
  std::wstring GetClass() const override { return L"ListHeaderItemUI"; }
  void* GetInterface(const std::wstring& name) override;
};

// An animated image: the frames of an image strip ("frames" of equal width side by side),
// advanced by a timer of the window while playing.
class CApngAnimUI : public CControlUI {
 public:
  ~CApngAnimUI() override;
  std::wstring GetClass() const override { return L"ApngAnimUI"; }
  void* GetInterface(const std::wstring& name) override;
  void Play();
  void Pause();
  void Stop();
  bool IsPlaying() const { return playing_; }
  int GetFrame() const { return frame_; }
  int GetFrameCount() const { return frames_; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void DoInit() override;
  void DoEvent(TEventUI& event) override;
  void SetVisible(bool visible = true) override;

 protected:
  void PaintBkImage(Painter& painter) override;
  std::wstring image_;
  int frames_ = 1, frame_ = 0, interval_ = 80;
  bool playing_ = false, auto_play_ = true;
};
