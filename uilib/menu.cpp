/*
 * Shows menus built from markup as popup windows. CMenuElementUI is one item: it draws a check
 * mark, its text and a submenu arrow, and keeps its submenu's items as hidden children. CMenuWnd
 * sizes a menu from its items, records each open menu in one list in opening order, and opens a
 * submenu once the pointer has rested on an item for the show delay or on a click. Choosing an
 * item toggles its check state in a shared record, closes all menus and posts a MenuCmd to the
 * owner window; focus moving to a window outside the list also closes them all.
 */
#include "uilib/menu.h"

#include <algorithm>
#include <cwchar>
#include <mutex>
#include <vector>

#include "uilib/render.h"

namespace {

// Open menus in opening order; a submenu comes after the menu it opened from, which CloseSubMenus
// relies on.
std::vector<CMenuWnd*>& OpenMenus() {
  static std::vector<CMenuWnd*> menus;
  return menus;
}

// Timer id an item uses for its hover delay.
constexpr UINT kHoverTimer = 1;
// Windows' default menu show delay (SPI_GETMENUSHOWDELAY).
constexpr UINT kMenuShowDelayMs = 400;
// Notification sent to the menu when the hover delay ran out with the pointer still on the item.
constexpr wchar_t kHoverSettled[] = L"menuhoversettled";

// Closes the open menus from the `first`-th on (in the order they opened).
void CloseMenusFrom(std::size_t first) {
  // Copied because DestroyWindow reaches OnFinalMessage, which unlists the menu and would shift
  // the list being walked.
  const std::vector<CMenuWnd*> menus = OpenMenus();  // closing changes the list
  for (std::size_t i = first; i < menus.size(); ++i) {
    HWND hwnd = menus[i]->GetHWND();
    if (hwnd && IsWindow(hwnd)) DestroyWindow(hwnd);
  }
}

// The records the check maps point at; the library owns them for the life of the process.
std::map<std::wstring, std::unique_ptr<MenuItemInfo>>& ItemInfos() {
  // Never freed, so pointers stored in check maps stay valid for the whole run.
  static auto* infos = new std::map<std::wstring, std::unique_ptr<MenuItemInfo>>;
  return *infos;
}

MenuItemInfo* InfoFor(const std::wstring& name) {
  auto& infos = ItemInfos();
  // operator[] makes an empty slot for a new name; it is filled once, so each name keeps one
  // record.
  auto& slot = infos[name];
  if (!slot) {
    slot = std::make_unique<MenuItemInfo>();
    std::wcsncpy(slot->szName, name.c_str(), 255);
  }
  return slot.get();
}

void CopyText(wchar_t* dst, std::size_t size, const std::wstring& src) {
  // Truncates to size - 1 characters and terminates; e.g. size 256 keeps at most 255 characters.
  std::size_t n = std::min(src.size(), size - 1);
  std::copy(src.begin(), src.begin() + n, dst);
  dst[n] = 0;
}

std::wstring MarkupOf(CMenuElementUI* item) {
  // A submenu is built from the item's MenuElement children, re-serialised.
  std::wstring xml = L"<Menu>";
  // Each direct MenuElement child becomes one element; other children are skipped.
  for (int i = 0; i < item->GetCount(); ++i) {
    auto* child = dynamic_cast<CMenuElementUI*>(item->GetItemAt(i));
    if (!child) continue;
    // Escapes what would end an attribute or start markup; e.g. a&b becomes a&amp;b.
    auto esc = [](const std::wstring& v) {
      std::wstring out;
      for (wchar_t c : v) {
        if (c == L'&') out += L"&amp;";
        else if (c == L'"') out += L"&quot;";
        else if (c == L'<') out += L"&lt;";
        else out += c;
      }
      return out;
    };
    xml += L"<MenuElement name=\"" + esc(child->GetName()) + L"\" text=\"" + esc(child->GetText()) +
           L"\" userdata=\"" + esc(child->GetUserData()) + L"\" checkable=\"" +
           (child->IsCheckable() ? L"true" : L"false") + L"\"/>";
  }
  return xml + L"</Menu>";
}

}  // namespace

// ---- CMenuElementUI ----------------------------------------------------------------------

void* CMenuElementUI::GetInterface(const std::wstring& name) {
  if (name == L"MenuElement") return this;
  return CListContainerElementUI::GetInterface(name);
}

