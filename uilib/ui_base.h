// Shared types of the skinned UI library: notifications, input events, the interfaces a window
// implements, and small parsing helpers for skin attributes.
//
// The library is a tree of controls (CControlUI and its kin) that a paint manager
// (CPaintManagerUI) attaches to one window of the window layer (platform/windows/window.h). Windows
// are built from XML skins; controls are found by name; the window reacts to notifications
// ("windowinit", "click", "selectchanged", "killfocus", "textchanged", "return", ...).
// Painting goes through one cairo/pango painter, so a window renders the same to a PNG file
// (headless) as on a live display.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/windows/window.h"

class CControlUI;
class CPaintManagerUI;

// Notification types.
inline constexpr const wchar_t* DUI_MSGTYPE_WINDOWINIT = L"windowinit";
inline constexpr const wchar_t* DUI_MSGTYPE_CLICK = L"click";
inline constexpr const wchar_t* DUI_MSGTYPE_SELECTCHANGED = L"selectchanged";
inline constexpr const wchar_t* DUI_MSGTYPE_KILLFOCUS = L"killfocus";
inline constexpr const wchar_t* DUI_MSGTYPE_SETFOCUS = L"setfocus";
inline constexpr const wchar_t* DUI_MSGTYPE_TEXTCHANGED = L"textchanged";
inline constexpr const wchar_t* DUI_MSGTYPE_RETURN = L"return";
inline constexpr const wchar_t* DUI_MSGTYPE_ITEMSELECT = L"itemselect";
inline constexpr const wchar_t* DUI_MSGTYPE_ITEMCLICK = L"itemclick";
inline constexpr const wchar_t* DUI_MSGTYPE_TABSELECT = L"tabselect";
inline constexpr const wchar_t* DUI_MSGTYPE_MENU = L"menu";

// Dialog results and message-box type bits: platform/windows/window.h.

// The menu's click message to its owner window (wParam a MenuCmd, released with
// CPaintManagerUI::DeletePtr).
constexpr UINT WM_MENUCLICK = WM_USER + 121;

// Text alignment flags of labels (the Windows DrawText values).
constexpr UINT DT_LEFT = 0x0;
constexpr UINT DT_CENTER = 0x1;
constexpr UINT DT_RIGHT = 0x2;
constexpr UINT DT_VCENTER = 0x4;
constexpr UINT DT_BOTTOM = 0x8;
constexpr UINT DT_WORDBREAK = 0x10;
constexpr UINT DT_SINGLELINE = 0x20;
constexpr UINT DT_END_ELLIPSIS = 0x8000;

struct TNotifyUI {
  std::wstring sType;
  std::wstring sVirtualWnd;
  CControlUI* pSender = nullptr;
  DWORD dwTimestamp = 0;
  POINT ptMouse;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

enum EventType {
  UIEVENT_MOUSEMOVE = 1,
  UIEVENT_MOUSELEAVE,
  UIEVENT_MOUSEENTER,
  UIEVENT_BUTTONDOWN,
  UIEVENT_BUTTONUP,
  UIEVENT_DBLCLICK,
  UIEVENT_RBUTTONDOWN,
  UIEVENT_SCROLLWHEEL,
  UIEVENT_KEYDOWN,
  UIEVENT_CHAR,
  UIEVENT_SETFOCUS,
  UIEVENT_KILLFOCUS,
  UIEVENT_TIMER,
};

struct TEventUI {
  int Type = 0;
  CControlUI* pSender = nullptr;
  DWORD dwTimestamp = 0;
  POINT ptMouse;
  wchar_t chKey = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(TNotifyUI& msg) = 0;
};

// Sees every window message before the controls do; `handled` stops it there.
class IMessageFilterUI {
 public:
  virtual ~IMessageFilterUI() = default;
  virtual LRESULT MessageHandler(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) = 0;
};

// Makes controls of skin classes the library does not know (nullptr: not one of ours).
class IDialogBuilderCallback {
 public:
  virtual ~IDialogBuilderCallback() = default;
  virtual CControlUI* CreateControl(const std::wstring& class_name) = 0;
};

// Applies one language text to a control of a window (kind as the language switch defines).
class IReloadControlText {
 public:
  virtual ~IReloadControlText() = default;
  virtual void ReloadControlText(const std::wstring& control_name, const std::wstring& text,
                                 int kind) = 0;
};

// The record of a menu click: item name, user data and text, as fixed wide arrays.
struct MenuCmd {
  wchar_t szName[256] = {};
  wchar_t szUserData[1024] = {};
  wchar_t szText[1024] = {};
  BOOL bChecked = FALSE;
};

// A map from names to pointers (the menu check marks and similar tables).
class CStdStringPtrMap {
 public:
  // The bucket count of the hash table it stands for (kept for callers that size it).
  explicit CStdStringPtrMap(int buckets = 83) : buckets_(buckets) {}
  int GetBucketCount() const { return buckets_; }
  void* Find(const std::wstring& key) const;
  bool Insert(const std::wstring& key, void* data);  // false when the key exists
  void* Set(const std::wstring& key, void* data);    // returns the old value
  bool Remove(const std::wstring& key);
  void RemoveAll() { map_.clear(); }
  int GetSize() const { return static_cast<int>(map_.size()); }
  std::vector<std::wstring> Keys() const;

 private:
  int buckets_;
  std::map<std::wstring, void*> map_;
};

namespace uilib {

// Skin attribute helpers. Numbers in skins are decimal; colours "#AARRGGBB", "#RRGGBB" or
// "0x..." (a colour without alpha is opaque).
bool ParseInt(const std::wstring& text, int* out);
int ToInt(const std::wstring& text, int fallback = 0);
bool ParseBool(const std::wstring& text);
DWORD ParseColor(const std::wstring& text);
// "l,t,r,b" (missing parts 0).
RECT ParseRect(const std::wstring& text);
// "cx,cy".
SIZE ParseSize(const std::wstring& text);
std::wstring Lower(std::wstring s);
bool EqualsNoCase(const std::wstring& a, const std::wstring& b);
std::string ToUtf8(const std::wstring& s);
std::wstring FromUtf8(const std::string& s);
inline int Width(const RECT& r) { return static_cast<int>(r.right - r.left); }
inline int Height(const RECT& r) { return static_cast<int>(r.bottom - r.top); }
inline bool PtInRect(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

}  // namespace uilib
