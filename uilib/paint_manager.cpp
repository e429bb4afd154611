/*
 * Binds one control tree to one window handle and paints it. Window messages enter through
 * MessageHandler and pass the message filters first. They then reach controls as TEventUI events:
 * mouse input through HandleMouse with hot and pressed tracking, keys to the focused control, and
 * timers matched by window timer id. Notifications go to the registered notifiers either at once
 * or queued behind a posted private message. Layout runs lazily from need_update_, which tree
 * changes, DPI changes and AttachDialog set, and every layout bumps the paint generation.
 * Process-wide settings sit in one mutex-guarded record that also maps window handles to live
 * managers, which lets reentrant callbacks detect that their window was torn down.
 */
#include "uilib/paint_manager.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "platform/kernel/clock.h"

#include "platform/machine/machine.h"
#include "uilib/render.h"
#include "uilib/resources.h"

namespace {

// Library-internal message that delivers queued (asynchronous) notifications.
constexpr UINT kUiMsgAsyncNotify = WM_APP + 0x3FFE;

// Process-wide state shared by every manager; each function in this file that touches a field
// takes mu first.
struct Globals {
  std::mutex mu;
  HINSTANCE instance = nullptr;
  std::wstring skin_ext = L".skin";
  std::wstring skin_path;
  std::wstring zip_name;
  std::string zip_password;
  const void* zip_data = nullptr;
  std::size_t zip_size = 0;
  int all_dpi = 96;
  // Init adds the window's entry; the destructor removes it only while it still points at that
  // manager.
  std::map<HWND, CPaintManagerUI*> managers;
};

// The record is allocated once and never destroyed, so managers destroyed late in process exit
// still find it.
Globals& G() {
  static auto* g = new Globals;
  return *g;
}

}  // namespace

// Owns one decoded image; when the cache drops the entry, its surface is destroyed, so pointers
// from GetImage stay valid only while the manager's cache holds them.
struct CPaintManagerUI::ImageEntry {
  cairo_surface_t* surface = nullptr;
  ~ImageEntry() {
    if (surface) cairo_surface_destroy(surface);
  }
};

// ---- CDPI --------------------------------------------------------------------------------

CDPI::CDPI() { SetDPI(CPaintManagerUI::GetAllDPI()); }

// A non-positive dpi falls back to 96. For example, 144 gives a scale of 150 and 120 gives 125.
void CDPI::SetDPI(int dpi) {
  dpi_ = dpi > 0 ? dpi : 96;
  scale_ = MulDiv(dpi_, 100, 96);
}

// With scale 150, a value of 10 becomes 15; at 125, MulDiv rounds 3 × 1.25 = 3.75 up to 4.
int CDPI::Scale(int value) const { return scale_ == 100 ? value : MulDiv(value, scale_, 100); }

RECT CDPI::Scale(RECT rc) const {
  return RECT{Scale(rc.left), Scale(rc.top), Scale(rc.right), Scale(rc.bottom)};
}

SIZE CDPI::Scale(SIZE sz) const { return SIZE{Scale(sz.cx), Scale(sz.cy)}; }

// Uses the machine's reported DPI, or 96 when that is zero or negative.
int CDPI::GetMainMonitorDPI(bool awareness) {
  if (!awareness) return 96;
  int dpi = static_cast<int>(platform::Machine().dpi);
  return dpi > 0 ? dpi : 96;
}

// Accepts any value and reports success without changing anything.
bool CDPI::SetDPIAwareness(int) { return true; }

// ---- CPaintManagerUI ---------------------------------------------------------------------

CPaintManagerUI::CPaintManagerUI() { dpi_.SetDPI(GetAllDPI()); }

// Timers are killed first, while hwnd_ still names the window they were set on.
CPaintManagerUI::~CPaintManagerUI() {
  for (const auto& t : timers_)
    if (hwnd_) ::KillTimer(hwnd_, t.window_id);
  timers_.clear();
  {
    auto& g = G();
    std::lock_guard<std::mutex> lock(g.mu);
    auto it = g.managers.find(hwnd_);
    // The entry is erased only if it still points at this manager, because a later Init may have
    // re-registered the same handle for another one.
    if (it != g.managers.end() && it->second == this) g.managers.erase(it);
  }
  // The manager drops every pointer into the tree before deleting it, so none of them dangles
  // while the deletion runs.
  CControlUI* root = root_;
  root_ = nullptr;
  focus_ = hot_ = pressed_ = nullptr;
  delete root;
}

