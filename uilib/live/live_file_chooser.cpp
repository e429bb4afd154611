// The file chooser of the live face: the open-file dialog and the folder browser.
//
// It shows the machine as a Windows program sees it: its drives (C:\, D:\, ... for every
// drive_<letter> folder of the machine) and the folders below them, by their Windows paths, and
// never the host folder the machine lies in. It starts on drive C:, fits the screen's work area,
// and runs modally the Windows way: the owner is disabled and the thread's messages keep being
// dispatched while it is open, so timers, posted progress and the display all go on. A typed
// path that is not on the machine's drives is refused with a message and the chooser stays open.
// Its own words and its reading direction are the program's (see FileDialogWords).
#include <gtk/gtk.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/path_map.h"
#include "platform/machine/machine.h"
#include "platform/shell/file_dialog.h"
#include "platform/text/format.h"
#include "platform/text/text.h"
#include "platform/windows/window_backend.h"
#include "uilib/live/live_internal.h"
#include "uilib/live/live_window.h"

namespace uilib::live {
namespace {

namespace fs = std::filesystem;

// The chooser's size where the work area has room for it; a smaller work area gets all of it
// but a margin.
constexpr int kChooserWidth = 760, kChooserHeight = 520, kWorkAreaMargin = 24;

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// The patterns of one filter ("*.exe;*.lnk"), lower case.
std::vector<std::string> SplitPatterns(const std::wstring& patterns) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= patterns.size()) {
    std::size_t end = patterns.find(L';', start);
    if (end == std::wstring::npos) end = patterns.size();
    std::wstring one = patterns.substr(start, end - start);
    if (!one.empty()) out.push_back(text::WideToUtf8(Lower(one)));
    start = end + 1;
  }
  return out;
}

// "X:\..." or "X:": a path on one of the machine's drives, as a user types it.
bool IsDrivePath(const std::wstring& path) {
  return path.size() >= 2 && std::iswalpha(path[0]) && path[1] == L':' && (path.size() == 2 || path[2] == L'\\' || path[2] == L'/');
}

std::wstring WithBackslash(std::wstring path) {
  if (path.empty() || path.back() != L'\\') path += L'\\';
  return path;
}

enum Column { kIcon, kName, kIsFolder, kColumns };

// The chooser's words: the program's, else English.
struct Words {
  std::string open, select, cancel, ok, folder_title, up, name;
  std::wstring not_on_computer, not_found;
  bool rtl = false;
};

Words WordsOf(const platform::FileDialogWords& given) {
  auto pick = [](const std::wstring& word, const char* english) {
    return word.empty() ? std::string(english) : text::WideToUtf8(word);
  };
  Words w;
  w.open = pick(given.open, "_Open");
  w.select = pick(given.select, "_Select");
  w.cancel = pick(given.cancel, "_Cancel");
  w.ok = pick(given.ok, "_OK");
  w.folder_title = pick(given.folder_title, "Browse for Folder");
  w.up = pick(given.up, "Up one folder");
  w.name = pick(given.name, "Name");
  w.not_on_computer = given.not_on_computer.empty()
                          ? L"\"%s\" is not on one of this computer's drives. Choose one on a drive of this computer."
                          : given.not_on_computer;
  w.not_found = given.not_found.empty() ? L"\"%s\" was not found. Check the name and try again." : given.not_found;
  w.rtl = given.right_to_left;
  return w;
}

// A dialog and everything in it read in one direction (a widget does not take its parent's).
void SetDirection(GtkWidget* widget, GtkTextDirection direction) {
  gtk_widget_set_direction(widget, direction);
  if (GTK_IS_CONTAINER(widget))
    gtk_container_forall(GTK_CONTAINER(widget), [](GtkWidget* child, gpointer d) {
      SetDirection(child, static_cast<GtkTextDirection>(GPOINTER_TO_INT(d)));
    }, GINT_TO_POINTER(direction));
}

struct Chooser {
  const platform::FileDialogRequest* request = nullptr;
  Words words;
  bool folder_mode = false;
  GtkWidget* dialog = nullptr;
  GtkWidget* location = nullptr;  // the current folder's path, or what the user types
  GtkListStore* rows = nullptr;
  GtkWidget* view = nullptr;
  GtkWidget* filter = nullptr;
  std::vector<std::vector<std::string>> filters;  // patterns per filter, in the combo's order
  std::wstring folder;                           // the folder shown, "C:\..." with its backslash
  std::wstring answer;
  int response = GTK_RESPONSE_NONE;
};

