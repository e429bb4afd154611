/*
 * Reads and writes clipboard text: with the live display, through GTK's clipboard as UTF-8
 * converted from and to wide text; without it, through one process-wide string that a mutex guards
 * for both calls.
 */
#include "uilib/clipboard.h"

#include <gtk/gtk.h>

#include <mutex>

#include "platform/text/text.h"
#include "uilib/live/live_window.h"

namespace uilib {
namespace {
std::mutex g_mu;
std::wstring& Local() {
  // Allocated once and never deleted, so the string outlives static destruction.
  static auto* text = new std::wstring;
  return *text;
}
}  // namespace

void SetClipboardText(const std::wstring& text) {
  if (live::IsLive()) {
    std::string utf8 = text::WideToUtf8(text);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), utf8.c_str(),
                           static_cast<gint>(utf8.size()));
    return;
  }
  std::lock_guard<std::mutex> lock(g_mu);
  Local() = text;
}

std::wstring GetClipboardText() {
  if (live::IsLive()) {
    gchar* utf8 = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::wstring out = utf8 ? text::Utf8ToWide(utf8) : L"";
    g_free(utf8);
    return out;
  }
  std::lock_guard<std::mutex> lock(g_mu);
  return Local();
}

}  // namespace uilib