// A second Init with the same handle replaces the earlier manager's registration.
void CPaintManagerUI::Init(HWND hwnd, const wchar_t* name) {
  hwnd_ = hwnd;
  name_ = name ? name : L"";
  auto& g = G();
  std::lock_guard<std::mutex> lock(g.mu);
  g.managers[hwnd] = this;
}

bool CPaintManagerUI::IsRtl() const {
  if (!hwnd_) return false;
  LONG_PTR ex = GetWindowLongPtrW(hwnd_, GWL_EXSTYLE);
  return (ex & (WS_EX_RTLREADING | WS_EX_LAYOUTRTL)) != 0;
}

// Attaching a different root deletes the old tree, after clearing the tracked pointers into it.
// Attaching the same root again only re-binds it and forces a layout.
bool CPaintManagerUI::AttachDialog(CControlUI* root) {
  if (!root) return false;
  if (root_ && root_ != root) {
    CControlUI* old = root_;
    root_ = nullptr;
    focus_ = hot_ = pressed_ = nullptr;
    delete old;
  }
  root_ = root;
  root_->SetManager(this, nullptr, true);
  need_update_ = true;
  UpdateLayout(true);
  return true;
}

// Lays out over the client rectangle. A window with no area (headless or not yet sized) uses
// init_size_ instead: a 0×0 client with an init size of 400×300 lays out over {0,0,400,300}.
void CPaintManagerUI::UpdateLayout(bool force) {
  if (!root_) return;
  RECT client{};
  if (hwnd_) GetClientRect(hwnd_, &client);
  if (uilib::Width(client) <= 0 || uilib::Height(client) <= 0) {
    if (init_size_.cx > 0) client = RECT{0, 0, init_size_.cx, init_size_.cy};
  }
  // Only right and bottom are compared, because both the client rectangle and the fallback start
  // at 0,0.
  bool changed = client.right != last_layout_.right || client.bottom != last_layout_.bottom;
  if (!force && !need_update_ && !changed) return;
  // The flag is cleared before SetPos, so a control that marks it during the pass triggers the
  // single extra pass below.
  need_update_ = false;
  last_layout_ = client;
  root_->SetPos(client);
  // A layout pass may ask for another one (controls that measure themselves); one more is
  // enough for what the skins do.
  if (need_update_) {
    need_update_ = false;
    root_->SetPos(client);
  }
  // Requests raised during the second pass are dropped until the next change marks the flag again.
  need_update_ = false;
  Invalidate();
}

// A cached entry counts only if its name still matches and its parent chain still reaches root_.
// Otherwise the whole map is rebuilt and searched again, so every miss costs a full tree walk.
CControlUI* CPaintManagerUI::FindControl(const std::wstring& name) const {
  if (!root_ || name.empty()) return nullptr;
  auto it = names_.find(name);
  if (it != names_.end() && it->second->GetName() == name) {
    // Confirm it is still in the tree.
    for (CControlUI* c = it->second; c; c = c->GetParent())
      if (c == root_) return it->second;
  }
  const_cast<CPaintManagerUI*>(this)->RebuildNameMap();
  it = names_.find(name);
  return it == names_.end() ? nullptr : it->second;
}

void CPaintManagerUI::RebuildNameMap() {
  names_.clear();
  if (!root_) return;
  root_->ForEach([this](CControlUI* c) {
    // emplace never overwrites, so later duplicates of a name cannot be found by name.
    if (!c->GetName().empty()) names_.emplace(c->GetName(), c);  // the first of a name wins
  });
}

CControlUI* CPaintManagerUI::FindControl(POINT pt) const {
  return root_ ? root_->FindControlAt(pt) : nullptr;
}

// Returns the first control that ForEach visits under parent whose name matches.
CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* parent,
                                                  const std::wstring& name) const {
  if (!parent) return nullptr;
  CControlUI* found = nullptr;
  parent->ForEach([&](CControlUI* c) {
    if (!found && c->GetName() == name) found = c;
  });
  return found;
}

