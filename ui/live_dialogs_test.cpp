// The program's dialogs on the live face under a private X server: what the display shows is
// what the headless painter draws, real clicks answer them, and a modal dialog over a window
// keeps both painted and answering while a worker thread posts progress.
#include <cairo.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/app_identity.h"
#include "core/message_box.h"
#include "core/shell_helpers.h"
#include "engine/dll_scanner.h"
#include "platform/kernel/thread.h"
#include "platform/registry/deployment_settings.h"
#include "platform/shell/shell.h"
#include "platform/text/text.h"
#include "services/repair_services.h"
#include "services/test_machine.h"
#include "ui/download_file_dlg.h"
#include "ui/message_dlg.h"
#include "uilib/controls.h"
#include "uilib/live/live_test_fixture.h"
#include "uilib/test_driver.h"

namespace {

constexpr wchar_t kProgramFolder[] = L"C:\\Program Files (x86)\\Ravendel";

class LiveDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(livetest::StartLive());
    std::string error;
    ASSERT_TRUE(platform::LoadSettingsFile(
        (testsupport::SourceDir() / "res" / "settings.example.ini").string(), &error))
        << error;
    AppInfo().ProgramFolder = kProgramFolder;
    AppInfo().AppDataFolder = L"C:\\users\\user\\AppData\\Roaming\\Quenlix";
    AppInfo().LanguageId = 0;
    machine_.WriteFile(AppInfo().AppDataFolder + L"\\run.dat", "");
    const auto build = testsupport::BuildDir();
    ASSERT_TRUE(std::filesystem::exists(build / "skin" / "skin_en.skin")) << "build the skins target";
    ASSERT_TRUE(std::filesystem::exists(build / "program" / "language" / "en.dat"));
    auto skins = machine_.Host(std::wstring(kProgramFolder) + L"\\skin");
    std::filesystem::create_directories(skins);
    for (const auto& e : std::filesystem::directory_iterator(build / "skin"))
      std::filesystem::copy_file(e.path(), skins / e.path().filename());
    machine_.WriteFile(std::wstring(kProgramFolder) + L"\\language\\en.dat",
                       testsupport::ReadHostFile(build / "program" / "language" / "en.dat"));
    UseSkin(L"en");
    InstallMessageDialog();
  }
  void TearDown() override {
    SetMessageDialogRunner(nullptr);
    CPaintManagerUI::SetResourceZip(L"", "");
  }
  void UseSkin(const std::wstring& code) {
    CPaintManagerUI::SetSkinPath(std::wstring(kProgramFolder) + L"\\skin\\");
    CPaintManagerUI::SetResourceZip(L"skin_" + code + L".skin",
                                    platform::Settings().skin_archive_password);
  }
  testsupport::TestMachine machine_;
};

// Clicks a control of a live window with the real pointer.
bool RealClick(uilib::UiDriver& d, const std::wstring& name) {
  CControlUI* c = d.Find(name);
  return c && livetest::ClickAt(d.window(), livetest::CentreOf(c));
}

// Runs `step` from a timer of the thread (so inside whatever loop runs) until it answers true.
std::function<bool()> g_step;
bool g_step_busy = false;
void RunWhen(std::function<bool()> step) {
  g_step = std::move(step);
  SetTimer(nullptr, 0, 10, +[](HWND, UINT, UINT_PTR id, DWORD) {
    if (g_step_busy || !g_step) return;
    g_step_busy = true;
    bool done = g_step();
    g_step_busy = false;
    if (done) {
      KillTimer(nullptr, id);
      g_step = nullptr;
    }
  });
}

