// The display's input as window messages, the way Windows delivers it: mouse messages in
// client coordinates, WM_KEYDOWN with the character to follow from TranslateMessage, the wheel
// in screen coordinates, WM_DROPFILES for dropped files. What Windows' own frame would do is
// done here from the skin's attributes: the caption moves the window and maximises on a double
// click (when the skin has a "maxbtn"), the edges resize it (when the skin gives a minimum
// size, "mininfo"), the cursor becomes a hand over buttons and links, a text cursor over edits.
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <map>

#include "platform/files/path_map.h"
#include "platform/shell/shell.h"
#include "platform/text/text.h"
#include "uilib/live/live_internal.h"
#include "uilib/live/live_window.h"
#include "uilib/paint_manager.h"
#include "uilib/window_impl.h"

namespace uilib::live {
namespace {

// Key messages the display posts carry kKeyFromDisplay and their modifiers (paint_manager.h).
// Their character is posted right behind them, rather than by TranslateMessage: a key message
// waiting behind it (typing is fast) must not come before its character, and Windows, which
// hands translated characters out first, never lets it.
constexpr LPARAM kDisplayKey = kKeyFromDisplay;

// A press on the caption becomes a move only once the pointer travels (so a double click on
// the caption stays a double click).
struct PendingMove {
  HWND hwnd = nullptr;
  int x_root = 0, y_root = 0;
};

struct InputState {
  PendingMove pending_move;
  std::map<HWND, std::string> cursor;   // the cursor name last set per window
  std::map<HWND, std::wstring> tooltip; // the tooltip last set per window
  // The control last pressed per window: as on Windows, a press puts its tooltip away until the
  // pointer has left that control.
  std::map<HWND, CControlUI*> pressed_tip;
};

InputState& In() {
  static auto* state = new InputState;  // GTK thread only
  return *state;
}

HWND HwndOf(gpointer data) { return reinterpret_cast<HWND>(data); }

POINT ClientPoint(double x, double y) {
  return POINT{static_cast<LONG>(x), static_cast<LONG>(y)};
}

bool IsClickable(CControlUI* control) {
  return control && (control->GetInterface(L"Button") || control->GetInterface(L"Edit") ||
                     control->GetInterface(L"ListItem") || control->GetInterface(L"Slider"));
}

bool InCaption(CPaintManagerUI* manager, HWND hwnd, POINT pt) {
  RECT caption = manager->GetCaptionRect();
  RECT client{};
  GetClientRect(hwnd, &client);
  if (caption.bottom <= 0) return false;
  if (pt.x < caption.left || pt.x >= client.right - caption.right || pt.y < caption.top ||
      pt.y >= caption.bottom)
    return false;
  return !IsClickable(manager->FindControl(pt));
}

// The edge under the point of a window the skin lets size, or -1.
int ResizeEdge(CPaintManagerUI* manager, HWND hwnd, POINT pt) {
  SIZE min = manager->GetMinInfo();
  if (min.cx <= 0 && min.cy <= 0) return -1;
  RECT client{};
  GetClientRect(hwnd, &client);
  int edge = manager->GetDPIObj()->Scale(4);
  bool left = pt.x < edge, right = pt.x >= client.right - edge;
  bool top = pt.y < edge, bottom = pt.y >= client.bottom - edge;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  return -1;
}

bool IsMaximized(HWND hwnd) {
  RECT rc{}, area{};
  GetWindowRect(hwnd, &rc);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  return rc.left == area.left && rc.top == area.top && rc.right == area.right &&
         rc.bottom == area.bottom;
}

void SetTooltip(GtkWidget* widget, HWND hwnd, const std::wstring& tip) {
  auto& shown = In().tooltip[hwnd];
  if (shown == tip) return;
  shown = tip;
  gtk_widget_set_tooltip_text(widget, tip.empty() ? nullptr : text::WideToUtf8(tip).c_str());
  // A tooltip on screen goes at once, not at the next pointer move.
  if (tip.empty()) gtk_widget_trigger_tooltip_query(widget);
}

void HideTooltipOnPress(GtkWidget* widget, HWND hwnd, POINT pt) {
  CPaintManagerUI* manager = CPaintManagerUI::FromWindow(hwnd);
  In().pressed_tip[hwnd] = manager ? manager->FindControl(pt) : nullptr;
  SetTooltip(widget, hwnd, L"");
}

// A popup menu holds the pointer: the windows under it show no tooltips meanwhile.
bool PopupHoldsPointer(GtkWidget* widget) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  return pointer && gdk_display_device_is_grabbed(display, pointer) &&
         gtk_window_get_window_type(GTK_WINDOW(gtk_widget_get_toplevel(widget))) != GTK_WINDOW_POPUP;
}

// The Windows click focus: a click into a window makes it the focus window (an open menu
// hears WM_KILLFOCUS and closes).
void FocusOnClick(HWND hwnd) {
  if (GetFocus() != hwnd) SetFocus(hwnd);
}

gboolean OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  HWND hwnd = HwndOf(data);
  if (!IsWindow(hwnd)) return TRUE;
  POINT pt = ClientPoint(event->x, event->y);
  RECT client{};
  GetClientRect(hwnd, &client);
  bool outside = pt.x < 0 || pt.y < 0 || pt.x >= client.right || pt.y >= client.bottom;
  if (outside) {
    // A popup holding the pointer sees clicks elsewhere: the focus goes back to its owner.
    HWND owner = GetWindow(hwnd, GW_OWNER);
    SetFocus(owner && IsWindow(owner) ? owner : nullptr);
    return TRUE;
  }
  if (!IsWindowEnabled(hwnd)) return TRUE;  // a modal dialog holds its owner
  HideTooltipOnPress(widget, hwnd, pt);
  FocusOnClick(hwnd);
  if (!IsWindow(hwnd)) return TRUE;
  gtk_widget_grab_focus(widget);
  CPaintManagerUI* manager = CPaintManagerUI::FromWindow(hwnd);
  LPARAM at = MAKELPARAM(pt.x, pt.y);
  if (event->button == 1) {
    if (event->type == GDK_2BUTTON_PRESS) {
      if (manager && InCaption(manager, hwnd, pt)) {
        if (manager->FindControl(L"maxbtn") || manager->FindControl(L"restorebtn"))
          PostMessageW(hwnd, WM_SYSCOMMAND, IsMaximized(hwnd) ? SC_RESTORE : SC_MAXIMIZE, 0);
        return TRUE;
      }
      PostMessageW(hwnd, WM_LBUTTONDBLCLK, 0x0001, at);
      return TRUE;
    }
    if (event->type != GDK_BUTTON_PRESS) return TRUE;
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    if (manager) {
      int edge = ResizeEdge(manager, hwnd, pt);
      if (edge >= 0 && !IsMaximized(hwnd)) {
        SetUserMoving(hwnd, true);
        gtk_window_begin_resize_drag(GTK_WINDOW(top), static_cast<GdkWindowEdge>(edge),
                                     static_cast<int>(event->button),
                                     static_cast<int>(event->x_root),
                                     static_cast<int>(event->y_root), event->time);
        return TRUE;
      }
      if (InCaption(manager, hwnd, pt)) {
        In().pending_move = PendingMove{hwnd, static_cast<int>(event->x_root),
                                        static_cast<int>(event->y_root)};
        return TRUE;
      }
    }
    PostMessageW(hwnd, WM_LBUTTONDOWN, 0x0001, at);
  } else if (event->button == 3 && event->type == GDK_BUTTON_PRESS) {
    PostMessageW(hwnd, WM_RBUTTONDOWN, 0x0002, at);
  }
  return TRUE;
}