// index counts matches in visit order, so 0 is the first and 2 the third. seen only advances on a
// class match while nothing has been found yet.
CControlUI* CPaintManagerUI::FindSubControlByClass(CControlUI* parent,
                                                   const std::wstring& class_name,
                                                   int index) const {
  if (!parent) return nullptr;
  CControlUI* found = nullptr;
  int seen = 0;
  parent->ForEach([&](CControlUI* c) {
    if (!found && c->GetClass() == class_name && seen++ == index) found = c;
  });
  return found;
}

std::vector<COptionUI*> CPaintManagerUI::GetOptionGroup(const std::wstring& group) const {
  std::vector<COptionUI*> out;
  if (!root_) return out;
  root_->ForEach([&](CControlUI* c) {
    // A non-null Option interface marks an option control; the cast relies on it.
    auto* o = static_cast<COptionUI*>(c->GetInterface(L"Option"));
    if (o && o->GetGroup() == group) out.push_back(o);
  });
  return out;
}

// Adding only flags a layout; the name map catches up lazily in FindControl.
void CPaintManagerUI::ControlAdded(CControlUI*) { need_update_ = true; }

// Clears every reference this manager holds to the control (focus, hover, press, timers and name
// entries), so none dangles once it is gone.
void CPaintManagerUI::ControlRemoved(CControlUI* control) {
  if (focus_ == control) focus_ = nullptr;
  if (hot_ == control) hot_ = nullptr;
  if (pressed_ == control) pressed_ = nullptr;
  KillTimers(control);
  for (auto it = names_.begin(); it != names_.end();) {
    if (it->second == control) it = names_.erase(it);
    else ++it;
  }
  need_update_ = true;
}

// Null and already-registered notifiers are rejected with false; the filter functions below follow
// the same rule.
bool CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
  if (!notifier || std::find(notifiers_.begin(), notifiers_.end(), notifier) != notifiers_.end())
    return false;
  notifiers_.push_back(notifier);
  return true;
}

bool CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) {
  auto it = std::find(notifiers_.begin(), notifiers_.end(), notifier);
  if (it == notifiers_.end()) return false;
  notifiers_.erase(it);
  return true;
}

bool CPaintManagerUI::AddMessageFilter(IMessageFilterUI* filter) {
  if (!filter || std::find(filters_.begin(), filters_.end(), filter) != filters_.end())
    return false;
  filters_.push_back(filter);
  return true;
}

bool CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* filter) {
  auto it = std::find(filters_.begin(), filters_.end(), filter);
  if (it == filters_.end()) return false;
  filters_.erase(it);
  return true;
}

void CPaintManagerUI::SendNotify(CControlUI* sender, const std::wstring& type, WPARAM wparam,
                                 LPARAM lparam, bool async) {
  TNotifyUI msg;
  msg.sType = type;
  msg.pSender = sender;
  msg.wParam = wparam;
  msg.lParam = lparam;
  SendNotify(msg, async);
}

// An async notify is queued and a private message posted. Without a window nothing is posted, so
// it waits until DispatchAsyncNotifies runs some other way.
void CPaintManagerUI::SendNotify(TNotifyUI& msg, bool async) {
  msg.dwTimestamp = GetTickCount();
  if (async) {
    async_notifies_.push_back(msg);
    if (hwnd_) PostMessageW(hwnd_, kUiMsgAsyncNotify, 0, 0);
    return;
  }
  // A notifier may end the window (and this manager) while it runs: copy the list, and
  // stop as soon as the window is gone.
  HWND hwnd = hwnd_;
  std::vector<INotifyUI*> notifiers = notifiers_;
  for (INotifyUI* n : notifiers) {
    // A missing or replaced registration for the window means a notifier tore it down, so the loop
    // stops before touching this. With no window the check is skipped.
    if (hwnd && FromWindow(hwnd) != this) return;
    n->Notify(msg);
  }
}

// Swapping out the queue first makes notifies queued during dispatch wait for their own posted
// message instead of extending this loop.
void CPaintManagerUI::DispatchAsyncNotifies() {
  std::vector<TNotifyUI> pending;
  pending.swap(async_notifies_);
  for (auto& msg : pending) SendNotify(msg, false);
}

