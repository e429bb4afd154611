// What the live face's tests share: one private X display per test process with the live face
// started on it, a loop that runs until a condition holds (bounded), real input through
// xdotool, screenshots through import, and a pixel comparison with the headless painter.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "services/test_machine.h"
#include "uilib/live/live_window.h"
#include "uilib/live/live_xvfb.h"
#include "uilib/paint_manager.h"

namespace livetest {

// Starts the display and the live face once per process (ctest runs every test in its own).
inline void StartLive() {
  static uilib::live::PrivateDisplay* display = nullptr;
  if (!display) {
    display = new uilib::live::PrivateDisplay;
    std::string error;
    ASSERT_TRUE(display->Start(1280, 800, &error)) << error;
    unsetenv("RAVENDEL_HEADLESS");
    // GTK's settings (the file chooser's) stay in memory: no desktop session bus here.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
  }
  ASSERT_TRUE(uilib::live::StartLiveFace()) << "the live face did not start on " << display->Name();
}

// Dispatches the thread's messages and serves the display until `done` (false after `ms`).
inline bool PumpUntil(const std::function<bool()>& done, int ms = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    uilib::live::PumpDisplay();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

inline bool ShownLatest(HWND hwnd, int ms = 5000) {
  return PumpUntil([&] { return uilib::live::ShowsLatestFrame(hwnd); }, ms);
}

inline std::string Id(HWND hwnd) { return std::to_string(uilib::live::XWindowOf(hwnd)); }

// xdotool with the given arguments (real X input through the XTEST extension).
inline bool Xdo(const std::vector<std::string>& args, std::string* out = nullptr) {
  std::vector<std::string> all{"xdotool"};
  all.insert(all.end(), args.begin(), args.end());
  return uilib::live::RunTool(all, out);
}

// Moves the pointer to a screen point and waits until it is there (a move to where the pointer
// already is would wait for ever, so it comes from one pixel aside).
inline bool MoveTo(int x, int y) {
  return Xdo({"mousemove", std::to_string(x + 1), std::to_string(y)}) &&
         Xdo({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
}

// Moves the pointer to a client point of the window and clicks the left button there.
inline bool ClickAt(HWND hwnd, POINT pt) {
  RECT rc{};
  GetWindowRect(hwnd, &rc);
  return MoveTo(rc.left + pt.x, rc.top + pt.y) && Xdo({"click", "1"});
}

inline POINT CentreOf(CControlUI* control) {
  RECT r = control->GetPos();
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

inline std::filesystem::path ArtifactDir() {
  std::filesystem::path dir = testsupport::BuildDir() / "artifacts" / "live";
  std::filesystem::create_directories(dir);
  return dir;
}

// The window as the X server shows it, written to `png` and read back (nullptr on failure).
inline cairo_surface_t* Screenshot(HWND hwnd, const std::filesystem::path& png) {
  if (!uilib::live::RunTool({"import", "-window", Id(hwnd), "png:" + png.string()})) return nullptr;
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return s;
}

struct Difference {
  int compared = 0;  // pixels compared (those the painter leaves opaque)
  int differing = 0; // ... of which differ by more than the tolerance in a channel
  bool same_size = false;
};

// Compares a screenshot with the painter's image of the same window. Pixels the painter leaves
// transparent (cut away by the window's shape) are not compared.
inline Difference Compare(cairo_surface_t* shot, cairo_surface_t* painted, int tolerance = 8) {
  Difference d;
  cairo_surface_flush(shot);
  cairo_surface_flush(painted);
  int w = cairo_image_surface_get_width(painted), h = cairo_image_surface_get_height(painted);
  d.same_size = cairo_image_surface_get_width(shot) == w && cairo_image_surface_get_height(shot) == h;
  if (!d.same_size) return d;
  const unsigned char* a = cairo_image_surface_get_data(shot);
  const unsigned char* b = cairo_image_surface_get_data(painted);
  int sa = cairo_image_surface_get_stride(shot), sb = cairo_image_surface_get_stride(painted);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      auto pa = *reinterpret_cast<const std::uint32_t*>(a + y * sa + x * 4);
      auto pb = *reinterpret_cast<const std::uint32_t*>(b + y * sb + x * 4);
      if ((pb >> 24) != 0xFF) continue;
      ++d.compared;
      for (int shift = 0; shift < 24; shift += 8) {
        int ca = static_cast<int>((pa >> shift) & 0xFF), cb = static_cast<int>((pb >> shift) & 0xFF);
        if (std::abs(ca - cb) > tolerance) {
          ++d.differing;
          break;
        }
      }
    }
  }
  return d;
}

// Screenshot of the live window against the headless painter's image of it now; the share of
// differing pixels.
inline double ScreenDifference(HWND hwnd, const std::string& name) {
  auto* manager = CPaintManagerUI::FromWindow(hwnd);
  if (!manager) return 1.0;
  cairo_surface_t* shot = Screenshot(hwnd, ArtifactDir() / (name + "_live.png"));
  if (!shot) return 1.0;
  auto* painted = static_cast<cairo_surface_t*>(manager->RenderToSurface());
  cairo_surface_write_to_png(painted, (ArtifactDir() / (name + "_headless.png")).c_str());
  Difference d = Compare(shot, painted);
  cairo_surface_destroy(shot);
  cairo_surface_destroy(painted);
  if (!d.same_size || d.compared == 0) return 1.0;
  return static_cast<double>(d.differing) / d.compared;
}

// The program's file chooser while it is shown.
inline GtkWindow* ChooserWindow() {
  GtkWindow* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t; t = t->next)
    if (gtk_widget_get_mapped(GTK_WIDGET(t->data)) &&
        std::string(gtk_widget_get_name(GTK_WIDGET(t->data))) == "machine-chooser")
      found = GTK_WINDOW(t->data);
  g_list_free(tops);
  return found;
}

// Calls `visit` for a widget and everything in it, the parts it is made of included (a list's
// header buttons, a dialog's button row).
inline void ForEachWidget(GtkWidget* widget, const std::function<void(GtkWidget*)>& visit) {
  visit(widget);
  if (GTK_IS_CONTAINER(widget))
    gtk_container_forall(GTK_CONTAINER(widget), [](GtkWidget* child, gpointer v) {
      ForEachWidget(child, *static_cast<const std::function<void(GtkWidget*)>*>(v));
    }, const_cast<std::function<void(GtkWidget*)>*>(&visit));
}

// Every text a window shows: its title, labels, buttons, tips, entries and the rows of its lists.
inline void ShownTexts(GtkWidget* window, std::string* out) {
  ForEachWidget(window, [out](GtkWidget* widget) {
    if (GTK_IS_WINDOW(widget) && gtk_window_get_title(GTK_WINDOW(widget)))
      *out += std::string(gtk_window_get_title(GTK_WINDOW(widget))) + "\n";
    if (GTK_IS_LABEL(widget)) *out += std::string(gtk_label_get_text(GTK_LABEL(widget))) + "\n";
    if (GTK_IS_ENTRY(widget)) *out += std::string(gtk_entry_get_text(GTK_ENTRY(widget))) + "\n";
    if (gchar* tip = gtk_widget_get_tooltip_text(widget)) {
      *out += std::string(tip) + "\n";
      g_free(tip);
    }
    if (GTK_IS_TREE_VIEW(widget)) {
      GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(widget));
      GtkTreeIter it;
      for (gboolean ok = model && gtk_tree_model_get_iter_first(model, &it); ok; ok = gtk_tree_model_iter_next(model, &it))
        for (int col = 0; col < gtk_tree_model_get_n_columns(model); ++col)
          if (gtk_tree_model_get_column_type(model, col) == G_TYPE_STRING) {
            gchar* text = nullptr;
            gtk_tree_model_get(model, &it, col, &text, -1);
            if (text) *out += std::string(text) + "\n";
            g_free(text);
          }
    }
  });
}

}  // namespace livetest