TEST_F(LiveDialogsTest, MessageBoxOnTheDisplayIsThePaintersImageInEnglishAndRightToLeft) {
  struct Case {
    std::wstring skin;
    std::int32_t language;
    std::wstring caption, text;
    std::string name;
  } cases[] = {
      {L"en", 0, L"Ravendel", L"3 missing files were found. Do you want to repair them now?",
       "message_dlg_en"},
      {L"il", 1255, L"רבנדל", L"נמצאו 3 קבצים חסרים. האם לתקן אותם עכשיו?", "message_dlg_il"},
  };
  for (const auto& c : cases) {
    UseSkin(c.skin);
    AppInfo().LanguageId = c.language;
    double difference = 1;
    bool clicked = false;
    uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
      ASSERT_TRUE(livetest::ShownLatest(d.window()));
      difference = livetest::ScreenDifference(d.window(), c.name);
      clicked = RealClick(d, L"btnYes");
    });
    EXPECT_EQ(ShowMessageBox(nullptr, c.text, c.caption, MB_YESNO | MB_ICONQUESTION, false),
              IDYES)
        << c.name;
    EXPECT_TRUE(clicked);
    EXPECT_LT(difference, 0.002) << c.name;
  }
}

TEST_F(LiveDialogsTest, RepairProgressDialogOnTheDisplayIsThePaintersImage) {
  testsupport::MessageSink parent;
  CDllScanner engine(nullptr);
  auto* dlg = new CDownloadFileDlg(&engine, kScanAll, 0, L"", L"");
  ASSERT_TRUE(dlg->Create(parent.hwnd(), kDialogStyle, 0));
  dlg->CenterWindow();
  double finished = 1, progress = 1;
  uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
    ASSERT_TRUE(livetest::PumpUntil([&] { return d.Visible(L"btnComplete"); }));
    ASSERT_TRUE(livetest::ShownLatest(d.window()));
    finished = livetest::ScreenDifference(d.window(), "dlg_downloadfile_done");
    SendMessageW(d.window(), WM_REPAIR_PROGRESS, 50, 0);
    ASSERT_TRUE(livetest::ShownLatest(d.window()));
    progress = livetest::ScreenDifference(d.window(), "dlg_downloadfile_progress");
    EXPECT_TRUE(RealClick(d, L"btnComplete"));
  });
  dlg->ShowModal();
  delete dlg;
  EXPECT_LT(finished, 0.002);
  EXPECT_LT(progress, 0.002);
}

