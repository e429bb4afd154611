// A demo session as a new user has it: run-demo (what scripts/run starts) on a private X
// display, driven with real input through xdotool. The services' own idle time-out is made
// short; the session sits idle past it, then the user repairs everything the scan found
// (installers included, run through Wine), a new copy of the program starts as a language
// switch starts one (beside a helper process of the program's, which is no copy), and the user
// closes both copies with their close boxes; the run ends with its Wine server and the
// server's folder gone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/win_file.h"
#include "platform/machine/machine.h"
#include "platform/process/process.h"
#include "platform/text/text.h"
#include "services/repair_services.h"
#include "services/test_machine.h"
#include "tests/demo_output.h"
#include "tests/support/required_tool.h"
#include "uilib/builder.h"
#include "uilib/controls.h"
#include "uilib/live/live_test_fixture.h"
#include "uilib/live/live_xvfb.h"
#include "uilib/paint_manager.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kServiceIdleSeconds = 3;
constexpr wchar_t kProgram[] = L"C:\\Program Files (x86)\\Ravendel\\Ravendel.exe";
constexpr wchar_t kProgramFolder[] = L"C:\\Program Files (x86)\\Ravendel";

// A control of a skin window, laid out as the program lays the window out at its own size.
struct SkinControl {
  SIZE window{};
  POINT centre{};     // in the window
  POINT plain{};      // a point of its background, clear of its text
  DWORD bkcolor = 0;  // ARGB
};

// `hidden` and `shown`: controls whose visibility the program changes, as they stand then; the
// tab pages that hold the control are the ones shown.
SkinControl LayOut(const std::string& skin, const std::wstring& name, const std::vector<std::wstring>& hidden = {},
                   const std::vector<std::wstring>& shown = {}) {
  SkinControl out;
  CPaintManagerUI pm;
  CDialogBuilder builder;
  const std::string markup = testsupport::ReadHostFile(testsupport::SourceDir() / "res" / "skin" / skin);
  CControlUI* root = builder.Create(text::Utf8ToWide(markup), nullptr, nullptr, &pm);
  if (!root || !pm.AttachDialog(root)) return out;
  for (const auto& h : hidden)
    if (CControlUI* c = pm.FindControl(h)) c->SetVisible(false);
  for (const auto& s : shown)
    if (CControlUI* c = pm.FindControl(s)) c->SetVisible(true);
  CControlUI* c = pm.FindControl(name);
  for (CControlUI* page = c; page && page->GetParent(); page = page->GetParent())
    if (auto* tab = static_cast<CTabLayoutUI*>(page->GetParent()->GetInterface(L"TabLayout")))
      tab->SelectItem(page, false);
  out.window = pm.GetInitSize();
  root->SetPos(RECT{0, 0, out.window.cx, out.window.cy});
  if (c) {
    const RECT r = c->GetPos();
    out.centre = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    out.plain = POINT{r.left + 4, out.centre.y};
    out.bkcolor = c->GetBkColor();
  }
  return out;
}