gboolean OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
  HWND hwnd = HwndOf(data);
  SetUserMoving(hwnd, false);
  if (In().pending_move.hwnd == hwnd) {
    In().pending_move = PendingMove{};
    return TRUE;  // the caption took the press
  }
  if (!IsWindow(hwnd) || !IsWindowEnabled(hwnd)) return TRUE;
  LPARAM at = MAKELPARAM(static_cast<int>(event->x), static_cast<int>(event->y));
  if (event->button == 1) PostMessageW(hwnd, WM_LBUTTONUP, 0, at);
  else if (event->button == 3) PostMessageW(hwnd, WM_RBUTTONUP, 0, at);
  return TRUE;
}

// The cursor and the tooltip follow the control under the pointer.
void UpdatePointerLook(GtkWidget* widget, HWND hwnd, POINT pt) {
  CPaintManagerUI* manager = CPaintManagerUI::FromWindow(hwnd);
  CControlUI* control = manager ? manager->FindControl(pt) : nullptr;
  std::string cursor;
  if (CWaitCursor::Depth() > 0) cursor = "wait";
  else if (control && control->GetInterface(L"Edit")) cursor = "text";
  else if (control && control->IsEnabled() &&
           (control->GetInterface(L"Button") ||
            (control->GetInterface(L"Label") && control->GetText().find(L"<a") != std::wstring::npos)))
    cursor = "pointer";
  auto& in = In();
  if (in.cursor[hwnd] != cursor) {
    in.cursor[hwnd] = cursor;
    GdkWindow* gdk = gtk_widget_get_window(widget);
    GdkCursor* c = cursor.empty()
                       ? nullptr
                       : gdk_cursor_new_from_name(gdk_window_get_display(gdk), cursor.c_str());
    gdk_window_set_cursor(gdk, c);
    if (c) g_object_unref(c);
  }
  auto pressed = in.pressed_tip.find(hwnd);
  if (pressed != in.pressed_tip.end() && pressed->second != control) in.pressed_tip.erase(pressed);
  bool quiet = in.pressed_tip.count(hwnd) || !IsWindowEnabled(hwnd) || PopupHoldsPointer(widget);
  SetTooltip(widget, hwnd, control && !quiet ? control->GetToolTip() : L"");
}