// The old control gets KILLFOCUS before the new one gets SETFOCUS.
void CPaintManagerUI::SetFocus(CControlUI* control) {
  if (focus_ == control) return;
  CControlUI* old = focus_;
  focus_ = control;
  if (old) {
    TEventUI e;
    e.Type = UIEVENT_KILLFOCUS;
    e.pSender = control;
    e.dwTimestamp = GetTickCount();
    old->DoEvent(e);
  }
  // SETFOCUS is sent only if the KILLFOCUS handler left the focus on control.
  if (control && focus_ == control) {
    TEventUI e;
    e.Type = UIEVENT_SETFOCUS;
    e.pSender = old;
    e.dwTimestamp = GetTickCount();
    control->DoEvent(e);
  }
  Invalidate();
}

// Re-setting an existing (control, id) pair re-arms its window timer id. A new pair takes the next
// id from 0x1000 upward, for example 0x1000 and then 0x1001. The record is kept even without a
// window, and false is returned.
bool CPaintManagerUI::SetTimer(CControlUI* control, UINT id, UINT elapse_ms) {
  for (auto& t : timers_) {
    if (t.control == control && t.id == id) {
      if (hwnd_) ::SetTimer(hwnd_, t.window_id, elapse_ms, nullptr);
      return hwnd_ != nullptr;
    }
  }
  TimerInfo t{control, id, next_timer_++};
  timers_.push_back(t);
  return hwnd_ && ::SetTimer(hwnd_, t.window_id, elapse_ms, nullptr) != 0;
}

bool CPaintManagerUI::KillTimer(CControlUI* control, UINT id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->control == control && it->id == id) {
      if (hwnd_) ::KillTimer(hwnd_, it->window_id);
      timers_.erase(it);
      return true;
    }
  }
  return false;
}

// Kills and removes every timer of the control; this is used on removal.
void CPaintManagerUI::KillTimers(CControlUI* control) {
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->control == control) {
      if (hwnd_) ::KillTimer(hwnd_, it->window_id);
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
}

// Layout is refreshed first, so hit tests use current positions. While a control is pressed, moves
// and the release go to it even outside its area. Hover changes follow the hit test alone.
void CPaintManagerUI::HandleMouse(UINT msg, POINT pt, WPARAM wparam) {
  UpdateLayout();
  CControlUI* target = pressed_ && (msg == WM_LBUTTONUP || msg == WM_MOUSEMOVE) ? pressed_
                                                                                 : FindControl(pt);
  if (msg == WM_MOUSEMOVE) {
    CControlUI* over = FindControl(pt);
    if (over != hot_) {
      TEventUI e;
      e.ptMouse = pt;
      e.dwTimestamp = GetTickCount();
      if (hot_) {
        e.Type = UIEVENT_MOUSELEAVE;
        hot_->DoEvent(e);
      }
      hot_ = over;
      if (hot_) {
        e.Type = UIEVENT_MOUSEENTER;
        hot_->DoEvent(e);
      }
    }
  }
  if (!target) return;
  TEventUI e;
  e.pSender = target;
  e.ptMouse = pt;
  e.wParam = wparam;
  e.dwTimestamp = GetTickCount();
  switch (msg) {
    case WM_MOUSEMOVE: e.Type = UIEVENT_MOUSEMOVE; break;
    case WM_LBUTTONDOWN:
      e.Type = UIEVENT_BUTTONDOWN;
      // A press on a disabled control is dropped entirely, and pressed_ stays as it was.
      if (!target->IsEnabled()) return;
      pressed_ = target;
      SetFocus(target->IsFocusable() ? target : nullptr);
      // Focus handlers may remove the control, which clears pressed_ through ControlRemoved; the
      // press is then not delivered.
      if (pressed_ != target) return;  // the focus change removed it
      break;
    // A double click also marks the control pressed, so the following button-up reaches the same
    // control.
    case WM_LBUTTONDBLCLK: e.Type = UIEVENT_DBLCLICK; pressed_ = target; break;
    case WM_LBUTTONUP:
      e.Type = UIEVENT_BUTTONUP;
      // pressed_ is cleared before BUTTONUP is delivered, so handlers of the release already see
      // no pressed control.
      pressed_ = nullptr;
      break;
    case WM_RBUTTONDOWN: e.Type = UIEVENT_RBUTTONDOWN; break;
    case WM_MOUSEWHEEL: e.Type = UIEVENT_SCROLLWHEEL; break;
    default: return;
  }
  target->DoEvent(e);
}