// A worker posts progress to a modal message box's owner window while the box is up: both stay
// painted on the display, the owner's bar follows the worker, and the box still answers a click.
TEST_F(LiveDialogsTest, ModalDialogOverAWindowKeepsBothPaintedWhileAWorkerPostsProgress) {
  testsupport::MessageSink parent;
  CDllScanner engine(nullptr);
  auto* owner = new CDownloadFileDlg(&engine, kScanAll, 0, L"", L"");
  ASSERT_TRUE(owner->Create(parent.hwnd(), kDialogStyle, 0));
  owner->CenterWindow();
  static HWND s_owner;
  s_owner = owner->GetHWND();
  std::atomic<bool> stop{false};
  std::atomic<int> posted{0};
  std::vector<double> owner_differences, box_differences;
  int bar_seen = -1;
  bool answered = false;
  uilib::RunWhenReady(L"QuenlixDlg", [&](uilib::UiDriver& d) {
    if (d.window() != s_owner) return;
    ASSERT_TRUE(livetest::PumpUntil([&] { return d.Visible(L"btnComplete"); }));
    platform::ThreadHandle worker([&] {
      for (int p = 10; !stop && p <= 90; p = p >= 90 ? 10 : p + 10) {
        PostMessageW(s_owner, WM_REPAIR_PROGRESS, static_cast<WPARAM>(p), 0);
        ++posted;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
      }
    });
    RunWhen([&] {
      HWND shown = uilib::UiDriver::FindWindowOfThread(L"QuenlixDlg");
      if (!shown || shown == s_owner) return false;
      uilib::UiDriver box(shown);
      // Side by side, so the screen shows all of both.
      RECT o{}, b{};
      GetWindowRect(s_owner, &o);
      GetWindowRect(shown, &b);
      SetWindowPos(shown, nullptr, o.left, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      SetWindowPos(s_owner, nullptr, o.left, b.bottom - b.top + 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      for (int round = 0; round < 3; ++round) {
        int before = posted;
        bool ok = livetest::PumpUntil([&] { return posted > before + 2; }) &&
                  livetest::PumpUntil([&] {
                    return uilib::live::ShowsLatestFrame(s_owner) &&
                           uilib::live::ShowsLatestFrame(box.window());
                  });
        if (!ok) {
          ADD_FAILURE() << "no progress, or not painted, in round " << round;
          break;
        }
        // The owner's latest progress is on the display under the box.
        owner_differences.push_back(livetest::ScreenDifference(s_owner, "modal_owner" + std::to_string(round)));
        box_differences.push_back(livetest::ScreenDifference(box.window(), "modal_box" + std::to_string(round)));
      }
      bar_seen = static_cast<CProgressUI*>(d.Find(L"progress"))->GetValue();
      answered = RealClick(box, L"btnYes");
      return true;
    });
    EXPECT_EQ(ShowMessageBox(s_owner, L"Still repairing?", L"Ravendel", MB_YESNO, false), IDYES);
    stop = true;
    worker.Wait(5000);
    EXPECT_TRUE(RealClick(d, L"btnComplete"));
  });
  owner->ShowModal();
  delete owner;
  EXPECT_TRUE(answered);
  EXPECT_GE(bar_seen, 5);
  ASSERT_EQ(owner_differences.size(), 3u);
  for (double d : owner_differences) EXPECT_LT(d, 0.002);
  for (double d : box_differences) EXPECT_LT(d, 0.002);
}

// On the desktop a web address goes to the desktop's browser (xdg-open) as one argument, and
// the shell's record stays empty; other addresses start nothing.
TEST_F(LiveDialogsTest, WebAddressesGoToTheDesktopsBrowser) {
  testsupport::TempDir bin;
  std::filesystem::path out = bin.path() / "opened.txt";
  std::ofstream(bin.path() / "xdg-open") << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '"
                                          << out.string() << "'\n";
  std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
  std::string path = bin.path().string() + ":" + std::getenv("PATH");
  setenv("PATH", path.c_str(), 1);
  platform::ClearShellExecuteCalls();
  OpenUrlInBrowser(L"file:///etc/passwd", nullptr);
  OpenUrlInBrowser(L"https://example.com/a b?q=\"x\";echo", nullptr);
  ASSERT_TRUE(livetest::PumpUntil([&] { return std::filesystem::exists(out); }));
  livetest::PumpUntil([] { return false; }, 200);  // a second start would show by now
  std::stringstream opened;
  opened << std::ifstream(out).rdbuf();
  EXPECT_EQ(opened.str(), "1|https://example.com/a b?q=\"x\";echo\n");
  EXPECT_TRUE(platform::ShellExecuteCalls().empty());
}

// One skin of the installed archive in a window of its own, as the program's windows show it.
class SkinWnd : public WindowImplBase {
 public:
  explicit SkinWnd(std::wstring skin) : skin_(std::move(skin)) {}
  std::wstring GetSkinXmlName() override { return skin_; }
  CPaintManagerUI& pm() { return m_pm; }

 protected:
  std::wstring GetWndClassName() const override { return L"LiveSkinWnd"; }

 private:
  std::wstring skin_;
};

// The columns of `box` in an image that hold dark pixels (text and caret), or {-1, -1}; the
// rows of the box's border are left out.
std::pair<int, int> DarkColumns(cairo_surface_t* image, const RECT& box) {
  cairo_surface_flush(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
  std::pair<int, int> ink{-1, -1};
  for (int y = std::max<int>(0, box.top + 2); y < std::min<int>(h, box.bottom - 2); ++y)
    for (int x = std::max<int>(0, box.left); x < std::min<int>(w, box.right); ++x) {
      const unsigned char* px = data + y * stride + 4 * x;  // B, G, R, A
      if (px[0] < 110 && px[1] < 110 && px[2] < 110) {
        ink.first = ink.first < 0 ? x : std::min(ink.first, x);
        ink.second = std::max(ink.second, x);
      }
    }
  return ink;
}

// A DLL name typed with the real keyboard into the manual page's by-name box stands off the
// box's border by the box's text padding on the reading start's side: the left in English, the
// right in Arabic. The screenshots are kept for a person to look at.
TEST_F(LiveDialogsTest, ANameTypedIntoTheByNameBoxKeepsItsPaddingFromTheBorderInBothDirections) {
  struct Case {
    std::wstring skin;
    std::int32_t language;
    bool rtl;
  } cases[] = {{L"en", 0, false}, {L"ar", 864, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(text::WideToUtf8(c.skin));
    UseSkin(c.skin);
    AppInfo().LanguageId = c.language;
    SkinWnd wnd(L"skin.xml");
    ASSERT_TRUE(wnd.Create(nullptr, L"Ravendel", WS_POPUP, c.rtl ? WS_EX_RTLREADING : 0, 40, 40, 0, 0));
    auto* edit = static_cast<CEditUI*>(wnd.pm().FindControl(L"editRepairPath_ManualDll"));
    ASSERT_TRUE(edit);
    for (CControlUI* p = edit; p->GetParent(); p = p->GetParent())
      if (auto* tab = static_cast<CTabLayoutUI*>(p->GetParent()->GetInterface(L"TabLayout"))) tab->SelectItem(p, false);
    for (const wchar_t* option : {L"optManual", L"optManualDll"})  // the page's buttons as the program shows them
      if (auto* o = static_cast<COptionUI*>(wnd.pm().FindControl(option)->GetInterface(L"Option"))) o->Selected(true, false);
    wnd.ShowWindow(true);
    ASSERT_TRUE(livetest::ShownLatest(wnd.GetHWND()));
    ASSERT_TRUE(livetest::ClickAt(wnd.GetHWND(), livetest::CentreOf(edit)));
    ASSERT_TRUE(livetest::Xdo({"type", "--delay", "20", "msvcr100.dll"}));
    ASSERT_TRUE(livetest::PumpUntil([&] { return edit->GetText() == L"msvcr100.dll"; })) << text::WideToUtf8(edit->GetText());
    ASSERT_TRUE(livetest::ShownLatest(wnd.GetHWND()));
    cairo_surface_t* shot = livetest::Screenshot(
        wnd.GetHWND(), livetest::ArtifactDir() / ("manual_by_name_" + text::WideToUtf8(c.skin) + ".png"));
    ASSERT_TRUE(shot);
    const RECT box = edit->GetPos();
    const RECT& pad = edit->GetTextPadding();
    auto [first, last] = DarkColumns(shot, box);
    cairo_surface_destroy(shot);
    ASSERT_GE(first, 0) << "no text on the display";
    if (c.rtl) {
      EXPECT_LE(last, box.right - 1 - pad.left) << "the name runs into the padding at the box's right";
      EXPECT_GE(first, box.left + pad.right);
    } else {
      EXPECT_GE(first, box.left + pad.left) << "the name runs into the padding at the box's left";
      EXPECT_LE(last, box.right - 1 - pad.right);
    }
    DestroyWindow(wnd.GetHWND());
  }
}

// Where a button of the chooser with the given label lies in it (its left edge), or -1.
int ButtonX(GtkWindow* chooser, const std::string& label) {
  int found = -1;
  livetest::ForEachWidget(GTK_WIDGET(chooser), [&](GtkWidget* w) {
    const char* text = GTK_IS_BUTTON(w) ? gtk_button_get_label(GTK_BUTTON(w)) : nullptr;
    int x = 0, y = 0;
    if (text && label == text && gtk_widget_translate_coordinates(w, GTK_WIDGET(chooser), 0, 0, &x, &y)) found = x;
  });
  return found;
}

// The file chooser speaks the program's language, not English: its buttons, title, tip and
// list header in German and in Arabic; in Arabic it is laid out right to left like the program's
// windows (its button row and its path row mirrored). Closed with the real Escape key. The
// screenshots are kept for a person to look at.
TEST_F(LiveDialogsTest, TheFileChooserSpeaksTheProgramsLanguageInItsDirection) {
  struct Case {
    std::string code;
    std::int32_t language;
    std::string open, cancel, up, name;
    bool rtl;
  } cases[] = {
      {"de", 1141, "Öffnen", "Abbrechen", "Eine Ebene nach oben", "Name", false},
      {"ar", 864, "فتح", "إلغاء", "الانتقال إلى المجلد الأعلى", "الاسم", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const std::wstring dat = text::Utf8ToWide(c.code) + L".dat";
    machine_.WriteFile(std::wstring(kProgramFolder) + L"\\language\\" + dat,
                       testsupport::ReadHostFile(testsupport::BuildDir() / "program" / "language" / dat));
    AppInfo().LanguageId = c.language;
    std::string texts;
    bool looked = false, rtl = false;
    int open_x = -1, cancel_x = -1, up_x = -1, location_x = -1;
    RunWhen([&] {
      GtkWindow* chooser = livetest::ChooserWindow();
      if (!chooser || !gtk_window_is_active(chooser)) return false;
      livetest::ShownTexts(GTK_WIDGET(chooser), &texts);
      open_x = ButtonX(chooser, c.open);
      cancel_x = ButtonX(chooser, c.cancel);
      livetest::ForEachWidget(GTK_WIDGET(chooser), [&](GtkWidget* w) {
        int x = 0, y = 0;
        if (!gtk_widget_translate_coordinates(w, GTK_WIDGET(chooser), 0, 0, &x, &y)) return;
        if (GTK_IS_ENTRY(w) && location_x < 0) location_x = x;
        if (GTK_IS_BUTTON(w) && gtk_widget_get_has_tooltip(w) && up_x < 0) up_x = x;
      });
      rtl = gtk_widget_get_direction(GTK_WIDGET(chooser)) == GTK_TEXT_DIR_RTL;
      int x = 0, y = 0, w = 0, h = 0;
      gtk_window_get_position(chooser, &x, &y);
      gtk_window_get_size(chooser, &w, &h);
      uilib::live::RunTool({"import", "-window", "root", "-crop",
                            std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y),
                            (livetest::ArtifactDir() / ("file_chooser_" + c.code + ".png")).string()});
      looked = true;
      livetest::Xdo({"key", "Escape"});
      return true;
    });
    EXPECT_EQ(ShowOpenExeDialog(nullptr), L"");
    ASSERT_TRUE(looked);
    for (const std::string& word : {c.open, c.cancel, c.up, c.name})
      EXPECT_NE(texts.find(word + "\n"), std::string::npos) << word << " not shown in:\n" << texts;
    for (const std::string english : {"_Open", "Open", "_Cancel", "Cancel", "Up one folder"})
      EXPECT_EQ(texts.find("\n" + english + "\n"), std::string::npos) << english << " shown in:\n" << texts;
    EXPECT_EQ(texts.substr(0, texts.find('\n')), c.open) << "the title";
    EXPECT_EQ(rtl, c.rtl);
    ASSERT_GE(open_x, 0);
    ASSERT_GE(cancel_x, 0);
    ASSERT_GE(up_x, 0);
    ASSERT_GE(location_x, 0);
    // Left to right the answer comes last, after Cancel, and the path follows the up button;
    // right to left both rows are mirrored.
    EXPECT_EQ(open_x < cancel_x, c.rtl) << "open at " << open_x << ", cancel at " << cancel_x;
    EXPECT_EQ(location_x < up_x, c.rtl) << "path at " << location_x << ", up at " << up_x;
  }
}

}  // namespace