gboolean OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  HWND hwnd = HwndOf(data);
  if (!IsWindow(hwnd)) return TRUE;
  POINT pt = ClientPoint(event->x, event->y);
  PendingMove& move = In().pending_move;
  if (move.hwnd == hwnd && (event->state & GDK_BUTTON1_MASK)) {
    if (gtk_drag_check_threshold(widget, move.x_root, move.y_root, static_cast<int>(event->x_root),
                                 static_cast<int>(event->y_root)) &&
        !IsMaximized(hwnd)) {
      SetUserMoving(hwnd, true);
      gtk_window_begin_move_drag(GTK_WINDOW(gtk_widget_get_toplevel(widget)), 1, move.x_root,
                                 move.y_root, event->time);
      move = PendingMove{};
    }
    return TRUE;
  }
  UpdatePointerLook(widget, hwnd, pt);
  if (!IsWindowEnabled(hwnd)) return TRUE;
  WPARAM buttons = (event->state & GDK_BUTTON1_MASK) ? 0x0001 : 0;
  PostMessageW(hwnd, WM_MOUSEMOVE, buttons, MAKELPARAM(pt.x, pt.y));
  return TRUE;
}

gboolean OnLeave(GtkWidget*, GdkEventCrossing* event, gpointer data) {
  HWND hwnd = HwndOf(data);
  if (!IsWindow(hwnd) || event->mode != GDK_CROSSING_NORMAL) return FALSE;
  // Hover ends: a move to a point no control covers.
  PostMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(-1, -1));
  return FALSE;
}

