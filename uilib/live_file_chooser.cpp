// GTK's file chooser as the open-file dialog and the folder browser of the live face.
//
// The chooser shows the machine's drives (every drive_<letter> folder of the machine, as
// places on the side) and starts on drive C:. It runs modally the Windows way: the owner is
// disabled and the thread's messages keep being dispatched while it is open, so timers, posted
// progress and the display all go on. A choice outside the machine's drives has no Windows path:
// it is refused with a message and the chooser stays open.
#include <gtk/gtk.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_dialog.h"
#include "platform/machine.h"
#include "platform/path_map.h"
#include "platform/text.h"
#include "platform/window_backend.h"
#include "uilib/live_internal.h"
#include "uilib/live_window.h"

namespace uilib::live {
namespace {

// "*.exe" as a pattern GTK matches without regard to case ("*.[eE][xX][eE]").
std::string CaseFreePattern(const std::wstring& pattern) {
  std::string out;
  for (wchar_t c : pattern) {
    wchar_t lower = static_cast<wchar_t>(std::towlower(c)), upper = static_cast<wchar_t>(std::towupper(c));
    if (lower != upper) {
      out += '[';
      out += text::WideToUtf8(std::wstring(1, lower));
      out += text::WideToUtf8(std::wstring(1, upper));
      out += ']';
    } else {
      out += text::WideToUtf8(std::wstring(1, c));
    }
  }
  return out;
}

void AddFilters(GtkFileChooser* chooser, const std::vector<std::wstring>& filter) {
  for (std::size_t i = 0; i + 1 < filter.size(); i += 2) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, text::WideToUtf8(filter[i]).c_str());
    const std::wstring& patterns = filter[i + 1];
    std::size_t start = 0;
    while (start <= patterns.size()) {
      std::size_t end = patterns.find(L';', start);
      if (end == std::wstring::npos) end = patterns.size();
      std::wstring one = patterns.substr(start, end - start);
      if (!one.empty()) gtk_file_filter_add_pattern(f, CaseFreePattern(one).c_str());
      start = end + 1;
    }
    gtk_file_chooser_add_filter(chooser, f);
  }
}

void AddDrives(GtkFileChooser* chooser) {
  std::error_code ec;
  const std::filesystem::path& root = platform::MachineRoot();
  if (root.empty()) return;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() == 7 && name.rfind("drive_", 0) == 0 && entry.is_directory(ec))
      gtk_file_chooser_add_shortcut_folder(chooser, entry.path().c_str(), nullptr);
  }
  std::filesystem::path c = root / "drive_c";
  if (std::filesystem::is_directory(c, ec)) gtk_file_chooser_set_current_folder(chooser, c.c_str());
}

struct Run {
  int response = GTK_RESPONSE_NONE;
};

void OnResponse(GtkDialog*, int response, gpointer data) { static_cast<Run*>(data)->response = response; }

void RefuseChoice(GtkWidget* chooser, const std::string& host) {
  GtkWidget* message = gtk_message_dialog_new(
      GTK_WINDOW(chooser), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_WARNING, GTK_BUTTONS_OK,
      "\"%s\" is not on one of this computer's drives. Choose a file on a drive of this computer.",
      host.c_str());
  gtk_window_set_title(GTK_WINDOW(message), "File not on this computer");
  g_signal_connect(message, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  FocusWhenMapped(message);
  gtk_widget_show(message);
}

bool Answer(const platform::FileDialogRequest& request, std::wstring* answer) {
  platform::WindowBackend* backend = platform::CurrentWindowBackend();
  if (!backend || !backend->ServesCurrentThread()) return false;
  bool folder = request.kind == platform::FileDialogRequest::kBrowseFolder;
  GtkWidget* owner = request.owner ? GtkWindowOf(request.owner) : nullptr;
  std::string title = text::WideToUtf8(request.title);
  if (title.empty()) title = folder ? "Browse for Folder" : "Open";
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), owner ? GTK_WINDOW(owner) : nullptr,
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
      GTK_RESPONSE_CANCEL, folder ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  // Escape or the window manager's close would destroy the dialog by default while this loop
  // still uses it: keep it until the end and let a close be only an answer.
  g_object_ref(dialog);
  g_signal_connect(dialog, "delete-event", G_CALLBACK(gtk_true), nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  AddFilters(chooser, request.filter);
  AddDrives(chooser);
  Run run;
  g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), &run);
  BOOL owner_was_disabled = request.owner ? EnableWindow(request.owner, FALSE) : FALSE;
  FocusWhenMapped(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  bool chosen = false, quit = false;
  WPARAM quit_code = 0;
  while (!quit) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = true;
        quit_code = msg.wParam;
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (quit) break;
    if (run.response == GTK_RESPONSE_ACCEPT) {
      gchar* host = gtk_file_chooser_get_filename(chooser);
      std::wstring path = host ? platform::UnmapPath(host) : L"";
      if (!path.empty()) {
        *answer = path;
        chosen = true;
        g_free(host);
        break;
      }
      RefuseChoice(dialog, host ? host : "");
      g_free(host);
      run.response = GTK_RESPONSE_NONE;
    } else if (run.response != GTK_RESPONSE_NONE) {
      break;
    }
    backend->WaitForEvents(5);
  }
  g_signal_handlers_disconnect_by_data(dialog, &run);
  gtk_widget_destroy(dialog);
  g_object_unref(dialog);
  if (request.owner && IsWindow(request.owner) && !owner_was_disabled)
    EnableWindow(request.owner, TRUE);
  if (quit) PostQuitMessage(static_cast<int>(quit_code));
  return chosen;
}

}  // namespace

void InstallFileChooser() { platform::SetFileDialogAnswerer(&Answer); }

}  // namespace uilib::live
