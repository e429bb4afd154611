// The live face under a private X server, driven by real X input (xdotool) and checked with
// screenshots (import) against the headless painter.
#include "uilib/live/live_window.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/shell/file_dialog.h"
#include "platform/shell/shell.h"
#include "platform/text/text.h"
#include "services/test_machine.h"
#include "uilib/live/live_test_fixture.h"
#include "uilib/menu.h"
#include "uilib/window_impl.h"

namespace {

// The live tests' machines and other temporary folders go to a folder of their own, set before
// any test makes one: the file chooser tests type a machine's host path, and the chooser lists
// and sorts every folder on the way, which for a busy /tmp of thousands of entries took minutes
// on a loaded machine.
const bool kOwnTemporaryFolder = [] {
  std::filesystem::create_directories(RAVENDEL_LIVE_TMPDIR);
  return setenv("TMPDIR", RAVENDEL_LIVE_TMPDIR, 1) == 0;
}();

// ---- A drag source in another process: this test binary started again -------------------
//
// With LIVE_DRAG_SOURCE_URI set the binary shows a small window at 0,0 that drags that
// address as text/uri-list, and ends when the drag ends (or after 20 s).
void OnDragDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  const char* uris[] = {std::getenv("LIVE_DRAG_SOURCE_URI"), nullptr};
  gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

[[noreturn]] void RunDragSource() {
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "live drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 100, 100);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  static GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(OnDragDataGet), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                     g_timeout_add(200, +[](gpointer) -> gboolean { _exit(0); }, nullptr);
                   }),
                   nullptr);
  g_timeout_add(20000, +[](gpointer) -> gboolean { _exit(1); }, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  _exit(0);
}

[[maybe_unused]] const bool kDragSource = [] {
  if (std::getenv("LIVE_DRAG_SOURCE_URI")) RunDragSource();
  return false;
}();

// ---- A skinned window that records what it hears ---------------------------------------

class LiveWnd : public WindowImplBase {
 public:
  explicit LiveWnd(std::wstring markup) : markup_(std::move(markup)) {}
  std::wstring GetSkinXmlName() override { return markup_; }
  void Notify(TNotifyUI& msg) override {
    log.push_back(msg.sType + L":" + (msg.pSender ? msg.pSender->GetName() : L""));
    WindowImplBase::Notify(msg);
  }
  void OnClick(TNotifyUI& msg) override {
    if (msg.pSender->GetName() == L"minbtn") WindowImplBase::OnClick(msg);
  }
  LRESULT HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM, BOOL& handled) override {
    if (msg == WM_MENUCLICK) {
      auto* cmd = reinterpret_cast<MenuCmd*>(wparam);
      log.push_back(std::wstring(L"menu:") + cmd->szName);
      CPaintManagerUI::DeletePtr(cmd);
      handled = TRUE;
    } else if (msg == WM_DROPFILES) {
      auto drop = reinterpret_cast<HDROP>(wparam);
      UINT n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
      for (UINT i = 0; i < n; ++i) {
        wchar_t path[260];
        DragQueryFileW(drop, i, path, 260);
        dropped.push_back(path);
      }
      DragFinish(drop);
      handled = TRUE;
    }
    return 0;
  }
  bool Logged(const std::wstring& entry) const {
    return std::find(log.begin(), log.end(), entry) != log.end();
  }
  CControlUI* Find(const std::wstring& name) { return m_pm.FindControl(name); }
  std::vector<std::wstring> log, dropped;

 protected:
  std::wstring GetWndClassName() const override { return L"LiveTestWnd"; }

 private:
  std::wstring markup_;
};

const wchar_t kSkin[] =
    L"<Window size=\"360,240\" caption=\"0,0,0,40\" roundcorner=\"8,8\">"
    L"<Font id=\"0\" name=\"DejaVu Sans\" size=\"13\" default=\"true\"/>"
    L"<VerticalLayout name=\"root\" bkcolor=\"#FFF4F6FA\">"
    L"<HorizontalLayout name=\"title\" height=\"40\" bkcolor=\"#FF2B5797\">"
    L"<Label name=\"caption\" text=\"Live window\" textcolor=\"#FFFFFFFF\"/>"
    L"<Button name=\"minbtn\" width=\"40\" text=\"_\" textcolor=\"#FFFFFFFF\" tooltip=\"Minimise\"/>"
    L"</HorizontalLayout>"
    L"<Edit name=\"edit\" height=\"30\" maxchar=\"40\"/>"
    L"<Edit name=\"edit2\" height=\"30\" maxchar=\"40\"/>"
    L"<Button name=\"btnGo\" height=\"40\" text=\"Go\" tooltip=\"Go on\" bkcolor=\"#FF3C8D3C\" textcolor=\"#FFFFFFFF\"/>"
    L"<List name=\"list\" height=\"80\" vscrollbar=\"true\">"
    L"<ListContainerElement height=\"30\"><Label text=\"one\"/></ListContainerElement>"
    L"<ListContainerElement height=\"30\"><Label text=\"two\"/></ListContainerElement>"
    L"<ListContainerElement height=\"30\"><Label text=\"three\"/></ListContainerElement>"
    L"<ListContainerElement height=\"30\"><Label text=\"four\"/></ListContainerElement>"
    L"<ListContainerElement height=\"30\"><Label text=\"five\"/></ListContainerElement>"
    L"<ListContainerElement height=\"30\"><Label text=\"six\"/></ListContainerElement>"
    L"</List>"
    L"</VerticalLayout></Window>";

class LiveWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(livetest::StartLive()); }

  // Shows a window of the skin at x,y and waits until the display shows it.
  void Show(LiveWnd& wnd, int x = 100, int y = 100, DWORD ex = 0) {
    ASSERT_TRUE(wnd.Create(nullptr, L"Live test", WS_POPUP, ex, x, y, 0, 0));
    wnd.ShowWindow(true);
    ASSERT_TRUE(livetest::ShownLatest(wnd.GetHWND())) << "never shown";
  }

  testsupport::TestMachine machine_;
};

TEST_F(LiveWindowTest, ShowsThePaintersPixelsAndAClickGivesItsNotification) {
  LiveWnd wnd(kSkin);
  ASSERT_NO_FATAL_FAILURE(Show(wnd));
  EXPECT_LT(livetest::ScreenDifference(wnd, "window_en"), 0.002);
  ASSERT_TRUE(livetest::ClickAt(wnd, livetest::CentreOf(wnd.Find(L"btnGo"))));
  EXPECT_TRUE(livetest::PumpUntil([&] { return wnd.Logged(L"click:btnGo"); }));
  // The pointer rests on the button: it is the hot control, drawn so on the display too.
  EXPECT_TRUE(livetest::PumpUntil([&] { return wnd.m_pm.GetHot() == wnd.Find(L"btnGo"); }));
  ASSERT_TRUE(livetest::ShownLatest(wnd));
  EXPECT_LT(livetest::ScreenDifference(wnd, "window_en_hover"), 0.002);
}

TEST_F(LiveWindowTest, TypingAndEditingKeysLandInTheFocusedEditAndTabMovesOn) {
  LiveWnd wnd(kSkin);
  ASSERT_NO_FATAL_FAILURE(Show(wnd));
  ASSERT_TRUE(livetest::ClickAt(wnd, livetest::CentreOf(wnd.Find(L"edit"))));
  ASSERT_TRUE(livetest::PumpUntil([&] { return wnd.m_pm.GetFocus() == wnd.Find(L"edit"); }));
  struct Step {
    std::vector<std::string> xdotool;
    std::wstring text;
  } steps[] = {
      {{"type", "Hello World"}, L"Hello World"},
      {{"key", "Home", "Delete"}, L"ello World"},
      {{"key", "End", "BackSpace", "BackSpace"}, L"ello Wor"},
      {{"key", "shift+Home", "ctrl+c", "End", "ctrl+v"}, L"ello Worello Wor"},
      {{"key", "ctrl+a", "x"}, L"x"},
      {{"key", "Left", "y"}, L"yx"},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(livetest::Xdo(step.xdotool));
    EXPECT_TRUE(livetest::PumpUntil([&] { return wnd.Find(L"edit")->GetText() == step.text; }))
        << step.xdotool.back() << ": " << text::WideToUtf8(wnd.Find(L"edit")->GetText());
  }
  ASSERT_TRUE(livetest::Xdo({"key", "Tab"}));
  ASSERT_TRUE(livetest::PumpUntil([&] { return wnd.m_pm.GetFocus() == wnd.Find(L"edit2"); }));
  ASSERT_TRUE(livetest::Xdo({"type", "Zz9"}));
  EXPECT_TRUE(livetest::PumpUntil([&] { return wnd.Find(L"edit2")->GetText() == L"Zz9"; }));
  EXPECT_EQ(wnd.Find(L"edit")->GetText(), L"yx");
}