gboolean OnScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  HWND hwnd = HwndOf(data);
  if (!IsWindow(hwnd) || !IsWindowEnabled(hwnd)) return TRUE;
  int delta = 0;
  if (event->direction == GDK_SCROLL_UP) delta = 120;
  else if (event->direction == GDK_SCROLL_DOWN) delta = -120;
  else if (event->direction == GDK_SCROLL_SMOOTH) delta = static_cast<int>(-event->delta_y * 120);
  if (delta == 0) return TRUE;
  WPARAM wparam = static_cast<WPARAM>(static_cast<DWORD>(static_cast<WORD>(delta)) << 16);
  PostMessageW(hwnd, WM_MOUSEWHEEL, wparam,
               MAKELPARAM(static_cast<int>(event->x_root), static_cast<int>(event->y_root)));
  return TRUE;
}

WPARAM VirtualKey(guint keyval) {
  switch (keyval) {
    case GDK_KEY_BackSpace: return VK_BACK;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab: return VK_TAB;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return VK_RETURN;
    case GDK_KEY_Escape: return VK_ESCAPE;
    case GDK_KEY_space: return VK_SPACE;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home: return VK_HOME;
    case GDK_KEY_End:
    case GDK_KEY_KP_End: return VK_END;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left: return VK_LEFT;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right: return VK_RIGHT;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up: return VK_UP;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down: return VK_DOWN;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete: return VK_DELETE;
    case GDK_KEY_F1: return VK_F1;
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R: return VK_SHIFT;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R: return VK_CONTROL;
  }
  guint upper = gdk_keyval_to_upper(keyval);
  if ((upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9')) return upper;
  return 0;
}

gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  HWND hwnd = HwndOf(data);
  if (!IsWindow(hwnd) || !IsWindowEnabled(hwnd)) return TRUE;
  bool ctrl = (event->state & GDK_CONTROL_MASK) != 0;
  bool shift = (event->state & GDK_SHIFT_MASK) != 0;
  WPARAM vk = VirtualKey(event->keyval);
  wchar_t ch = 0;
  if (ctrl) {
    // Windows' control characters: Ctrl+A is 1 ... Ctrl+Z is 26 (select all, copy, paste, cut).
    guint upper = gdk_keyval_to_upper(event->keyval);
    if (upper >= 'A' && upper <= 'Z') ch = static_cast<wchar_t>(upper - 'A' + 1);
  } else if (vk == VK_RETURN) {
    ch = L'\r';
  } else if (vk == VK_BACK || vk == VK_TAB || vk == VK_ESCAPE) {
    ch = static_cast<wchar_t>(vk);
  } else {
    gunichar u = gdk_keyval_to_unicode(event->keyval);
    if (u >= 0x20 && u != 0x7F) ch = static_cast<wchar_t>(u);
  }
  if (!vk && !ch) return TRUE;
  LPARAM data_bits = 1 | kDisplayKey | (shift ? kKeyShiftDown : 0) | (ctrl ? kKeyCtrlDown : 0);
  PostMessageW(hwnd, WM_KEYDOWN, vk ? vk : 0xE5 /* VK_PROCESSKEY */, data_bits);
  if (ch) PostMessageW(hwnd, WM_CHAR, ch, data_bits);
  return TRUE;
}

gboolean OnKeyRelease(GtkWidget*, GdkEventKey* event, gpointer data) {
  HWND hwnd = HwndOf(data);
  WPARAM vk = VirtualKey(event->keyval);
  if (vk && IsWindow(hwnd) && IsWindowEnabled(hwnd))
    PostMessageW(hwnd, WM_KEYUP, vk, 1 | (LPARAM{3} << 30));
  return TRUE;
}

// Popup menus hold the pointer and the keyboard while shown, so a click anywhere else closes
// them and Escape reaches them.
gboolean OnPopupMapped(GtkWidget* widget, GdkEvent*, gpointer) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
  gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_ALL, TRUE, nullptr, nullptr, nullptr, nullptr);
  return FALSE;
}

void RefuseDrop(GtkWidget* area, const std::string& file) {
  GtkWidget* top = gtk_widget_get_toplevel(area);
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(top), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK,
      "\"%s\" is not on one of this computer's drives, so it cannot be used here.",
      file.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "File not on this computer");
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  FocusWhenMapped(dialog);
  gtk_widget_show(dialog);
}