bool Matches(const Chooser& c, const std::wstring& name) {
  const int index = c.filter ? gtk_combo_box_get_active(GTK_COMBO_BOX(c.filter)) : -1;
  if (index < 0 || index >= static_cast<int>(c.filters.size())) return true;
  const std::string lower = text::WideToUtf8(Lower(name));
  for (const std::string& pattern : c.filters[index])
    if (g_pattern_match_simple(pattern.c_str(), lower.c_str())) return true;
  return false;
}

// Lists a folder of the machine; false when the path is not a folder there.
bool ShowFolder(Chooser& c, const std::wstring& windows_folder) {
  const fs::path host = platform::MapPath(windows_folder);
  std::error_code ec;
  if (host.empty() || !fs::is_directory(host, ec)) return false;
  std::wstring shown = platform::UnmapPath(host);
  c.folder = WithBackslash(shown.empty() ? windows_folder : shown);
  struct Entry {
    std::wstring name;
    bool is_folder;
  };
  std::vector<Entry> entries;
  for (const auto& e : fs::directory_iterator(host, ec)) {
    std::wstring name = text::Utf8ToWide(e.path().filename().string());
    const bool is_folder = e.is_directory(ec);
    if (c.folder_mode && !is_folder) continue;
    if (!is_folder && !Matches(c, name)) continue;
    entries.push_back({name, is_folder});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.is_folder != b.is_folder) return a.is_folder;
    return Lower(a.name) < Lower(b.name);
  });
  gtk_list_store_clear(c.rows);
  for (const Entry& e : entries) {
    GtkTreeIter it;
    gtk_list_store_append(c.rows, &it);
    gtk_list_store_set(c.rows, &it, kIcon, e.is_folder ? "folder" : "text-x-generic", kName,
                       text::WideToUtf8(e.name).c_str(), kIsFolder, e.is_folder, -1);
  }
  gtk_entry_set_text(GTK_ENTRY(c.location), text::WideToUtf8(c.folder).c_str());
  gtk_editable_set_position(GTK_EDITABLE(c.location), -1);
  return true;
}

// A message over the chooser about `path`, from one of its words; its title is the chooser's.
void Refuse(Chooser& c, const std::wstring& format, const std::wstring& path) {
  const std::string what = text::WideToUtf8(FormatW(format, path));
  GtkWidget* message = gtk_message_dialog_new(
      GTK_WINDOW(c.dialog), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", what.c_str());
  gtk_dialog_add_button(GTK_DIALOG(message), c.words.ok.c_str(), GTK_RESPONSE_OK);
  gtk_window_set_title(GTK_WINDOW(message), gtk_window_get_title(GTK_WINDOW(c.dialog)));
  if (c.words.rtl) SetDirection(message, GTK_TEXT_DIR_RTL);
  g_signal_connect(message, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  FocusWhenMapped(message);
  gtk_widget_show(message);
}

// What a choice of `typed` does: a folder is opened (or chosen, by the folder browser when
// `choose_folder`), a file is chosen, anything else is refused.
void Take(Chooser& c, std::wstring typed, bool choose_folder) {
  while (!typed.empty() && typed.back() == L' ') typed.pop_back();
  if (typed.empty()) return;
  std::replace(typed.begin(), typed.end(), L'/', L'\\');
  std::wstring path;
  if (IsDrivePath(typed)) path = typed.size() == 2 ? typed + L"\\" : typed;
  else if (typed[0] != L'\\' && typed.find(L':') == std::wstring::npos) path = c.folder + typed;
  if (path.empty()) {
    Refuse(c, c.words.not_on_computer, typed);
    return;
  }
  const fs::path host = platform::MapPath(path);
  std::error_code ec;
  if (!host.empty() && fs::is_directory(host, ec)) {
    if (choose_folder && c.folder_mode) {
      std::wstring chosen = platform::UnmapPath(host);
      if (chosen.size() > 3 && chosen.back() == L'\\') chosen.pop_back();
      c.answer = chosen;
      c.response = GTK_RESPONSE_ACCEPT;
      return;
    }
    ShowFolder(c, path);
    return;
  }
  if (!c.folder_mode && !host.empty() && fs::is_regular_file(host, ec)) {
    c.answer = platform::UnmapPath(host);
    c.response = GTK_RESPONSE_ACCEPT;
    return;
  }
  Refuse(c, c.words.not_found, path);
}

// The selected row's name, or empty.
std::wstring SelectedName(Chooser& c) {
  GtkTreeModel* model = nullptr;
  GtkTreeIter it;
  if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(c.view)), &model, &it)) return L"";
  gchar* name = nullptr;
  gtk_tree_model_get(model, &it, kName, &name, -1);
  std::wstring out = name ? text::Utf8ToWide(name) : L"";
  g_free(name);
  return out;
}

