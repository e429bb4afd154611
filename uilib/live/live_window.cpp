// The live face: GTK windows that mirror the UI thread's top-level windows (see live_window.h).
//
// The window system stays the source of truth. The display is brought up to date with it
// whenever the UI thread waits for messages (position, size, visibility, minimised state, shape,
// title, and a repaint when the controls changed), and what the user does on the display comes
// back as posted messages, the way Windows delivers input: mouse and key messages to the
// window, WM_SYSCOMMAND for the window manager's minimise, restore and close, WM_DROPFILES for
// dropped files. Moves and resizes made by the user (caption drag, edge drag, the window
// manager) are told to the window system with SetWindowPos, as Windows' own move loop does.
#include "uilib/live/live_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "platform/files/path_map.h"
#include "platform/kernel/debug_output.h"
#include "platform/shell/shell.h"
#include "platform/text/text.h"
#include "platform/windows/window_backend.h"
#include "uilib/live/live_internal.h"
#include "uilib/paint_manager.h"
#include "uilib/render.h"
#include "uilib/window_impl.h"

namespace uilib::live {
namespace {

struct LiveWindow {
  HWND hwnd = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* overlay = nullptr;
  GtkWidget* area = nullptr;
  RECT rect{};            // the position and size last given to the display
  bool mapped = false;    // shown on the display
  bool iconic = false;    // minimised on the display
  bool drop_target = false;
  std::uint64_t painted = ~0ull;    // the paint generation last drawn
  std::uint64_t presented = ~0ull;  // ... and since handed to the X server
  guint present_idle = 0;
  SIZE shaped{};          // the size the shape was made for
  // Until then the display's configure events may still report a move or resize this side
  // asked for in steps (old place, new size): only the user's or the window manager's moves
  // after it are news to the window system.
  std::chrono::steady_clock::time_point settling{};
  bool user_moving = false;  // a caption or edge drag runs (its moves always count)
  std::wstring title;
  std::set<GtkWidget*> children;
};

struct State {
  // Written once by StartLiveFace; read by any thread (the window system's hooks).
  std::atomic<bool> live{false};
  std::atomic<DWORD> thread{0};
  bool has_wm = false;
  int depth = 0;
  std::map<HWND, std::unique_ptr<LiveWindow>> windows;
};

State& S() {
  static auto* state = new State;  // GTK thread only; lives as long as the process
  return *state;
}

LiveWindow* Lookup(HWND hwnd) {
  auto& s = S();
  auto it = s.windows.find(hwnd);
  return it == s.windows.end() ? nullptr : it->second.get();
}

bool OnOwnThread() { return S().live && platform::CurrentThreadId() == S().thread; }

// ---- painting --------------------------------------------------------------------------

gboolean OnPresented(gpointer data) {
  auto* lw = static_cast<LiveWindow*>(data);
  lw->present_idle = 0;
  // A round trip: the server has drawn the frame before anyone else asks it for the pixels.
  gdk_display_sync(gdk_display_get_default());
  lw->presented = lw->painted;
  return G_SOURCE_REMOVE;
}

gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* lw = static_cast<LiveWindow*>(data);
  CPaintManagerUI* manager = CPaintManagerUI::FromWindow(lw->hwnd);
  if (!manager) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    return TRUE;
  }
  auto* surface = static_cast<cairo_surface_t*>(manager->RenderToSurface());
  lw->painted = manager->PaintGeneration();
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_paint(cr);
  cairo_surface_destroy(surface);
  // The frame reaches the server once this paint cycle ends.
  if (!lw->present_idle) lw->present_idle = g_idle_add(&OnPresented, lw);
  return TRUE;
}

// Round windows get their corners cut off as the window's shape (the painter leaves them
// transparent, which a display without a compositor cannot show).
void ApplyShape(LiveWindow& lw, int w, int h) {
  CPaintManagerUI* manager = CPaintManagerUI::FromWindow(lw.hwnd);
  SIZE corner = manager ? manager->GetRoundCorner() : SIZE{};
  if (corner.cx <= 0 && corner.cy <= 0) return;
  if (lw.shaped.cx == w && lw.shaped.cy == h) return;
  lw.shaped = SIZE{w, h};
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, w, h);
  cairo_t* cr = cairo_create(mask);
  WindowShapePath(cr, w, h, corner.cx, std::max<LONG>(1, corner.cy));
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
  gtk_widget_shape_combine_region(lw.window, region);
  cairo_region_destroy(region);
  cairo_surface_destroy(mask);
}

// ---- window-manager events ---------------------------------------------------------------

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* lw = static_cast<LiveWindow*>(data);
  PostMessageW(lw->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  return TRUE;  // the window goes when the program destroys it
}