TEST_F(LiveWindowTest, EscapeClosesAModalDialog) {
  LiveWnd owner(kSkin);
  ASSERT_NO_FATAL_FAILURE(Show(owner));
  auto* dialog = new LiveWnd(kSkin);
  ASSERT_TRUE(dialog->Create(owner, L"dialog", WS_POPUP, 0, 300, 200, 0, 0));
  static HWND s_dialog;
  static bool s_pressed;
  s_dialog = dialog->GetHWND();
  s_pressed = false;
  // Presses Escape once the dialog is on the display (from inside its modal loop).
  SetTimer(nullptr, 0, 20, +[](HWND, UINT, UINT_PTR id, DWORD) {
    if (!uilib::live::ShowsLatestFrame(s_dialog)) return;
    KillTimer(nullptr, id);
    s_pressed = livetest::Xdo({"key", "Escape"});
  });
  UINT result = dialog->ShowModal();
  delete dialog;
  EXPECT_TRUE(s_pressed);
  EXPECT_EQ(result, static_cast<UINT>(IDCANCEL));
  EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(LiveWindowTest, DraggingTheCaptionMovesTheWindow) {
  LiveWnd wnd(kSkin);
  ASSERT_NO_FATAL_FAILURE(Show(wnd, 100, 100));
  ASSERT_TRUE(livetest::MoveTo(130, 115));
  ASSERT_TRUE(livetest::Xdo({"mousedown", "1"}));
  livetest::PumpUntil([] { return false; }, 50);
  for (int step = 1; step <= 5; ++step) {
    ASSERT_TRUE(livetest::Xdo({"mousemove", "--sync", std::to_string(130 + step * 30),
                               std::to_string(115 + step * 16)}));
    livetest::PumpUntil([] { return false; }, 30);
  }
  ASSERT_TRUE(livetest::Xdo({"mouseup", "1"}));
  RECT rc{};
  EXPECT_TRUE(livetest::PumpUntil([&] {
    GetWindowRect(wnd, &rc);
    return rc.left == 250 && rc.top == 180;
  })) << rc.left << "," << rc.top;
  EXPECT_FALSE(wnd.Logged(L"click:caption"));
  ASSERT_TRUE(livetest::ShownLatest(wnd));
  EXPECT_LT(livetest::ScreenDifference(wnd, "window_moved"), 0.002);
}

// A skin with a maximise button and a minimum size: the caption maximises, the edges size.
const wchar_t kSizableSkin[] =
    L"<Window size=\"300,200\" caption=\"0,0,0,40\" mininfo=\"200,150\">"
    L"<VerticalLayout name=\"root\" bkcolor=\"#FFE8ECF2\">"
    L"<HorizontalLayout height=\"40\" bkcolor=\"#FF444444\">"
    L"<Label name=\"caption\"/><Button name=\"maxbtn\" width=\"40\" text=\"[]\"/>"
    L"</HorizontalLayout><Label name=\"body\"/></VerticalLayout></Window>";

TEST_F(LiveWindowTest, DoubleClickOnTheCaptionMaximisesAndRestoresWhereTheSkinAllows) {
  struct Case {
    const wchar_t* skin;
    bool maximises;
  } cases[] = {{kSizableSkin, true}, {kSkin, false}};
  for (const auto& c : cases) {
    LiveWnd wnd(c.skin);
    ASSERT_NO_FATAL_FAILURE(Show(wnd, 100, 100));
    RECT area{}, rc{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    ASSERT_TRUE(livetest::MoveTo(120, 110));
    ASSERT_TRUE(livetest::Xdo({"click", "--repeat", "2", "--delay", "60", "1"}));
    bool maximised = livetest::PumpUntil([&] {
      GetWindowRect(wnd, &rc);
      return rc.right - rc.left == area.right - area.left;
    }, c.maximises ? 5000 : 500);
    EXPECT_EQ(maximised, c.maximises);
    if (!c.maximises) continue;
    ASSERT_TRUE(livetest::ShownLatest(wnd));
    EXPECT_LT(livetest::ScreenDifference(wnd, "window_maximised"), 0.002);
    ASSERT_TRUE(livetest::MoveTo(120, 20));  // the caption where it is now
    ASSERT_TRUE(livetest::Xdo({"click", "--repeat", "2", "--delay", "60", "1"}));
    EXPECT_TRUE(livetest::PumpUntil([&] {
      GetWindowRect(wnd, &rc);
      return rc.left == 100 && rc.top == 100 && rc.right == 400 && rc.bottom == 300;
    }));
  }
}

TEST_F(LiveWindowTest, DraggingTheEdgeResizesWhereTheSkinAllows) {
  LiveWnd wnd(kSizableSkin);
  ASSERT_NO_FATAL_FAILURE(Show(wnd, 100, 100));
  ASSERT_TRUE(livetest::MoveTo(398, 298));  // the bottom right corner
  ASSERT_TRUE(livetest::Xdo({"mousedown", "1"}));
  livetest::PumpUntil([] { return false; }, 50);
  for (int step = 1; step <= 4; ++step) {
    ASSERT_TRUE(livetest::Xdo({"mousemove", "--sync", std::to_string(398 + step * 25),
                               std::to_string(298 + step * 10)}));
    livetest::PumpUntil([] { return false; }, 30);
  }
  ASSERT_TRUE(livetest::Xdo({"mouseup", "1"}));
  RECT rc{};
  EXPECT_TRUE(livetest::PumpUntil([&] {
    GetWindowRect(wnd, &rc);
    return rc.right == 500 && rc.bottom == 340;
  })) << rc.right << "," << rc.bottom;
  EXPECT_EQ(rc.left, 100);
  // The controls were laid out for the new size, and the display shows them so.
  ASSERT_TRUE(livetest::ShownLatest(wnd));
  EXPECT_EQ(wnd.Find(L"body")->GetPos().right, 400);
  EXPECT_LT(livetest::ScreenDifference(wnd, "window_resized"), 0.002);
}

// Whether the window's cursor is the named one (the display keeps one cursor per name).
bool CursorIs(GtkWidget* area, const char* name) {
  GdkWindow* window = gtk_widget_get_window(area);
  GdkCursor* named = gdk_cursor_new_from_name(gdk_window_get_display(window), name);
  bool same = named && gdk_window_get_cursor(window) == named;
  if (named) g_object_unref(named);
  return same;
}

TEST_F(LiveWindowTest, TheControlUnderThePointerGivesTheTooltipAndTheCursor) {
  LiveWnd wnd(kSkin);
  ASSERT_NO_FATAL_FAILURE(Show(wnd));
  GtkWidget* area = gtk_bin_get_child(GTK_BIN(uilib::live::ContainerOf(wnd)));
  RECT rc{};
  GetWindowRect(wnd, &rc);
  POINT c = livetest::CentreOf(wnd.Find(L"minbtn"));
  ASSERT_TRUE(livetest::MoveTo(rc.left + c.x, rc.top + c.y));
  EXPECT_TRUE(livetest::PumpUntil([&] {
    gchar* tip = gtk_widget_get_tooltip_text(area);
    bool ok = tip && std::string(tip) == "Minimise";
    g_free(tip);
    return ok;
  }));
  EXPECT_TRUE(CursorIs(area, "pointer"));  // the hand over a button
  c = livetest::CentreOf(wnd.Find(L"edit"));
  ASSERT_TRUE(livetest::MoveTo(rc.left + c.x, rc.top + c.y));
  EXPECT_TRUE(livetest::PumpUntil([&] {
    gchar* tip = gtk_widget_get_tooltip_text(area);
    g_free(tip);
    return tip == nullptr;
  }));
  EXPECT_TRUE(CursorIs(area, "text"));  // the text cursor over an edit
}

// As on Windows, a press puts the pressed control's tooltip away until the pointer leaves it, so
// no tooltip is left over the menu or dialog the press opens.
TEST_F(LiveWindowTest, APressPutsTheTooltipAwayUntilThePointerLeavesTheControl) {
  LiveWnd wnd(kSkin);
  ASSERT_NO_FATAL_FAILURE(Show(wnd));
  GtkWidget* area = gtk_bin_get_child(GTK_BIN(uilib::live::ContainerOf(wnd)));
  auto tip_is = [&](const char* want) {
    return livetest::PumpUntil([&] {
      gchar* tip = gtk_widget_get_tooltip_text(area);
      bool ok = want ? tip && std::string(tip) == want : tip == nullptr;
      g_free(tip);
      return ok;
    });
  };
  RECT rc{};
  GetWindowRect(wnd, &rc);
  POINT go = livetest::CentreOf(wnd.Find(L"btnGo"));
  ASSERT_TRUE(livetest::MoveTo(rc.left + go.x, rc.top + go.y));
  ASSERT_TRUE(tip_is("Go on"));
  ASSERT_TRUE(livetest::Xdo({"click", "1"}));
  EXPECT_TRUE(livetest::PumpUntil([&] { return wnd.Logged(L"click:btnGo"); }));
  EXPECT_TRUE(tip_is(nullptr));
  ASSERT_TRUE(livetest::MoveTo(rc.left + go.x + 5, rc.top + go.y + 3));  // still on the button
  livetest::PumpUntil([] { return false; }, 300);  // the motion arrives
  gchar* tip = gtk_widget_get_tooltip_text(area);
  EXPECT_EQ(tip, nullptr) << tip;
  g_free(tip);
  POINT edit = livetest::CentreOf(wnd.Find(L"edit"));
  ASSERT_TRUE(livetest::MoveTo(rc.left + edit.x, rc.top + edit.y));
  ASSERT_TRUE(tip_is(nullptr));
  ASSERT_TRUE(livetest::MoveTo(rc.left + go.x, rc.top + go.y));
  EXPECT_TRUE(tip_is("Go on"));  // back after the pointer left and came again
}

TEST_F(LiveWindowTest, WheelScrollsTheList) {
  LiveWnd wnd(kSkin);
  ASSERT_NO_FATAL_FAILURE(Show(wnd));
  auto* list = static_cast<CContainerUI*>(wnd.Find(L"list"));
  ASSERT_TRUE(list);
  RECT rc{};
  GetWindowRect(wnd, &rc);
  POINT c = livetest::CentreOf(list);
  ASSERT_TRUE(livetest::MoveTo(rc.left + c.x, rc.top + c.y));
  ASSERT_TRUE(livetest::Xdo({"click", "5"}));
  EXPECT_TRUE(livetest::PumpUntil([&] { return list->GetScrollPos() > 0; }));
}

const wchar_t kMenu[] =
    L"<Menu width=\"160\"><MenuElement name=\"itemOpen\" text=\"Open\" height=\"28\"/>"
    L"<MenuElement name=\"itemQuit\" text=\"Quit\" height=\"28\"/></Menu>";

TEST_F(LiveWindowTest, PopupMenuItemGivesItsCommandAndAnOutsideClickOrEscapeCloses) {
  LiveWnd wnd(kSkin);
  ASSERT_NO_FATAL_FAILURE(Show(wnd));
  auto open_menu = [&]() -> HWND {
    auto* menu = new CMenuWnd;
    EXPECT_TRUE(menu->Init(nullptr, kMenu, POINT{200, 200}, &wnd.m_pm));
    HWND hwnd = menu->GetHWND();
    EXPECT_TRUE(livetest::ShownLatest(hwnd));
    return hwnd;
  };
  HWND menu = open_menu();
  // The item under the pointer is lit on the screen, not only in the painter's state.
  RECT at{};
  GetWindowRect(menu, &at);
  ASSERT_TRUE(livetest::MoveTo(at.left + 40, at.top + 14));
  CPaintManagerUI* menu_pm = CPaintManagerUI::FromWindow(menu);
  ASSERT_TRUE(menu_pm);
  ASSERT_TRUE(livetest::PumpUntil([&] { return menu_pm->GetHot() == menu_pm->FindControl(L"itemOpen"); }));
  ASSERT_TRUE(livetest::ShownLatest(menu));
  EXPECT_LT(livetest::ScreenDifference(menu, "menu_hover"), 0.002);
  ASSERT_TRUE(livetest::ClickAt(menu, POINT{40, 42}));  // the second item
  EXPECT_TRUE(livetest::PumpUntil([&] { return wnd.Logged(L"menu:itemQuit"); }));
  EXPECT_FALSE(IsWindow(menu));

  menu = open_menu();
  ASSERT_TRUE(livetest::MoveTo(900, 700));
  ASSERT_TRUE(livetest::Xdo({"click", "1"}));
  EXPECT_TRUE(livetest::PumpUntil([&] { return !IsWindow(menu); })) << "outside click";

  menu = open_menu();
  ASSERT_TRUE(livetest::Xdo({"key", "Escape"}));
  EXPECT_TRUE(livetest::PumpUntil([&] { return !IsWindow(menu); })) << "escape";
  EXPECT_FALSE(wnd.Logged(L"menu:itemOpen"));
}

TEST_F(LiveWindowTest, MinimiseAndRestoreRepaint) {
  LiveWnd wnd(kSkin);
  ASSERT_NO_FATAL_FAILURE(Show(wnd));
  ASSERT_TRUE(livetest::ClickAt(wnd, livetest::CentreOf(wnd.Find(L"minbtn"))));
  ASSERT_TRUE(livetest::PumpUntil([&] { return IsIconic(wnd) != FALSE; }));
  std::string info;
  EXPECT_TRUE(livetest::PumpUntil([&] {
    uilib::live::RunTool({"xwininfo", "-id", livetest::Id(wnd)}, &info);
    return info.find("IsViewable") == std::string::npos;
  })) << info;
  // The task bar's restore.
  SendMessageW(wnd, WM_SYSCOMMAND, SC_RESTORE, 0);
  wnd.Find(L"edit")->SetText(L"after restore");
  ASSERT_TRUE(livetest::ShownLatest(wnd));
  EXPECT_LT(livetest::ScreenDifference(wnd, "window_restored"), 0.002);
}

TEST_F(LiveWindowTest, FilesDroppedFromAnotherProgramArriveWithTheirMachinePaths) {
  machine_.WriteFile(L"C:\\dropped\\report.txt", "x");
  std::filesystem::path inside = machine_.Host(L"C:\\dropped\\report.txt");
  testsupport::TempDir elsewhere;  // a file outside the machine
  std::filesystem::path outside = elsewhere.path() / "ravendel_outside.txt";
  std::ofstream(outside) << "y";
  struct Case {
    std::filesystem::path file;
    std::vector<std::wstring> dropped;
  } cases[] = {{inside, {L"C:\\dropped\\report.txt"}}, {outside, {}}};
  for (const auto& c : cases) {
    LiveWnd wnd(kSkin);
    ASSERT_NO_FATAL_FAILURE(Show(wnd, 400, 300, WS_EX_ACCEPTFILES));
    gchar* uri = g_filename_to_uri(c.file.c_str(), nullptr, nullptr);
    int source = uilib::live::StartProgram({"/proc/self/exe"},
                                           {std::string("LIVE_DRAG_SOURCE_URI=") + uri});
    g_free(uri);
    ASSERT_GT(source, 0);
    ASSERT_TRUE(livetest::PumpUntil(
        [] { return livetest::Xdo({"search", "--onlyvisible", "--name", "live drag source"}); }));
    ASSERT_TRUE(livetest::MoveTo(50, 50));
    ASSERT_TRUE(livetest::Xdo({"mousedown", "1"}));
    for (int step = 1; step <= 8; ++step) {
      ASSERT_TRUE(livetest::Xdo({"mousemove", "--sync", std::to_string(50 + step * 50),
                                 std::to_string(50 + step * 37)}));
      livetest::PumpUntil([] { return false; }, 40);
    }
    ASSERT_TRUE(livetest::Xdo({"mouseup", "1"}));
    bool refused = false;
    bool settled = livetest::PumpUntil([&] {
      if (!wnd.dropped.empty()) return true;
      GList* tops = gtk_window_list_toplevels();
      for (GList* t = tops; t; t = t->next)
        if (GTK_IS_MESSAGE_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data)))
          refused = true;
      g_list_free(tops);
      return refused;
    });
    EXPECT_TRUE(settled) << c.file;
    EXPECT_EQ(wnd.dropped, c.dropped) << c.file;
    EXPECT_EQ(refused, c.dropped.empty()) << c.file;
    uilib::live::StopProgram(source);
  }
}