// Filters run on a copy of the list, so they may add or remove filters while they run.
bool CPaintManagerUI::MessageHandler(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  HWND hwnd = hwnd_;
  std::vector<IMessageFilterUI*> filters = filters_;
  for (IMessageFilterUI* f : filters) {
    bool handled = false;
    LRESULT r = f->MessageHandler(msg, wparam, lparam, handled);
    if (handled) {
      result = r;
      return true;
    }
    // The window's manager went away during the filter, so the handler returns at once without
    // touching this or result.
    if (hwnd && FromWindow(hwnd) != this) return true;  // a filter ended the window
  }
  switch (msg) {
    case kUiMsgAsyncNotify:
      DispatchAsyncNotifies();
      result = 0;
      return true;
    // Returns false, so the window procedure still handles WM_SIZE itself.
    case WM_SIZE:
      UpdateLayout();
      return false;
    // Only window ids recorded in timers_ are taken; any other timer is left to the window.
    case WM_TIMER: {
      for (const auto& t : timers_) {
        if (t.window_id == wparam) {
          TEventUI e;
          e.Type = UIEVENT_TIMER;
          e.pSender = t.control;
          e.wParam = t.id;
          e.dwTimestamp = GetTickCount();
          t.control->DoEvent(e);
          result = 0;
          return true;
        }
      }
      return false;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
      // These coordinates are already client-relative.
      HandleMouse(msg, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, wparam);
      result = 0;
      return true;
    case WM_MOUSEWHEEL: {
      POINT pt{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      // Wheel messages carry screen coordinates, which are converted to client ones here.
      if (hwnd_) ScreenToClient(hwnd_, &pt);
      HandleMouse(msg, pt, wparam);
      result = 0;
      return true;
    }
    case WM_KEYDOWN:
    case WM_CHAR: {
      // The Shift and Ctrl bits are trusted only when the marker bit says the message came from
      // the display.
      if (lparam & uilib::kKeyFromDisplay)
        SetModifierKeys((lparam & uilib::kKeyShiftDown) != 0, (lparam & uilib::kKeyCtrlDown) != 0);
      // Tab moves the focus, and Shift+Tab moves it backwards.
      if (msg == WM_KEYDOWN && wparam == VK_TAB) {
        MoveFocus(!IsShiftDown());
        result = 0;
        return true;
      }
      // The character that follows Tab is swallowed without being sent to any control.
      if (msg == WM_CHAR && wparam == VK_TAB) return true;
      if (!focus_) return false;
      TEventUI e;
      e.Type = msg == WM_KEYDOWN ? UIEVENT_KEYDOWN : UIEVENT_CHAR;
      e.pSender = focus_;
      e.chKey = static_cast<wchar_t>(wparam);
      e.wParam = wparam;
      e.lParam = lparam;
      e.dwTimestamp = GetTickCount();
      focus_->DoEvent(e);
      result = 0;
      return true;
    }
  }
  return false;
}

void CPaintManagerUI::SetInitSize(int cx, int cy) { init_size_ = SIZE{cx, cy}; }

// The first font added becomes the default, unless a later one is marked default. Adding 0 and
// then 1 as default leaves 1 as the default.
void CPaintManagerUI::AddFont(int id, const TFontInfo& font, bool is_default) {
  fonts_[id] = font;
  if (is_default || default_font_ < 0) default_font_ = id;
}

// A font id that is not known falls back to the default font, and then to a built-in static
// TFontInfo.
const TFontInfo& CPaintManagerUI::GetFontInfo(int id) const {
  static const TFontInfo builtin;
  auto it = fonts_.find(id);
  if (it != fonts_.end()) return it->second;
  it = fonts_.find(default_font_);
  return it != fonts_.end() ? it->second : builtin;
}

// Measures on a 1×1 scratch surface. The Painter sits in its own scope, so it is gone before the
// cairo context is destroyed.
bool CPaintManagerUI::GetTextExtent(int font, const std::wstring& text, SIZE* size) const {
  if (!size) return false;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(s);
  {
    Painter p(cr, const_cast<CPaintManagerUI*>(this));
    *size = p.MeasureText(text, font, DT_SINGLELINE, false, 0);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return true;
}

// Failed loads are cached too, as entries with a null surface, so a missing image is read only
// once.
void* CPaintManagerUI::GetImage(const std::wstring& name) {
  auto it = images_.find(name);
  if (it != images_.end()) return it->second->surface;
  std::string bytes;
  auto entry = std::make_shared<ImageEntry>();
  if (uilib::ReadSkinResource(name, &bytes, this)) entry->surface = uilib::DecodePng(bytes);
  images_[name] = entry;
  return entry->surface;
}

// Only flags a layout; the next UpdateLayout applies the new scale.
void CPaintManagerUI::SetDPI(int dpi) {
  dpi_.SetDPI(dpi);
  need_update_ = true;
}

// Paints into a new surface of at least 1×1 after refreshing the layout.
void* CPaintManagerUI::RenderToSurface() {
  UpdateLayout();
  RECT client{};
  if (hwnd_) GetClientRect(hwnd_, &client);
  int w = std::max(1, uilib::Width(client)), h = std::max(1, uilib::Height(client));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  {
    Painter painter(cr, this);
    // With round corners, the rounded background is filled first and then the window shape is
    // clipped, so controls cannot paint into the transparent corners.
    if (round_corner_.cx > 0 || round_corner_.cy > 0) {
      // Round windows: the corners stay transparent.
      RECT all{0, 0, w, h};
      painter.FillRoundRect(all, round_corner_.cx, round_corner_.cy, default_bk_);
      uilib::WindowShapePath(cr, w, h, round_corner_.cx, std::max<LONG>(1, round_corner_.cy));
      cairo_clip(cr);
    } else {
      painter.FillRect(RECT{0, 0, w, h}, default_bk_);
    }
    if (root_) root_->DoPaint(painter);
  }
  cairo_destroy(cr);
  // Flushed, so callers reading the surface's pixels directly see the finished image.
  cairo_surface_flush(surface);
  return surface;
}

// The surface is destroyed whether or not writing the file succeeded.
bool CPaintManagerUI::RenderToPng(const std::string& host_path) {
  auto* surface = static_cast<cairo_surface_t*>(RenderToSurface());
  bool ok = cairo_surface_write_to_png(surface, host_path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

// ---- statics -----------------------------------------------------------------------------

void CPaintManagerUI::SetInstance(HINSTANCE instance) {
  std::lock_guard<std::mutex> lock(G().mu);
  G().instance = instance;
}

HINSTANCE CPaintManagerUI::GetInstance() {
  std::lock_guard<std::mutex> lock(G().mu);
  return G().instance;
}

void CPaintManagerUI::SetSkinExt(const std::wstring& ext) {
  std::lock_guard<std::mutex> lock(G().mu);
  G().skin_ext = ext;
}

void CPaintManagerUI::SetSkinPath(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(G().mu);
  G().skin_path = path;
}

// Choosing a file drops any in-memory bytes; the cached flag is ignored.
void CPaintManagerUI::SetResourceZip(const std::wstring& zip_name, const std::string& password,
                                     bool) {
  std::lock_guard<std::mutex> lock(G().mu);
  G().zip_name = zip_name;
  G().zip_password = password;
  G().zip_data = nullptr;
  G().zip_size = 0;
}

// Installing bytes clears the file name. A null pointer clears the bytes but leaves any file name
// in place.
void CPaintManagerUI::SetResourceZip(const void* data, std::size_t size,
                                     const std::string& password) {
  std::lock_guard<std::mutex> lock(G().mu);
  G().zip_data = data;
  G().zip_size = data ? size : 0;
  G().zip_password = password;
  if (data) G().zip_name.clear();
}

std::wstring CPaintManagerUI::GetResourceZip() {
  std::lock_guard<std::mutex> lock(G().mu);
  return G().zip_name;
}

const void* CPaintManagerUI::GetResourceZipData(std::size_t* size) {
  std::lock_guard<std::mutex> lock(G().mu);
  if (size) *size = G().zip_size;
  return G().zip_data;
}

// The managers are collected under the lock and updated after it is released.
void CPaintManagerUI::SetAllDPI(int dpi) {
  std::vector<CPaintManagerUI*> managers;
  {
    std::lock_guard<std::mutex> lock(G().mu);
    G().all_dpi = dpi > 0 ? dpi : 96;
    for (auto& kv : G().managers) managers.push_back(kv.second);
  }
  for (auto* m : managers) m->SetDPI(dpi);
}

int CPaintManagerUI::GetAllDPI() {
  std::lock_guard<std::mutex> lock(G().mu);
  return G().all_dpi;
}

// The library's hook runs first. It always returns false here, so every message is translated and
// dispatched by Windows.
void CPaintManagerUI::MessageLoop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    if (!TranslateMessage(&msg)) {
      ::TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

bool CPaintManagerUI::TranslateMessage(const MSG*) { return false; }

namespace {
std::atomic<bool> g_shift{false}, g_ctrl{false};
}  // namespace

void CPaintManagerUI::SetModifierKeys(bool shift, bool ctrl) {
  g_shift = shift;
  g_ctrl = ctrl;
}
bool CPaintManagerUI::IsShiftDown() { return g_shift.load(); }

// Builds the tab order from ForEach, keeping focusable, enabled, shown controls. With three
// controls and focus on the last, forward wraps to the first, and backward from the first goes to
// the last. With no current focus, forward picks the first and backward the last.
bool CPaintManagerUI::MoveFocus(bool forward) {
  if (!root_) return false;
  std::vector<CControlUI*> order;
  root_->ForEach([&](CControlUI* c) {
    if (c->IsFocusable() && c->IsEnabled() && c->IsShown()) order.push_back(c);
  });
  if (order.empty()) return false;
  auto it = std::find(order.begin(), order.end(), focus_);
  std::size_t next = 0;
  if (it == order.end()) next = forward ? 0 : order.size() - 1;
  else if (forward) next = (static_cast<std::size_t>(it - order.begin()) + 1) % order.size();
  else next = (static_cast<std::size_t>(it - order.begin()) + order.size() - 1) % order.size();
  SetFocus(order[next]);
  return true;
}

// The pointer must come from a library-allocated MenuCmd.
void CPaintManagerUI::DeletePtr(void* ptr) { delete static_cast<MenuCmd*>(ptr); }

CPaintManagerUI* CPaintManagerUI::FromWindow(HWND hwnd) {
  std::lock_guard<std::mutex> lock(G().mu);
  auto it = G().managers.find(hwnd);
  return it == G().managers.end() ? nullptr : it->second;
}

namespace uilib {

// A null surface is ignored.
void FreeSurface(void* surface) {
  if (surface) cairo_surface_destroy(static_cast<cairo_surface_t*>(surface));
}

}  // namespace uilib

// A name-based own archive carries no bytes.
void CPaintManagerUI::SetOwnResourceZip(const std::wstring& zip_name, const std::string& password) {
  std::lock_guard<std::mutex> lock(G().mu);
  own_zip_ = OwnZip{true, zip_name, password, nullptr};
}

// Empty bytes are treated as none. set stays true, so CurrentArchive reports an empty name and no
// bytes for this manager instead of falling back to the process-wide archive.
void CPaintManagerUI::SetOwnResourceZip(std::shared_ptr<const std::string> bytes, const std::string& password) {
  std::lock_guard<std::mutex> lock(G().mu);
  if (bytes && bytes->empty()) bytes.reset();
  own_zip_ = OwnZip{true, L"", password, std::move(bytes)};
}

void CPaintManagerUI::ClearOwnResourceZip() {
  std::lock_guard<std::mutex> lock(G().mu);
  own_zip_ = OwnZip{};
}

// A friend accessor, which lets CurrentArchive read the private own_zip_ without making it public.
struct CPaintManagerArchiveAccess {
  static const CPaintManagerUI::OwnZip& Of(const CPaintManagerUI* manager) { return manager->own_zip_; }
};

// Internal accessor for resources.cpp: the archive `manager` reads (its own when set, else the
// process-wide one; the process-wide one for a null manager).
namespace uilib::internal {
// The skin path always comes from the process-wide settings. Everything is copied out under mu, so
// callers get a consistent set even if settings change afterwards.
void CurrentArchive(const CPaintManagerUI* manager, std::wstring* zip_name, std::string* password,
                    const void** data, std::size_t* size, std::wstring* skin_path) {
  std::lock_guard<std::mutex> lock(G().mu);
  *skin_path = G().skin_path;
  if (manager && CPaintManagerArchiveAccess::Of(manager).set) {
    const auto& own = CPaintManagerArchiveAccess::Of(manager);
    *zip_name = own.name;
    *password = own.password;
    *data = own.bytes ? own.bytes->data() : nullptr;
    *size = own.bytes ? own.bytes->size() : 0;
    return;
  }
  *zip_name = G().zip_name;
  *password = G().zip_password;
  *data = G().zip_data;
  *size = G().zip_size;
}
}  // namespace uilib::internal