gboolean OnConfigure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* lw = static_cast<LiveWindow*>(data);
  if (!lw->user_moving && std::chrono::steady_clock::now() < lw->settling) return FALSE;
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  RECT now{x, y, x + event->width, y + event->height};
  if (now.left == lw->rect.left && now.top == lw->rect.top && now.right == lw->rect.right &&
      now.bottom == lw->rect.bottom)
    return FALSE;
  RECT before{};
  GetWindowRect(lw->hwnd, &before);
  lw->rect = now;
  if (now.left != before.left || now.top != before.top ||
      now.right - now.left != before.right - before.left ||
      now.bottom - now.top != before.bottom - before.top)
    SetWindowPos(lw->hwnd, nullptr, now.left, now.top, now.right - now.left,
                 now.bottom - now.top, SWP_NOZORDER | SWP_NOACTIVATE);
  return FALSE;
}

gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* lw = static_cast<LiveWindow*>(data);
  if (!(event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
  bool iconic = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (iconic == lw->iconic) return FALSE;
  lw->iconic = iconic;
  // The window manager minimised or restored it (the task bar): the program hears it as the
  // system command Windows sends.
  PostMessageW(lw->hwnd, WM_SYSCOMMAND, iconic ? SC_MINIMIZE : SC_RESTORE, 0);
  return FALSE;
}

// ---- creation and the state sync -----------------------------------------------------------

LiveWindow* Create(HWND hwnd) {
  auto lw = std::make_unique<LiveWindow>();
  lw->hwnd = hwnd;
  DWORD ex = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  bool popup = (ex & WS_EX_TOOLWINDOW) != 0;
  lw->window = gtk_window_new(popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(lw->window);
  GtkWindow* win = GTK_WINDOW(lw->window);
  gtk_window_set_decorated(win, FALSE);
  gtk_widget_set_app_paintable(lw->window, TRUE);
  if (ex & WS_EX_TOPMOST) gtk_window_set_keep_above(win, TRUE);
  if (popup) {
    gtk_window_set_skip_taskbar_hint(win, TRUE);
    gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_POPUP_MENU);
  }
  lw->overlay = gtk_overlay_new();
  lw->area = gtk_drawing_area_new();
  gtk_widget_set_can_focus(lw->area, TRUE);
  gtk_widget_add_events(lw->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                      GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK |
                                      GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK |
                                      GDK_LEAVE_NOTIFY_MASK | GDK_ENTER_NOTIFY_MASK);
  gtk_container_add(GTK_CONTAINER(lw->overlay), lw->area);
  gtk_container_add(GTK_CONTAINER(lw->window), lw->overlay);
  gtk_widget_show(lw->area);
  gtk_widget_show(lw->overlay);
  LiveWindow* raw = lw.get();
  g_signal_connect(lw->area, "draw", G_CALLBACK(OnDraw), raw);
  g_signal_connect(lw->window, "delete-event", G_CALLBACK(OnDelete), raw);
  g_signal_connect(lw->window, "configure-event", G_CALLBACK(OnConfigure), raw);
  g_signal_connect(lw->window, "window-state-event", G_CALLBACK(OnWindowState), raw);
  ConnectInput(lw->window, lw->area, hwnd);
  S().windows[hwnd] = std::move(lw);
  return raw;
}

void Destroy(HWND hwnd) {
  auto& s = S();
  auto it = s.windows.find(hwnd);
  if (it == s.windows.end()) return;
  std::unique_ptr<LiveWindow> lw = std::move(it->second);
  s.windows.erase(it);
  ForgetInput(hwnd);
  if (lw->present_idle) g_source_remove(lw->present_idle);
  g_signal_handlers_disconnect_by_data(lw->area, lw.get());
  g_signal_handlers_disconnect_by_data(lw->window, lw.get());
  gtk_widget_destroy(lw->window);
  g_object_unref(lw->window);
  // Gone from the screen now: a click that comes next must not land on it.
  gdk_display_flush(gdk_display_get_default());
}

std::wstring TitleOf(HWND hwnd) { return GetWindowTextString(hwnd); }

void SyncWindow(LiveWindow& lw) {
  HWND hwnd = lw.hwnd;
  GtkWindow* win = GTK_WINDOW(lw.window);
  RECT r{};
  GetWindowRect(hwnd, &r);
  int w = std::max<int>(1, r.right - r.left), h = std::max<int>(1, r.bottom - r.top);
  if (r.left != lw.rect.left || r.top != lw.rect.top || r.right != lw.rect.right ||
      r.bottom != lw.rect.bottom) {
    lw.rect = r;
    lw.settling = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    gtk_widget_set_size_request(lw.area, w, h);
    gtk_window_resize(win, w, h);
    gtk_window_move(win, r.left, r.top);
    ApplyShape(lw, w, h);
    gtk_widget_queue_draw(lw.area);
  }
  DWORD ex = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  if ((ex & WS_EX_ACCEPTFILES) && !lw.drop_target) {
    lw.drop_target = true;
    AcceptDrops(lw.area, hwnd);
  }
  std::wstring title = TitleOf(hwnd);
  if (title != lw.title) {
    lw.title = title;
    gtk_window_set_title(win, text::WideToUtf8(title).c_str());
  }
  bool visible = IsWindowVisible(hwnd) != FALSE;
  bool iconic = IsIconic(hwnd) != FALSE;
  if (visible && !lw.mapped) {
    HWND owner = GetWindow(hwnd, GW_OWNER);
    if (LiveWindow* o = owner ? Lookup(owner) : nullptr)
      gtk_window_set_transient_for(win, GTK_WINDOW(o->window));
    gtk_window_move(win, r.left, r.top);
    if (!iconic || S().has_wm) gtk_widget_show(lw.window);
    gtk_window_move(win, r.left, r.top);
    lw.mapped = true;
    lw.iconic = false;
    lw.painted = lw.presented = ~0ull;  // shown again: the next frame is a new one
    ApplyShape(lw, w, h);
    WindowMapped(lw.window, lw.area, hwnd);
  }
  if (!visible && lw.mapped) {
    gtk_widget_hide(lw.window);
    lw.mapped = false;
    lw.iconic = false;
  }
  if (visible && iconic != lw.iconic) {
    lw.iconic = iconic;
    lw.painted = lw.presented = ~0ull;
    // Without a window manager nothing would take a minimised window away: it is unmapped
    // instead, and mapped again on restore.
    if (S().has_wm) {
      if (iconic) gtk_window_iconify(win);
      else gtk_window_deiconify(win);
    } else if (iconic) {
      gtk_widget_hide(lw.window);
    } else {
      gtk_widget_show(lw.window);
      gtk_window_move(win, r.left, r.top);
    }
    if (!iconic) gtk_widget_queue_draw(lw.area);
  }
  CPaintManagerUI* manager = CPaintManagerUI::FromWindow(hwnd);
  if (manager && manager->PaintGeneration() != lw.painted) gtk_widget_queue_draw(lw.area);
}

void Sync() {
  auto& s = S();
  std::set<HWND> alive;
  for (HWND hwnd : ThreadWindows(s.thread)) {
    if (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD) continue;
    alive.insert(hwnd);
    LiveWindow* lw = Lookup(hwnd);
    if (!lw) {
      if (!IsWindowVisible(hwnd)) continue;  // made on the display when first shown
      lw = Create(hwnd);
    }
    SyncWindow(*lw);
  }
  std::vector<HWND> gone;
  for (auto& [hwnd, lw] : s.windows)
    if (!alive.count(hwnd)) gone.push_back(hwnd);
  for (HWND hwnd : gone) Destroy(hwnd);
  gdk_display_flush(gdk_display_get_default());
}

void ServeDisplay() {
  for (int i = 0; i < 1000 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
}

gboolean WakeUp(gpointer) { return G_SOURCE_REMOVE; }

class Backend : public platform::WindowBackend {
 public:
  bool ServesCurrentThread() override { return OnOwnThread(); }

  void WaitForEvents(DWORD ms) override {
    auto& s = S();
    if (s.depth > 0) {
      // A window procedure run from a display event waits again: the display is already
      // being served further up, so only the time passes here.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<DWORD>(ms, 2)));
      return;
    }
    ++s.depth;
    Sync();
    ServeDisplay();
    Sync();
    ServeDisplay();
    if (ms > 0) {
      GSource* timeout = g_timeout_source_new(ms);
      g_source_set_callback(timeout, &WakeUp, nullptr, nullptr);
      g_source_attach(timeout, nullptr);
      g_main_context_iteration(nullptr, TRUE);
      g_source_destroy(timeout);
      g_source_unref(timeout);
      ServeDisplay();
    }
    --s.depth;
  }

  void WindowDestroyed(HWND hwnd) override {
    if (OnOwnThread()) Destroy(hwnd);
  }

  int TranslateKey(const MSG& msg) override { return TranslateDisplayKey(msg); }

  // Any thread may ask: the size is read on the display's thread (at start and whenever the
  // monitors change) and kept here.
  bool ScreenSize(SIZE* size) override {
    LONG cx = screen_cx.load(), cy = screen_cy.load();
    if (cx <= 0 || cy <= 0) return false;
    *size = SIZE{cx, cy};
    return true;
  }

  void ReadScreenSize() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    screen_cx = geometry.width;
    screen_cy = geometry.height;
  }

  std::atomic<LONG> screen_cx{0}, screen_cy{0};

  bool OpenUrl(const std::wstring& address) override {
    if (!S().live) return false;
    // The address is one argument of xdg-open, never shell text.
    std::string url = text::WideToUtf8(address);
    const gchar* argv[] = {"xdg-open", url.c_str(), nullptr};
    return g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                         nullptr, nullptr, nullptr, nullptr) != FALSE;
  }
};