void OnDragDataReceived(GtkWidget* area, GdkDragContext* context, gint, gint,
                        GtkSelectionData* selection, guint, guint time, gpointer data) {
  HWND hwnd = HwndOf(data);
  std::vector<std::wstring> files;
  std::string refused;
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (gchar** uri = uris; uri && *uri; ++uri) {
    gchar* host = g_filename_from_uri(*uri, nullptr, nullptr);
    std::wstring windows_path = host ? platform::UnmapPath(host) : L"";
    if (!windows_path.empty()) files.push_back(windows_path);
    else if (refused.empty()) refused = host ? host : *uri;
    g_free(host);
  }
  g_strfreev(uris);
  bool delivered = false;
  if (!files.empty() && IsWindow(hwnd)) {
    HDROP drop = platform::MakeDrop(files);
    delivered = PostMessageW(hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0) != FALSE;
    if (!delivered) DragFinish(drop);
  }
  if (!refused.empty()) RefuseDrop(area, refused);
  gtk_drag_finish(context, delivered, FALSE, time);
}

}  // namespace

void ConnectInput(GtkWidget* window, GtkWidget* area, HWND hwnd) {
  gpointer data = hwnd;
  g_signal_connect(area, "button-press-event", G_CALLBACK(OnButtonPress), data);
  g_signal_connect(area, "button-release-event", G_CALLBACK(OnButtonRelease), data);
  g_signal_connect(area, "motion-notify-event", G_CALLBACK(OnMotion), data);
  g_signal_connect(area, "leave-notify-event", G_CALLBACK(OnLeave), data);
  g_signal_connect(area, "scroll-event", G_CALLBACK(OnScroll), data);
  g_signal_connect(window, "key-press-event", G_CALLBACK(OnKeyPress), data);
  g_signal_connect(window, "key-release-event", G_CALLBACK(OnKeyRelease), data);
  DWORD ex = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  if (gtk_window_get_window_type(GTK_WINDOW(window)) != GTK_WINDOW_POPUP && !(ex & WS_EX_NOACTIVATE))
    FocusWhenMapped(window);
  if (gtk_window_get_window_type(GTK_WINDOW(window)) == GTK_WINDOW_POPUP) {
    // Clicks outside every window of this program come to the popup's own window.
    gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK);
    g_signal_connect(window, "button-press-event", G_CALLBACK(OnButtonPress), data);
    g_signal_connect(window, "map-event", G_CALLBACK(OnPopupMapped), data);
  }
}

void ForgetInput(HWND hwnd) {
  if (In().pending_move.hwnd == hwnd) In().pending_move = PendingMove{};
  In().cursor.erase(hwnd);
  In().tooltip.erase(hwnd);
  In().pressed_tip.erase(hwnd);
}

void FocusWhenMapped(GtkWidget* window) {
  // The keyboard focus can only go to a window the server shows; without a window manager
  // nobody else gives it, so it is asked for once the window is mapped.
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     gtk_window_present(GTK_WINDOW(w));
                     return FALSE;
                   }),
                   nullptr);
}

void WindowMapped(GtkWidget* window, GtkWidget* area, HWND hwnd) {
  DWORD ex = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  if (gtk_window_get_window_type(GTK_WINDOW(window)) == GTK_WINDOW_POPUP) return;
  if (ex & WS_EX_NOACTIVATE) return;
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(area);
}

void AcceptDrops(GtkWidget* area, HWND hwnd) {
  static GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_dest_set(area, GTK_DEST_DEFAULT_ALL, &uri_list, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-received", G_CALLBACK(OnDragDataReceived), hwnd);
}

int TranslateDisplayKey(const MSG& msg) {
  // The display's keys come with their characters already (see kDisplayKey).
  return (msg.lParam & kDisplayKey) ? 0 : -1;
}

}  // namespace uilib::live