bool CMenuElementUI::HasSubMenu() const {
  // An item has a submenu when any child is a menu element.
  for (CControlUI* c : items_)
    if (dynamic_cast<CMenuElementUI*>(c)) return true;
  return false;
}

SIZE CMenuElementUI::EstimateSize(SIZE available) {
  SIZE s = CListContainerElementUI::EstimateSize(available);
  // Items without a height of their own get 30 units, DPI-scaled when attached to a manager.
  if (s.cy == 0) s.cy = manager_ ? manager_->GetDPIObj()->Scale(30) : 30;
  return s;
}

void CMenuElementUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"checkable") checkable_ = uilib::ParseBool(value);
  else if (name == L"checked") checked_ = uilib::ParseBool(value);
  else CListContainerElementUI::SetAttribute(name, value);
}

void CMenuElementUI::DoEvent(TEventUI& event) {
  // The delay ran out: the menu is told only if the pointer is still inside.
  if (event.Type == UIEVENT_TIMER && event.wParam == kHoverTimer) {
    if (manager_) manager_->KillTimer(this, kHoverTimer);
    if (mouse_inside_ && manager_) manager_->SendNotify(this, kHoverSettled);
    return;
  }
  // A disabled item is rested on too: it closes another item's submenu, as on Windows.
  if (manager_ && event.Type == UIEVENT_MOUSEENTER) manager_->SetTimer(this, kHoverTimer, kMenuShowDelayMs);
  if (manager_ && event.Type == UIEVENT_MOUSELEAVE) manager_->KillTimer(this, kHoverTimer);
  CListContainerElementUI::DoEvent(event);
}

void CMenuElementUI::SetSubMenuOpen(bool open) {
  submenu_open_ = open;
  Invalidate();
}

void CMenuElementUI::LayoutChildren(RECT) {
  // Child elements belong to the submenu: they are not shown inside the item.
  for (CControlUI* c : items_) c->SetPos(RECT{0, 0, 0, 0});
}

void CMenuElementUI::DoPaint(Painter& painter) {
  if (!visible_) return;
  painter.PushClip(pos_);
  // The hovered item and the one whose submenu is open are highlighted; otherwise a zero colour
  // paints no background.
  DWORD bk = mouse_inside_ || submenu_open_ ? 0xFFE6F0FB : bk_color_;
  if (bk) painter.FillRect(pos_, bk);
  PaintText(painter);
  painter.PopClip();
}

void CMenuElementUI::PaintText(Painter& painter) {
  // Width of the check and arrow columns, 28 units DPI-scaled; text starts after the check column
  // on the reading side.
  int unit = manager_ ? manager_->GetDPIObj()->Scale(28) : 28;
  bool rtl = IsRtl();
  RECT text = pos_;
  if (rtl) text.right -= unit;
  else text.left += unit;
  if (checked_) {
    RECT mark = rtl ? RECT{pos_.right - unit, pos_.top, pos_.right, pos_.bottom}
                    : RECT{pos_.left, pos_.top, pos_.left + unit, pos_.bottom};
    painter.DrawText(mark, L"\u2713", 0xFF2D7DD2, -1, DT_CENTER | DT_VCENTER | DT_SINGLELINE,
                     false, rtl);
  }
  painter.DrawText(text, GetText(), enabled_ ? 0xFF222222 : 0xFFA0A0A0, -1,
                   DT_VCENTER | DT_SINGLELINE, false, rtl);
  if (HasSubMenu()) {
    RECT arrow = rtl ? RECT{pos_.left, pos_.top, pos_.left + unit, pos_.bottom}
                     : RECT{pos_.right - unit, pos_.top, pos_.right, pos_.bottom};
    // The arrow points away from the menu, left in right-to-left layouts.
    painter.DrawText(arrow, rtl ? L"\u25C2" : L"\u25B8", 0xFF666666, -1,
                     DT_CENTER | DT_VCENTER | DT_SINGLELINE, false, false);
  }
}

// ---- CMenuWnd ----------------------------------------------------------------------------

CMenuWnd::CMenuWnd() = default;

CMenuWnd::~CMenuWnd() { Unlist(); }

// Runs from the destructor and from OnFinalMessage; a second run finds nothing to remove.
void CMenuWnd::Unlist() {
  auto& menus = OpenMenus();
  menus.erase(std::remove(menus.begin(), menus.end(), this), menus.end());
  // Its submenus forget it: its address may come back with another menu.
  for (CMenuWnd* m : menus)
    if (m->parent_menu_ == this) m->parent_menu_ = nullptr;
}