void OnLocationActivate(GtkEntry* entry, gpointer data) {
  auto* c = static_cast<Chooser*>(data);
  Take(*c, text::Utf8ToWide(gtk_entry_get_text(entry)), true);
}

void OnRowActivated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer data) {
  auto* c = static_cast<Chooser*>(data);
  Take(*c, SelectedName(*c), false);
}

void OnDrive(GtkButton* button, gpointer data) {
  auto* c = static_cast<Chooser*>(data);
  ShowFolder(*c, text::Utf8ToWide(gtk_button_get_label(button)));
}

void OnUp(GtkButton*, gpointer data) {
  auto* c = static_cast<Chooser*>(data);
  if (c->folder.size() <= 3) return;
  std::wstring parent = c->folder.substr(0, c->folder.size() - 1);
  ShowFolder(*c, parent.substr(0, parent.rfind(L'\\') + 1));
}

void OnFilterChanged(GtkComboBox*, gpointer data) {
  auto* c = static_cast<Chooser*>(data);
  ShowFolder(*c, c->folder);
}

void OnResponse(GtkDialog*, int response, gpointer data) {
  auto* c = static_cast<Chooser*>(data);
  if (response != GTK_RESPONSE_ACCEPT) {
    c->response = response;
    return;
  }
  // Open or Select: what the user typed over the folder's path, else the selected row, else
  // (the folder browser) the folder shown.
  const std::wstring typed = text::Utf8ToWide(gtk_entry_get_text(GTK_ENTRY(c->location)));
  if (typed != c->folder) return Take(*c, typed, true);
  const std::wstring row = SelectedName(*c);
  if (!row.empty()) return Take(*c, row, c->folder_mode);
  if (c->folder_mode) Take(*c, c->folder, true);
}

gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* c = static_cast<Chooser*>(data);
  // Ctrl+L takes the user to the location, as in the desktop's own choosers.
  if ((event->state & GDK_CONTROL_MASK) && (event->keyval == GDK_KEY_l || event->keyval == GDK_KEY_L)) {
    gtk_widget_grab_focus(c->location);
    return TRUE;
  }
  return FALSE;
}

// The work area of the monitor the owner is on (the first monitor without an owner).
GdkRectangle WorkArea(GtkWidget* owner) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = nullptr;
  if (owner && gtk_widget_get_window(owner)) monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(owner));
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, kChooserWidth + 2 * kWorkAreaMargin, kChooserHeight + 2 * kWorkAreaMargin};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// Sizes the chooser to the work area and puts it over the middle of its owner, inside the area.
void Place(GtkWidget* dialog, GtkWidget* owner) {
  const GdkRectangle area = WorkArea(owner);
  const int w = std::min(kChooserWidth, area.width - 2 * kWorkAreaMargin);
  const int h = std::min(kChooserHeight, area.height - 2 * kWorkAreaMargin);
  gtk_window_set_default_size(GTK_WINDOW(dialog), w, h);
  int cx = area.x + area.width / 2, cy = area.y + area.height / 2;
  if (owner && gtk_widget_get_window(owner)) {
    int ox = 0, oy = 0, ow = 0, oh = 0;
    gtk_window_get_position(GTK_WINDOW(owner), &ox, &oy);
    gtk_window_get_size(GTK_WINDOW(owner), &ow, &oh);
    cx = ox + ow / 2;
    cy = oy + oh / 2;
  }
  const int x = std::clamp(cx - w / 2, area.x, area.x + area.width - w);
  const int y = std::clamp(cy - h / 2, area.y, area.y + area.height - h);
  gtk_window_move(GTK_WINDOW(dialog), x, y);
}