// The monitor's DPI: the X resource Xft.dpi (what desktops set), times the monitor's scale.
int MonitorDpi() {
  GdkScreen* screen = gdk_screen_get_default();
  double dpi = screen ? gdk_screen_get_resolution(screen) : -1;
  if (dpi <= 0) dpi = 96;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  return static_cast<int>(std::lround(dpi)) * std::max(1, scale);
}

}  // namespace

bool StartLiveFace() {
  auto& s = S();
  if (s.live) return true;
  const char* headless = std::getenv("RAVENDEL_HEADLESS");
  if (headless && std::string(headless) == "1") return false;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  // The painter draws device pixels; GTK must not scale them again.
  setenv("GDK_SCALE", "1", 1);
  setenv("GDK_DPI_SCALE", "1", 1);
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    ::OutputDebugStringW(L"live face: the display cannot be opened; headless face\n");
    return false;
  }
  s.thread = platform::CurrentThreadId();
  s.live = true;
  GdkScreen* screen = gdk_screen_get_default();
  s.has_wm = screen && GDK_IS_X11_SCREEN(screen) &&
             gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string(
                                                             "_NET_WM_STATE_HIDDEN"));
  CPaintManagerUI::SetAllDPI(MonitorDpi());
  static Backend backend;
  backend.ReadScreenSize();
  g_signal_connect(gdk_screen_get_default(), "monitors-changed",
                   G_CALLBACK(+[](GdkScreen*, gpointer data) {
                     static_cast<Backend*>(data)->ReadScreenSize();
                   }),
                   &backend);
  platform::SetWindowBackend(&backend);
  InstallFileChooser();
  return true;
}