// A top-level window on the display, as xdotool reports it.
struct XWindow {
  std::string id, name;
  int pid = 0;  // _NET_WM_PID; 0 when the window names none
  int x = 0, y = 0, width = 0, height = 0;
  bool Sized(SIZE s) const { return width == s.cx && height == s.cy; }
  std::string Describe() const {
    std::string command = testsupport::ReadHostFile("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : command) c = c ? c : ' ';
    return "\"" + name + "\" " + std::to_string(width) + "x" + std::to_string(height) + " of process " +
           std::to_string(pid) + " (" + command + ")";
  }
};

std::vector<std::string> VisibleIds() {
  std::string text;
  livetest::Xdo({"search", "--onlyvisible", "--name", ""}, &text);
  std::istringstream in(text);
  std::vector<std::string> ids;
  for (std::string id; in >> id;) ids.push_back(id);
  return ids;
}

bool Shown(const XWindow& w) {
  for (const std::string& id : VisibleIds())
    if (id == w.id) return true;
  return false;
}

std::vector<XWindow> VisibleWindows() {
  std::vector<XWindow> windows;
  for (const std::string& id : VisibleIds()) {
    XWindow w;
    w.id = id;
    std::string geometry, pid;
    if (!livetest::Xdo({"getwindowgeometry", "--shell", id}, &geometry)) continue;  // gone meanwhile
    std::istringstream g(geometry);
    for (std::string line; std::getline(g, line);) {
      const auto eq = line.find('=');
      const std::string key = line.substr(0, eq);
      const int value = eq == std::string::npos ? 0 : std::atoi(line.c_str() + eq + 1);
      if (key == "X") w.x = value;
      if (key == "Y") w.y = value;
      if (key == "WIDTH") w.width = value;
      if (key == "HEIGHT") w.height = value;
    }
    if (livetest::Xdo({"getwindowpid", id}, &pid)) w.pid = std::atoi(pid.c_str());
    livetest::Xdo({"getwindowname", id}, &w.name);
    while (!w.name.empty() && w.name.back() == '\n') w.name.pop_back();
    windows.push_back(w);
  }
  return windows;
}

// The colour the display shows at a screen point, as 0xRRGGBB; -1 when it cannot be read.
long ScreenColour(int x, int y) {
  std::string out;
  if (!uilib::live::RunTool({"import", "-window", "root", "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y),
                             "-depth", "8", "txt:-"},
                            &out))
    return -1;
  const auto hash = out.rfind('#');  // the first one opens a comment line
  return hash == std::string::npos ? -1 : std::strtol(out.substr(hash + 1, 6).c_str(), nullptr, 16);
}

bool ClickAt(int x, int y) { return livetest::MoveTo(x, y) && livetest::Xdo({"click", "1"}); }

// Whether a process runs: it is there and has not ended (an ended one not yet collected is a
// zombie, state Z).
bool Running(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto name_end = stat.rfind(')');  // the state follows the parenthesised name
  return pid > 0 && name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] != 'Z' &&
         stat[name_end + 2] != 'X';
}

// A process the test started, ended (TERM) when the test is done with it.
struct Stopper {
  explicit Stopper(int p) : pid(p) {}
  ~Stopper() { Stop(); }
  void Stop() const {
    if (Running(pid)) testsupport::RunCommand("kill -TERM " + std::to_string(pid));
  }
  int pid;
};

int CountLines(const std::string& text, const std::string& line) {
  int n = 0;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) n += l == line;
  return n;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto end = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Clicks the centre of a control until its window is gone: a click a busy display lost is made
// again, a few seconds on, where the window is then. The screen of a failure is kept.
bool ClickAway(const XWindow& window, const SkinControl& control) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    XWindow now = window;
    for (const XWindow& w : VisibleWindows())
      if (w.id == window.id) now = w;
    if (!ClickAt(now.x + control.centre.x, now.y + control.centre.y)) return false;
    if (WaitUntil([&] { return !Shown(window); }, std::chrono::seconds(5))) return true;
  }
  uilib::live::RunTool({"import", "-window", "root", (livetest::ArtifactDir() / "demo_session_click.png").string()});
  return false;
}

// run-demo started in the background with its output in a file, and a Windows runner's
// prefix of its own that Wine has yet to make; asked to stop (as Ctrl-C does) when the test ends
// before it did.
class DemoRun {
 public:
  explicit DemoRun(const fs::path& build) : log_(dir_.path() / "run-demo.log"), prefix_(dir_.path() / "prefix") {
    std::string pid;
    status_ = testsupport::RunCommand("RAVENDEL_PEER_IDLE_TIMEOUT=" + std::to_string(kServiceIdleSeconds) +
                                " env -u DBUS_SESSION_BUS_ADDRESS '" + (build / "run-demo").string() + "' --build '" +
                                build.string() + "' --wine-prefix '" + prefix_.string() + "' >'" + log_.string() +
                                "' 2>&1 </dev/null & echo $!",
                            &pid);
    pid_ = std::atoi(pid.c_str());
    started_ = pid;
  }
  ~DemoRun() {
    if (Running(pid_)) {
      testsupport::RunCommand("kill -TERM " + std::to_string(pid_));
      WaitUntil([&] { return !Running(pid_); }, std::chrono::seconds(30));
    }
    // The prefix outlives run-demo (as it does for scripts/run); a server a failed run left
    // goes before it.
    const auto server = fs::path(testsupport::FindWindowsRunner()).parent_path() / "wineserver";
    testsupport::RunCommand("WINEPREFIX='" + prefix_.string() + "' '" + server.string() + "' -k 2>/dev/null");
    testsupport::RemoveWineServerFolder(prefix_);
  }
  int pid() const { return pid_; }
  const fs::path& prefix() const { return prefix_; }
  // How the start went, for a failure message.
  std::string Start() const { return "start status " + std::to_string(status_) + ", said \"" + started_ + "\""; }
  std::string Log() const { return testsupport::ReadHostFile(log_); }
  // The machine folder the log names.
  fs::path Machine() const { return demotest::MachineOf(Log()); }