// What the test types into the chooser once it has the keyboard (from a timer, so inside the
// chooser's modal loop), and what it saw. Ctrl+L opens the location entry, and the path is typed
// once the entry has the keyboard (keys typed sooner go to the file list). Return follows only
// when the entry holds all of it, as a person presses Return after reading what the entry shows
// (the entry completes names as they are typed, and a loaded machine may still be completing
// when the keys arrive); an entry that lost keys is typed over again, as a person would. The timer
// never blocks the loop and ends the chooser itself after a bound, so a chooser that never takes
// the keyboard fails the test, never hangs it.
struct ChooserScript {
  std::string path;  // typed into the location entry
  bool typed = false;
  int retypes = 0;
  bool confirmed = false;
  bool refusal_seen = false;
  int returns = 0;
  std::string entry_text;  // what the entry held when Return went
  bool looked = false, fits = false;
  std::string geometry, texts;  // of the chooser when it first had the keyboard
  std::string events;      // what the script did and saw, in order, for a run that fails
  std::chrono::steady_clock::time_point started_at{}, located_at{}, typed_at{}, confirmed_at{}, last_escape{},
      presented_at{};

  void Note(const std::string& what) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_at);
    events += std::to_string(ms.count()) + " ms " + what + "; ";
  }
  UINT_PTR timer = 0;
};
ChooserScript g_chooser;

