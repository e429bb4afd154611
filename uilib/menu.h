// Popup menus built from a skin: <Menu width="160"> with <MenuElement name text userdata
// checkable height/> items; an item with MenuElement children opens a submenu.
//
// The pointer resting on an item for the menu show delay opens its submenu (a click opens it at
// once) and closes a submenu opened from another item of the same menu.
//
// A click on an item posts WM_MENUCLICK to the owner window (the manager given to Init) with a
// heap MenuCmd record (name, user data, text, check state) that the receiver releases with
// CPaintManagerUI::DeletePtr, then closes every open menu. Checkable items toggle their mark
// on click. Marks live in the check map handed to the global observer (item name -> MenuItemInfo*)
// and in SetMenuItemInfoW, so they survive until the next time a menu is shown.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "uilib/window_impl.h"

enum MenuAlignment {
  eMenuAlignment_Left = 1 << 1,
  eMenuAlignment_Top = 1 << 2,
  eMenuAlignment_Right = 1 << 3,
  eMenuAlignment_Bottom = 1 << 4,
};

struct MenuItemInfo {
  wchar_t szName[256] = {};
  bool bChecked = false;
};

class ContextMenuObserver {
 public:
  void SetMenuCheckInfo(CStdStringPtrMap* info) { info_ = info; }
  CStdStringPtrMap* GetMenuCheckInfo() const { return info_; }

 private:
  CStdStringPtrMap* info_ = nullptr;
};

class CMenuElementUI : public CListContainerElementUI {
 public:
  std::wstring GetClass() const override { return L"MenuElementUI"; }
  void* GetInterface(const std::wstring& name) override;
  bool IsCheckable() const { return checkable_; }
  bool IsChecked() const { return checked_; }
  void SetChecked(bool checked) { checked_ = checked; Invalidate(); }
  bool HasSubMenu() const;
  SIZE EstimateSize(SIZE available) override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void DoEvent(TEventUI& event) override;
  // An item whose submenu is open stays lit while the pointer is in the submenu.
  void SetSubMenuOpen(bool open);

 protected:
  void LayoutChildren(RECT inner) override;
  void PaintText(Painter& painter) override;
  void DoPaint(Painter& painter) override;
  bool checkable_ = false, checked_ = false;
  bool submenu_open_ = false;
};

class CMenuWnd : public WindowImplBase {
 public:
  CMenuWnd();
  ~CMenuWnd() override;

  using WindowImplBase::Init;
  // Shows the menu of `xml` (a skin resource or markup) at the screen point, owned by the
  // window of `main_manager`. `check_info` overrides the observer's check map when given.
  bool Init(CMenuElementUI* parent_element, const std::wstring& xml, POINT point,
            CPaintManagerUI* main_manager, CStdStringPtrMap* check_info = nullptr,
            DWORD alignment = eMenuAlignment_Left | eMenuAlignment_Top);

  static ContextMenuObserver& GetGlobalContextMenuObserver();
  // Sets an item's mark in the observer's check map for the next menu shown.
  static void SetMenuItemInfoW(const std::wstring& item_name, bool checked);
  // Closes every open menu.
  static void DestroyMenu();

  std::wstring GetSkinXmlName() override { return xml_; }
  CControlUI* CreateControl(const std::wstring& class_name) override;
  void Notify(TNotifyUI& msg) override;
  void OnFinalMessage(HWND hwnd) override;
  LRESULT OnKillFocus(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;

 protected:
  std::wstring GetWndClassName() const override { return L"MenuWnd"; }
  UINT GetClassStyle() const override { return CS_DROPSHADOW; }

 private:
  void OpenSubMenu(CMenuElementUI* item);
  // The pointer rested on an item: its submenu opens, another item's open submenu closes.
  void HoverSettled(CMenuElementUI* item);
  // Closes the submenus opened from this menu, keeping this menu open and focused.
  void CloseSubMenus();
  void Choose(CMenuElementUI* item);
  // Leaves the list of open menus.
  void Unlist();

  std::wstring xml_;
  HWND owner_ = nullptr;
  CStdStringPtrMap* check_info_ = nullptr;
  CPaintManagerUI* main_manager_ = nullptr;
  bool self_delete_ = false;
  // A submenu's other place: the screen x of its parent item's far edge, taken when the menu
  // does not fit on the side its point gives (as Windows opens a submenu leftwards at the
  // screen's right edge, and rightwards at the left edge in a right-to-left menu).
  std::optional<LONG> other_side_;
  std::string sub_markup_;
  // For a submenu, the menu it opened from; for a menu, the item whose submenu is open.
  CMenuWnd* parent_menu_ = nullptr;
  CMenuElementUI* open_item_ = nullptr;
};