GtkWidget* BuildChooser(Chooser& c, GtkWidget* owner, const std::string& title) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      title.c_str(), owner ? GTK_WINDOW(owner) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, c.words.cancel.c_str(),
      GTK_RESPONSE_CANCEL, (c.folder_mode ? c.words.select : c.words.open).c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_widget_set_name(dialog, "machine-chooser");
  c.dialog = dialog;
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), 8);
  gtk_box_set_spacing(GTK_BOX(content), 8);

  GtkWidget* top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget* up = gtk_button_new_from_icon_name("go-up", GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(up, c.words.up.c_str());
  g_signal_connect(up, "clicked", G_CALLBACK(OnUp), &c);
  c.location = gtk_entry_new();
  gtk_widget_set_hexpand(c.location, TRUE);
  g_signal_connect(c.location, "activate", G_CALLBACK(OnLocationActivate), &c);
  gtk_box_pack_start(GTK_BOX(top), up, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(top), c.location, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(content), top, FALSE, FALSE, 0);

  GtkWidget* middle = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  GtkWidget* drives = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  std::error_code ec;
  std::vector<std::string> letters;
  const fs::path& root = platform::MachineRoot();
  if (!root.empty())
    for (const auto& entry : fs::directory_iterator(root, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.size() == 7 && name.rfind("drive_", 0) == 0 && std::isalpha(static_cast<unsigned char>(name[6])) &&
          entry.is_directory(ec))
        letters.push_back(std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(name[6])))) + ":\\");
    }
  std::sort(letters.begin(), letters.end());
  for (const std::string& letter : letters) {
    GtkWidget* drive = gtk_button_new_with_label(letter.c_str());
    g_signal_connect(drive, "clicked", G_CALLBACK(OnDrive), &c);
    gtk_box_pack_start(GTK_BOX(drives), drive, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(middle), drives, FALSE, FALSE, 0);

  c.rows = gtk_list_store_new(kColumns, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_BOOLEAN);
  c.view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(c.rows));
  g_object_unref(c.rows);
  GtkTreeViewColumn* column = gtk_tree_view_column_new();
  gtk_tree_view_column_set_title(column, c.words.name.c_str());
  GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
  gtk_tree_view_column_pack_start(column, icon, FALSE);
  gtk_tree_view_column_add_attribute(column, icon, "icon-name", kIcon);
  GtkCellRenderer* name = gtk_cell_renderer_text_new();
  gtk_tree_view_column_pack_start(column, name, TRUE);
  gtk_tree_view_column_add_attribute(column, name, "text", kName);
  gtk_tree_view_append_column(GTK_TREE_VIEW(c.view), column);
  g_signal_connect(c.view, "row-activated", G_CALLBACK(OnRowActivated), &c);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroll), c.view);
  gtk_widget_set_hexpand(scroll, TRUE);
  gtk_widget_set_vexpand(scroll, TRUE);
  gtk_box_pack_start(GTK_BOX(middle), scroll, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(content), middle, TRUE, TRUE, 0);

  const std::vector<std::wstring>& filter = c.request->filter;
  if (!c.folder_mode && filter.size() >= 2) {
    c.filter = gtk_combo_box_text_new();
    for (std::size_t i = 0; i + 1 < filter.size(); i += 2) {
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(c.filter), text::WideToUtf8(filter[i]).c_str());
      c.filters.push_back(SplitPatterns(filter[i + 1]));
    }
    gtk_combo_box_set_active(GTK_COMBO_BOX(c.filter), 0);
    g_signal_connect(c.filter, "changed", G_CALLBACK(OnFilterChanged), &c);
    gtk_widget_set_halign(c.filter, GTK_ALIGN_END);
    gtk_box_pack_start(GTK_BOX(content), c.filter, FALSE, FALSE, 0);
  }
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(OnKey), &c);
  g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), &c);
  if (!ShowFolder(c, L"C:\\") && !letters.empty()) ShowFolder(c, text::Utf8ToWide(letters.front()));
  gtk_widget_show_all(content);
  if (c.words.rtl) SetDirection(dialog, GTK_TEXT_DIR_RTL);
  Place(dialog, owner);
  gtk_widget_grab_focus(c.location);
  return dialog;
}

bool Answer(const platform::FileDialogRequest& request, std::wstring* answer) {
  platform::WindowBackend* backend = platform::CurrentWindowBackend();
  if (!backend || !backend->ServesCurrentThread()) return false;
  Chooser c;
  c.request = &request;
  c.words = WordsOf(request.words);
  c.folder_mode = request.kind == platform::FileDialogRequest::kBrowseFolder;
  GtkWidget* owner = request.owner ? GtkWindowOf(request.owner) : nullptr;
  std::string title = text::WideToUtf8(request.title);
  if (title.empty() && c.folder_mode) title = c.words.folder_title;
  // The open button's word is the open dialog's title too, as on Windows (without its mnemonic).
  if (title.empty()) title = c.words.open[0] == '_' ? c.words.open.substr(1) : c.words.open;
  GtkWidget* dialog = BuildChooser(c, owner, title);
  // Escape or the window manager's close would destroy the dialog by default while this loop
  // still uses it: keep it until the end and let a close be only an answer.
  g_object_ref(dialog);
  g_signal_connect(dialog, "delete-event", G_CALLBACK(gtk_true), nullptr);
  BOOL owner_was_disabled = request.owner ? EnableWindow(request.owner, FALSE) : FALSE;
  FocusWhenMapped(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  bool quit = false;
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
    if (quit || (c.response != GTK_RESPONSE_NONE)) break;
    backend->WaitForEvents(5);
  }
  const bool chosen = !quit && c.response == GTK_RESPONSE_ACCEPT && !c.answer.empty();
  if (chosen) *answer = c.answer;
  g_signal_handlers_disconnect_by_data(dialog, &c);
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