GtkWindow* ActiveWindow(GType type) {
  GtkWindow* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t; t = t->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(t->data, type) && gtk_widget_get_mapped(GTK_WIDGET(t->data)))
      found = GTK_WINDOW(t->data);
  g_list_free(tops);
  return found;
}

// What the chooser looked like when it first had the keyboard: whether it lay inside the
// screen's work area, and every text it showed.
void LookAtTheChooser(GtkWindow* chooser) {
  GdkRectangle area{};
  gdk_monitor_get_workarea(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(chooser, &x, &y);
  gtk_window_get_size(chooser, &w, &h);
  g_chooser.looked = true;
  g_chooser.geometry = std::to_string(w) + "x" + std::to_string(h) + " at " + std::to_string(x) + "," +
                       std::to_string(y) + " in a work area of " + std::to_string(area.width) + "x" +
                       std::to_string(area.height);
  g_chooser.fits = x >= area.x && y >= area.y && x + w <= area.x + area.width && y + h <= area.y + area.height;
  livetest::ShownTexts(GTK_WIDGET(chooser), &g_chooser.texts);
}

void EscapeAtMostTwiceASecond() {
  auto now = std::chrono::steady_clock::now();
  if (now - g_chooser.last_escape < std::chrono::milliseconds(500)) return;
  g_chooser.last_escape = now;
  g_chooser.Note("Escape");
  livetest::Xdo({"key", "Escape"});
}

// The chooser's location entry, when it has the keyboard.
GtkEntry* LocationEntry(GtkWindow* chooser) {
  GtkWidget* focus = gtk_window_get_focus(chooser);
  return focus && GTK_IS_ENTRY(focus) && !GTK_IS_SEARCH_ENTRY(focus) ? GTK_ENTRY(focus) : nullptr;
}

std::string LocationText(GtkWindow* chooser) {
  GtkEntry* entry = LocationEntry(chooser);
  return entry ? gtk_entry_get_text(entry) : "";
}

void TypeIntoTheChooserWhenShown() {
  g_chooser.started_at = std::chrono::steady_clock::now();
  g_chooser.timer = SetTimer(nullptr, 0, 30, +[](HWND, UINT, UINT_PTR id, DWORD) {
    auto now = std::chrono::steady_clock::now();
    GtkWindow* chooser = livetest::ChooserWindow();
    GtkWindow* message = ActiveWindow(GTK_TYPE_MESSAGE_DIALOG);
    if (now - g_chooser.started_at > std::chrono::seconds(60)) {
      KillTimer(nullptr, id);
      g_chooser.Note(std::string("bound reached: chooser ") + (chooser ? "shown" : "gone") + ", message " +
                     (message ? "shown" : "gone"));
      if (message) gtk_dialog_response(GTK_DIALOG(message), GTK_RESPONSE_OK);
      if (chooser) gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
      return;
    }
    if (!g_chooser.typed) {
      if (!chooser || !gtk_window_is_active(chooser)) return;
      if (!g_chooser.looked) LookAtTheChooser(chooser);
      if (!LocationEntry(chooser)) {
        if (now - g_chooser.located_at > std::chrono::seconds(2)) {
          g_chooser.located_at = now;
          g_chooser.Note("Ctrl+L");
          livetest::Xdo({"key", "ctrl+l"});
        }
        return;
      }
      g_chooser.typed = true;
      g_chooser.typed_at = now;
      g_chooser.Note("typed");
      livetest::Xdo({"type", g_chooser.path});
      return;
    }
    // A chooser that lost the keyboard on a busy display (to its entry's completion list, or to
    // the window below) is brought forward first, as a person clicks on it.
    if (chooser && !message && !gtk_window_is_active(chooser)) {
      if (now - g_chooser.presented_at > std::chrono::seconds(1)) {
        g_chooser.presented_at = now;
        g_chooser.Note("chooser brought forward");
        gtk_window_present(chooser);
      }
      return;
    }
    if (!g_chooser.confirmed) {
      if (!chooser) return;
      // The entry may complete a folder's name with its separator.
      std::string text = LocationText(chooser);
      bool whole = text == g_chooser.path || text == g_chooser.path + "/";
      if (!whole && now - g_chooser.typed_at < std::chrono::seconds(5)) return;
      if (!whole && g_chooser.retypes < 2 && LocationEntry(chooser)) {
        ++g_chooser.retypes;
        g_chooser.typed_at = now;
        g_chooser.Note("typed over \"" + text + "\"");
        livetest::Xdo({"key", "ctrl+a"});
        livetest::Xdo({"type", g_chooser.path});
        return;
      }
      g_chooser.confirmed = true;
      g_chooser.confirmed_at = now;
      g_chooser.entry_text = text;
      g_chooser.Note("Return on \"" + text + "\"");
      ++g_chooser.returns;
      livetest::Xdo({"key", "Return"});
      return;
    }
    if (message) {
      // A refused choice: the message over the chooser goes with Escape, the chooser stays.
      if (!g_chooser.refusal_seen) g_chooser.Note("refusal shown");
      g_chooser.refusal_seen = true;
      if (gtk_window_is_active(message)) EscapeAtMostTwiceASecond();
      return;
    }
    // A Return that brought nothing (taken by the entry's completion, say) is pressed again, as a
    // person would.
    if (!g_chooser.refusal_seen && chooser && g_chooser.returns < 3 &&
        now - g_chooser.confirmed_at > std::chrono::seconds(4 * g_chooser.returns)) {
      g_chooser.Note("Return again on \"" + LocationText(chooser) + "\"");
      ++g_chooser.returns;
      livetest::Xdo({"key", "Return"});
      return;
    }
    // After a refusal Escape ends the chooser; without one the choice should have ended it (a
    // loaded machine may take seconds to show the refusal, so this waits long before it gives up).
    bool still_open = g_chooser.refusal_seen || now - g_chooser.confirmed_at > std::chrono::seconds(15);
    if (chooser && still_open) EscapeAtMostTwiceASecond();
  });
}

TEST_F(LiveWindowTest, TheChooserAnswersTheOpenFileDialogWithAFilePickedThroughIt) {
  machine_.WriteFile(L"C:\\Program Files\\Tool\\tool.exe", "MZ");
  testsupport::TempDir elsewhere;  // a file outside the machine
  std::filesystem::path outside = elsewhere.path() / "ravendel_outside.exe";
  std::ofstream(outside) << "MZ";
  struct Case {
    std::string typed;
    bool chosen;
    std::wstring path;
    bool refused;
  } cases[] = {
      {"C:\\Program Files\\Tool\\tool.exe", true, L"C:\\Program Files\\Tool\\tool.exe", false},
      {"c:/program files/tool/TOOL.EXE", true, L"C:\\Program Files\\Tool\\tool.exe", false},
      {outside.string(), false, L"", true},
  };
  for (const auto& c : cases) {
    LiveWnd wnd(kSkin);
    ASSERT_NO_FATAL_FAILURE(Show(wnd));
    g_chooser = ChooserScript{};
    g_chooser.path = c.typed;
    TypeIntoTheChooserWhenShown();
    wchar_t path[260] = {};
    const wchar_t filter[] = L"Programs\0*.exe;*.lnk\0\0";
    OPENFILENAMEW ofn;
    ofn.hwndOwner = wnd;
    ofn.lpstrFilter = filter;
    ofn.lpstrFile = path;
    ofn.nMaxFile = 260;
    ofn.Flags = OFN_FILEMUSTEXIST;
    EXPECT_EQ(GetOpenFileNameW(&ofn) != FALSE, c.chosen) << c.typed;
    KillTimer(nullptr, g_chooser.timer);
    EXPECT_TRUE(g_chooser.typed);
    EXPECT_EQ(std::wstring(path), c.path) << "the entry held " << g_chooser.entry_text << "; " << g_chooser.events;
    EXPECT_EQ(g_chooser.refusal_seen, c.refused) << g_chooser.events;
    EXPECT_TRUE(IsWindowEnabled(wnd));
    // It fits the screen, and shows the machine's drives by their Windows names, never the host
    // folder the machine lies in.
    ASSERT_TRUE(g_chooser.looked) << g_chooser.events;
    EXPECT_TRUE(g_chooser.fits) << g_chooser.geometry;
    EXPECT_NE(g_chooser.texts.find("C:\\\n"), std::string::npos) << g_chooser.texts;
    EXPECT_NE(g_chooser.texts.find("Program Files\n"), std::string::npos) << g_chooser.texts;
    for (const std::string& host : {machine_.root().string(), std::string("drive_c"), machine_.root().filename().string()})
      EXPECT_EQ(g_chooser.texts.find(host), std::string::npos) << host << " shown in:\n" << g_chooser.texts;
  }
}

TEST_F(LiveWindowTest, TheFolderBrowserAnswersWithTheFolderPickedThroughTheChooser) {
  machine_.WriteFile(L"C:\\Games\\Old\\readme.txt", "x");
  LiveWnd wnd(kSkin);
  ASSERT_NO_FATAL_FAILURE(Show(wnd));
  g_chooser = ChooserScript{};
  g_chooser.path = "C:\\Games\\Old";
  TypeIntoTheChooserWhenShown();
  BROWSEINFOW info;
  info.hwndOwner = wnd;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);
  KillTimer(nullptr, g_chooser.timer);
  ASSERT_TRUE(item) << "the entry held " << g_chooser.entry_text << "; " << g_chooser.events;
  wchar_t path[260] = {};
  EXPECT_TRUE(SHGetPathFromIDListW(item, path));
  CoTaskMemFree(item);
  EXPECT_EQ(std::wstring(path), L"C:\\Games\\Old") << "the entry held " << g_chooser.entry_text << "; " << g_chooser.events;
}

}  // namespace