ContextMenuObserver& CMenuWnd::GetGlobalContextMenuObserver() {
  static ContextMenuObserver observer;
  return observer;
}

void CMenuWnd::SetMenuItemInfoW(const std::wstring& item_name, bool checked) {
  CStdStringPtrMap* map = GetGlobalContextMenuObserver().GetMenuCheckInfo();
  // The record's state is set even when there is no global map.
  MenuItemInfo* info = InfoFor(item_name);
  info->bChecked = checked;
  if (map) map->Set(item_name, info);
}

void CMenuWnd::DestroyMenu() { CloseMenusFrom(0); }

bool CMenuWnd::Init(CMenuElementUI*, const std::wstring& xml, POINT point,
                    CPaintManagerUI* main_manager, CStdStringPtrMap* check_info,
                    DWORD alignment) {
  xml_ = xml;
  main_manager_ = main_manager;
  owner_ = main_manager ? main_manager->GetPaintWindow() : nullptr;
  // Without a map of its own, the menu reads and writes the global observer's map.
  check_info_ = check_info ? check_info : GetGlobalContextMenuObserver().GetMenuCheckInfo();
  DWORD ex = WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
  // Only the right-to-left reading flag is taken from the owner's extended style.
  if (owner_) ex |= static_cast<DWORD>(GetWindowLongPtrW(owner_, GWL_EXSTYLE)) & WS_EX_RTLREADING;
  // Created with zero size; the real size is known only once the items exist.
  if (!Create(owner_, L"", WS_POPUP, ex, 0, 0, 0, 0)) return false;
  HWND hwnd = GetHWND();
  // Size from the items; marks from the check map.
  int width = 0, height = 0;
  CControlUI* root = m_pm.GetRoot();
  if (auto* menu = dynamic_cast<CContainerUI*>(root)) {
    // Width is the root's fixed width or 160 units; height sums the visible items plus the top and
    // bottom inset.
    width = menu->GetFixedWidth() ? menu->GetFixedWidth() : m_pm.GetDPIObj()->Scale(160);
    for (int i = 0; i < menu->GetCount(); ++i) {
      auto* item = dynamic_cast<CMenuElementUI*>(menu->GetItemAt(i));
      if (!item || !item->IsVisible()) continue;
      height += item->EstimateSize(SIZE{width, 0}).cy;
      if (check_info_) {
        if (auto* info = static_cast<MenuItemInfo*>(check_info_->Find(item->GetName())))
          item->SetChecked(info->bChecked);
      }
    }
    height += menu->GetInset().top + menu->GetInset().bottom;
  }
  RECT area;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  int x = point.x, y = point.y;
  if (alignment & eMenuAlignment_Right) x = point.x - width;
  if (alignment & eMenuAlignment_Bottom) y = point.y - height;
  // A submenu that overflows flips to the other edge of its item: e.g. item from x 250 to 450,
  // width 160, work area right 600: x 450 ends at 610, so x becomes 250 - 160 = 90.
  if (other_side_) {
    if (!(alignment & eMenuAlignment_Right) && x + width > area.right) x = *other_side_ - width;
    if ((alignment & eMenuAlignment_Right) && x < area.left) x = *other_side_;
  }
  // Keeps the menu inside the work area, or at its left or top edge when the menu is larger than
  // the area.
  x = std::clamp<int>(x, area.left, std::max<int>(area.left, area.right - width));
  y = std::clamp<int>(y, area.top, std::max<int>(area.top, area.bottom - height));
  SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  // Listed before it takes the focus: the menu it comes from sees the focus go to one of the
  // open menus and stays.
  OpenMenus().push_back(this);
  ::ShowWindow(hwnd, SW_SHOW);
  ::SetFocus(hwnd);
  return true;
}

CControlUI* CMenuWnd::CreateControl(const std::wstring& class_name) {
  // Menu becomes a list and MenuElement an item; any other class gives null.
  if (class_name == L"Menu") {
    auto* list = new CListUI;
    return list;
  }
  if (class_name == L"MenuElement") return new CMenuElementUI;
  return nullptr;
}

void CMenuWnd::Notify(TNotifyUI& msg) {
  auto* item = dynamic_cast<CMenuElementUI*>(msg.pSender);
  if (!item) return;
  if (msg.sType == kHoverSettled) {
    HoverSettled(item);
  } else if (msg.sType == DUI_MSGTYPE_ITEMCLICK && item->IsEnabled()) {
    // A click on a submenu item opens its submenu at once instead of waiting for the delay.
    if (!item->HasSubMenu()) Choose(item);
    else if (item != open_item_) OpenSubMenu(item);  // a click on the open one leaves it open
  }
}