 private:
  testsupport::TempDir dir_;
  fs::path log_, prefix_;
  int pid_ = 0, status_ = 0;
  std::string started_;
};

TEST(DemoSession, ServicesOutliveTheirIdleTimeOutWineShowsNothingAndTheEndIsPrompt) {
  const fs::path build = testsupport::BuildDir();
  ASSERT_TRUE(fs::exists(build / "run-demo")) << "build run-demo";
  REQUIRE_TOOL(!testsupport::FindWindowsRunner().empty(), testsupport::kNoWindowsRunner);
  // Where the user clicks, from the program's own skins.
  const SkinControl main_close = LayOut("skin.xml", L"btnClose");
  const SkinControl repair_now = LayOut("dlg_message.xml", L"btnYes");
  const SkinControl question_close = LayOut("dlg_message.xml", L"btnClose");
  const SkinControl manual = LayOut("skin.xml", L"optManual");
  const SkinControl browse = LayOut("skin.xml", L"btnChangeDir_ManualExe");
  ASSERT_GT(browse.centre.x, 0);
  const SkinControl done = LayOut("dlg_downloadfile.xml", L"btnComplete", {L"btnStop"}, {L"btnComplete"});
  ASSERT_GT(done.centre.x, 0);
  ASSERT_GT(repair_now.centre.x, 0);

  uilib::live::PrivateDisplay display;
  std::string error;
  REQUIRE_TOOL(display.Start(1280, 800, &error), "no private X display: " + error);
  DemoRun demo(build);
  ASSERT_TRUE(Running(demo.pid())) << demo.Start() << "\n" << demo.Log();

  // The program's window (after the runner's prefix and the program's start), then the scan's
  // question whether to repair.
  XWindow main, question;
  auto find = [&](XWindow* out, SIZE size, int pid) {
    for (const XWindow& w : VisibleWindows()) {
      if (w.Sized(size) && w.pid > 0 && (pid == 0 || w.pid == pid)) {
        *out = w;
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(WaitUntil([&] { return find(&main, main_close.window, 0); }, std::chrono::minutes(3)))
      << demo.Log();
  ASSERT_TRUE(WaitUntil([&] { return find(&question, repair_now.window, main.pid); }, std::chrono::minutes(1)))
      << demo.Log();
  // The set-up made the prefix, and with it a folder of its server in the temporary folder: the
  // one the run's end is to remove.
  EXPECT_EQ(testsupport::WineServerFolders(demo.prefix()).size(), 1u);

  // The session sits idle for longer than the services' own time-out.
  std::this_thread::sleep_for(std::chrono::seconds(2 * kServiceIdleSeconds));
  ASSERT_TRUE(ClickAway(question, repair_now));

  // The repair, watched until its Done button shows: every window on the display meanwhile is
  // the program's.
  std::set<std::string> foreign;
  XWindow dialog;
  long colour = -1;
  const bool finished = WaitUntil(
      [&] {
        bool shown = false;
        for (const XWindow& w : VisibleWindows()) {
          if (w.pid > 0 && w.pid != main.pid) foreign.insert(w.Describe());
          if (w.pid == main.pid && w.Sized(done.window)) {
            dialog = w;
            shown = true;
          }
        }
        colour = shown ? ScreenColour(dialog.x + done.plain.x, dialog.y + done.plain.y) : -1;
        return colour == static_cast<long>(done.bkcolor & 0xFFFFFF);
      },
      std::chrono::minutes(2));
  // What the user saw then, for a person to look at.
  const fs::path shot = livetest::ArtifactDir() / "demo_session_repair.png";
  uilib::live::RunTool({"import", "-window", "root", shot.string()});
  ASSERT_TRUE(finished) << "the repair did not end (the screen: " << shot.string() << "; the dialog "
                        << (dialog.id.empty() ? "not seen" : dialog.Describe()) << ", colour " << std::hex << colour
                        << std::dec << ")\n"
                        << demo.Log();
  EXPECT_TRUE(foreign.empty()) << "windows not the program's during the repair: " << ::testing::PrintToString(foreign)
                               << "\n" << demo.Log();
  // The packages came from the services after the pause: the installers among them ran.
  const std::string runs = testsupport::ReadHostFile(demo.Machine() / "installer-runs.txt");
  EXPECT_NE(runs.find("/install"), std::string::npos) << "no installer ran; the services did not answer";

  ASSERT_TRUE(ClickAway(dialog, done));

  // The file chooser of the manual repair, opened and left with Escape: GTK keeps the settings
  // it saves then (a settings store that would want a session bus).
  ASSERT_TRUE(ClickAt(main.x + manual.centre.x, main.y + manual.centre.y));
  XWindow chooser;
  auto chooser_shown = [&] {
    for (const XWindow& w : VisibleWindows()) {
      if (w.pid == main.pid && w.id != main.id) {
        chooser = w;
        return true;
      }
    }
    return false;
  };
  for (int attempt = 0; attempt < 3 && !chooser_shown(); ++attempt) {
    ASSERT_TRUE(ClickAt(main.x + browse.centre.x, main.y + browse.centre.y));
    WaitUntil(chooser_shown, std::chrono::seconds(10));
  }
  ASSERT_FALSE(chooser.id.empty()) << "no file chooser came";
  for (int attempt = 0; attempt < 3 && Shown(chooser); ++attempt) {
    livetest::Xdo({"key", "Escape"});
    WaitUntil([&] { return !Shown(chooser); }, std::chrono::seconds(5));
  }
  ASSERT_FALSE(Shown(chooser)) << "the file chooser stays: " << chooser.Describe();

  // The program's helper processes (its web view's) carry its environment and outlive it for a
  // moment: one such stays until after the program's end, and is no copy of the program.
  const std::string program_line = "\"" + text::WideToUtf8(kProgram) + "\"";
  std::string helper_pid;
  testsupport::RunCommand("RAVENDEL_MACHINE='" + demo.Machine().string() + "' RAVENDEL_COMMAND_LINE='" + program_line +
                              "' sleep 600 >/dev/null 2>&1 </dev/null & echo $!",
                          &helper_pid);
  const Stopper helper(std::atoi(helper_pid.c_str()));
  ASSERT_TRUE(Running(helper.pid));

  // A language switch ends the program once it has started a new copy with "/Restart". Such a
  // copy starts here beside the first, which the user then closes: run-demo follows the copy.
  platform::SetMachineRoot(demo.Machine());
  std::wstring line = L"\"" + std::wstring(kProgram) + L"\" /Restart";
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(CreateProcessW(kProgram, line.data(), nullptr, nullptr, FALSE, 0, nullptr, kProgramFolder, nullptr,
                             &started));
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  const int copy_pid = static_cast<int>(started.dwProcessId);
  XWindow copy, copy_question;
  ASSERT_TRUE(WaitUntil([&] { return find(&copy, main_close.window, copy_pid); }, std::chrono::minutes(1)));
  ASSERT_TRUE(WaitUntil([&] { return find(&copy_question, repair_now.window, copy_pid); }, std::chrono::minutes(1)));
  // The copy's window lies over the first one's: raised, the first one's close box is clicked.
  ASSERT_TRUE(livetest::Xdo({"windowraise", main.id}));
  ASSERT_TRUE(ClickAway(main, main_close));
  ASSERT_TRUE(WaitUntil([&] { return !Running(main.pid); }, std::chrono::seconds(30))) << "the program did not end";
  EXPECT_TRUE(WaitUntil([&] { return demo.Log().find("run-demo: the program restarted") != std::string::npos; },
                        std::chrono::seconds(10)))
      << demo.Log();
  EXPECT_TRUE(Running(demo.pid())) << "run-demo ended while a copy of the program runs";
  helper.Stop();

  // The copy's end, with no new copy after it: run-demo ends at once.
  ASSERT_TRUE(livetest::Xdo({"windowraise", copy_question.id}));
  ASSERT_TRUE(ClickAway(copy_question, question_close));
  ASSERT_TRUE(ClickAway(copy, main_close));
  ASSERT_TRUE(WaitUntil([&] { return !Running(copy_pid); }, std::chrono::seconds(30))) << "the copy did not end";
  const auto program_end = Clock::now();
  ASSERT_TRUE(WaitUntil([&] { return !Running(demo.pid()); }, std::chrono::seconds(30))) << "run-demo did not end";
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - program_end);
  EXPECT_LE(after.count(), 2000) << "run-demo ended " << after.count() << " ms after the program";

  // The log holds run-demo's own lines only: no messages of Wine's set-up, GTK or the services.
  const std::string log = demo.Log();
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    bool own = false;
    for (const char* head : {"Windows runner (Wine): ", "Demo machine: ", "Services on loopback: ", "Program: ",
                             "run-demo: "})
      own = own || line.rfind(head, 0) == 0;
    EXPECT_TRUE(own) << line;
  }
  EXPECT_NE(log.find("Windows runner (Wine): "), std::string::npos) << "the runner's prefix was not made beforehand";
  // One line for the one restart.
  EXPECT_EQ(CountLines(log, "run-demo: the program restarted"), 1) << log;
  // Wine's messages went to the log the output names, in the build folder: making the prefix
  // has some.
  const fs::path wine_log = build / "run" / "wine.log";
  EXPECT_NE(log.find(wine_log.string()), std::string::npos) << log;
  EXPECT_NE(testsupport::ReadHostFile(wine_log).find("wine: created the configuration directory"), std::string::npos)
      << testsupport::ReadHostFile(wine_log);
  // The run's Wine server has ended and its folder in the temporary folder is gone; the prefix
  // stays for the next run.
  EXPECT_EQ(testsupport::WineServerFolders(demo.prefix()), std::vector<fs::path>{});
  EXPECT_TRUE(fs::exists(demo.prefix() / "system.reg"));
}

}  // namespace

// The demo (what scripts/demo starts) as a user reads it in a terminal, its errors included:
// its own steps only, with Wine's messages (it makes a prefix of its own) in the log it names.
TEST(DemoProgram, PrintsItsOwnStepsAndWineWritesToTheLogItNames) {
  const fs::path build = testsupport::BuildDir();
  ASSERT_TRUE(fs::exists(build / "demo")) << "build demo";
  REQUIRE_TOOL(!testsupport::FindWindowsRunner().empty(), testsupport::kNoWindowsRunner);
  std::string out;
  const int status = testsupport::RunCommand("RAVENDEL_SOURCE_DIR='" + testsupport::SourceDir().string() +
                                                 "' RAVENDEL_BUILD_DIR='" + build.string() + "' '" +
                                                 (build / "demo").string() + "' 2>&1 </dev/null",
                                             &out);
  EXPECT_EQ(status, 0) << out;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.find("wine:"), std::string::npos) << line;
  const fs::path wine_log = build / "run" / "demo-wine.log";
  EXPECT_NE(out.find(wine_log.string()), std::string::npos) << out;
  EXPECT_NE(testsupport::ReadHostFile(wine_log).find("wine: created the configuration directory"), std::string::npos)
      << testsupport::ReadHostFile(wine_log);
}