bool IsLive() { return S().live; }

GtkWidget* ContainerOf(HWND top_level) {
  if (!OnOwnThread() || !IsWindow(top_level)) return nullptr;
  if (GetWindowLongPtrW(top_level, GWL_STYLE) & WS_CHILD) return nullptr;
  DWORD tid = GetWindowThreadProcessId(top_level, nullptr);
  if (tid != S().thread) return nullptr;
  LiveWindow* lw = Lookup(top_level);
  if (!lw) lw = Create(top_level);
  return lw->overlay;
}

bool PlaceChildWidget(HWND top_level, GtkWidget* child, const RECT& client_rect) {
  GtkWidget* overlay = ContainerOf(top_level);
  if (!overlay || !child) return false;
  int w = client_rect.right - client_rect.left, h = client_rect.bottom - client_rect.top;
  if (w <= 0 || h <= 0) return false;
  LiveWindow* lw = Lookup(top_level);
  if (!lw->children.count(child)) {
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), child);
    lw->children.insert(child);
  }
  gtk_widget_set_halign(child, GTK_ALIGN_START);
  gtk_widget_set_valign(child, GTK_ALIGN_START);
  gtk_widget_set_margin_start(child, client_rect.left);
  gtk_widget_set_margin_top(child, client_rect.top);
  gtk_widget_set_size_request(child, w, h);
  gtk_widget_show(child);
  return true;
}

bool RemoveChildWidget(HWND top_level, GtkWidget* child) {
  LiveWindow* lw = OnOwnThread() ? Lookup(top_level) : nullptr;
  if (!lw || !child || !lw->children.count(child)) return false;
  lw->children.erase(child);
  gtk_container_remove(GTK_CONTAINER(lw->overlay), child);
  return true;
}

unsigned long XWindowOf(HWND top_level) {
  LiveWindow* lw = OnOwnThread() ? Lookup(top_level) : nullptr;
  if (!lw) return 0;
  GdkWindow* gdk = gtk_widget_get_window(lw->window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return 0;
  return GDK_WINDOW_XID(gdk);
}

bool ShowsLatestFrame(HWND top_level) {
  LiveWindow* lw = OnOwnThread() ? Lookup(top_level) : nullptr;
  if (!lw || !lw->mapped || lw->iconic || !gtk_widget_get_mapped(lw->window)) return false;
  CPaintManagerUI* manager = CPaintManagerUI::FromWindow(top_level);
  return !manager || (lw->presented == manager->PaintGeneration() && !lw->present_idle);
}

void PumpDisplay() {
  if (!OnOwnThread()) return;
  platform::CurrentWindowBackend()->WaitForEvents(0);
}

GtkWidget* GtkWindowOf(HWND top_level) {
  LiveWindow* lw = OnOwnThread() ? Lookup(top_level) : nullptr;
  return lw ? lw->window : nullptr;
}

void SetUserMoving(HWND top_level, bool moving) {
  if (LiveWindow* lw = OnOwnThread() ? Lookup(top_level) : nullptr) lw->user_moving = moving;
}

}  // namespace uilib::live