void CMenuWnd::HoverSettled(CMenuElementUI* item) {
  // Resting again on the item whose submenu is open keeps it open.
  if (item == open_item_) return;
  if (item->HasSubMenu() && item->IsEnabled()) OpenSubMenu(item);
  else CloseSubMenus();
}

void CMenuWnd::CloseSubMenus() {
  // The focus comes back here first: a submenu closing with the focus would leave it with no
  // menu, and a click outside would then close none.
  if (GetHWND() && ::GetFocus() != GetHWND()) ::SetFocus(GetHWND());
  // Every menu listed after this one is a submenu of it or of its submenus.
  const auto& menus = OpenMenus();
  auto self = std::find(menus.begin(), menus.end(), this);
  if (self != menus.end()) CloseMenusFrom(static_cast<std::size_t>(self - menus.begin()) + 1);
}

void CMenuWnd::OpenSubMenu(CMenuElementUI* item) {
  // One submenu open at a time: menus opened after this one are its submenus, and they go.
  CloseSubMenus();
  // Self-deleting: OnFinalMessage deletes it when its window goes.
  auto* sub = new CMenuWnd;
  sub->self_delete_ = true;
  sub->parent_menu_ = this;
  RECT rc = item->GetPos();
  bool rtl = m_pm.IsRtl();
  // pt is the item's edge where the submenu opens; other is the opposite edge, which Init uses to
  // flip a submenu that does not fit.
  POINT pt{rtl ? rc.left : rc.right, rc.top};
  POINT other{rtl ? rc.right : rc.left, rc.top};
  ClientToScreen(GetHWND(), &pt);
  ClientToScreen(GetHWND(), &other);
  sub->other_side_ = other.x;
  open_item_ = item;
  item->SetSubMenuOpen(true);
  if (!sub->Init(item, MarkupOf(item), pt, main_manager_, check_info_,
                 eMenuAlignment_Top | (rtl ? eMenuAlignment_Right : eMenuAlignment_Left))) {
    // No window was made, so nothing else will delete it.
    delete sub;
    open_item_ = nullptr;
    item->SetSubMenuOpen(false);
  }
}

void CMenuWnd::Choose(CMenuElementUI* item) {
  // Checkable items toggle and store the new state in the shared record, so the next menu built
  // from this map shows it.
  if (item->IsCheckable()) {
    item->SetChecked(!item->IsChecked());
    MenuItemInfo* info = InfoFor(item->GetName());
    info->bChecked = item->IsChecked();
    if (check_info_) check_info_->Set(item->GetName(), info);
  }
  // The owner receives cmd as wParam and takes it over only if the post succeeds.
  auto* cmd = new MenuCmd;
  CopyText(cmd->szName, 256, item->GetName());
  CopyText(cmd->szUserData, 1024, item->GetUserData());
  CopyText(cmd->szText, 1024, item->GetText());
  cmd->bChecked = item->IsChecked() ? TRUE : FALSE;
  HWND owner = owner_;
  DestroyMenu();  // this window goes too; only locals from here on
  // With no owner or a failed post, the command is freed here.
  if (!owner || !PostMessageW(owner, WM_MENUCLICK, reinterpret_cast<WPARAM>(cmd), 0))
    CPaintManagerUI::DeletePtr(cmd);
}

LRESULT CMenuWnd::OnKillFocus(UINT, WPARAM wparam, LPARAM, BOOL& handled) {
  handled = TRUE;
  HWND to = reinterpret_cast<HWND>(wparam);
  // Focus moving to another open menu, as when a submenu opens, keeps all menus open; anywhere
  // else closes them all.
  for (CMenuWnd* m : OpenMenus())
    if (m->GetHWND() == to) return 0;
  DestroyMenu();
  return 0;
}

void CMenuWnd::OnFinalMessage(HWND hwnd) {
  WindowImplBase::OnFinalMessage(hwnd);
  Unlist();
  // The item this submenu opened from goes dark, unless its menu closed first.
  if (parent_menu_ && parent_menu_->open_item_) {
    parent_menu_->open_item_->SetSubMenuOpen(false);
    parent_menu_->open_item_ = nullptr;
  }
  // OpenSubMenu sets self_delete_ on submenus; nothing may use this object after the delete.
  if (self_delete_) delete this;
}
