// Start-up benchmark: the program from its start to its first frame on the display, against
// `zenity --info` from its start to its first mapped window, on the same X display (a private
// Xvfb when none is set). Both are timed to the moment xdotool sees their window mapped and
// visible; best of a few runs each. Needs the program built beside the benchmark (ravendel, its
// language files and skins) and the live face of the UI library.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/bench_util.h"
#include "platform/files/win_file.h"
#include "platform/machine/machine.h"
#include "platform/process/process.h"
#include "platform/windows/window.h"
#include "services/test_machine.h"

namespace {

using testsupport::RunCommand;

constexpr int kRuns = 3;

// Seconds from `start` (a command run in the background; *pid gets its process id) until a
// visible window whose title matches `title` is mapped; negative when none came within 30 s.
double TimeToWindow(const std::string& start, const std::string& title, std::string* pid) {
  const auto t0 = std::chrono::steady_clock::now();
  RunCommand(start + " >/dev/null 2>&1 & echo $!", pid);
  const int found = RunCommand("timeout 30 xdotool search --sync --onlyvisible --name '" + title + "' >/dev/null 2>&1");
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return found == 0 ? s : -1;
}

// Waits until no visible window whose title matches `title` is left, so that the next run
// cannot meet the window of the last one.
void WaitUntilGone(const std::string& title) {
  for (int i = 0; i < 200; ++i) {
    if (RunCommand("xdotool search --onlyvisible --name '" + title + "' >/dev/null 2>&1") != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

// Closes the running program through its window, as a user would, and waits for its end.
void CloseProgram() {
  for (int i = 0; i < 200; ++i) {
    HWND window = FindWindowW(L"QuenlixWndClass", nullptr);
    if (!window) return;
    PostMessageW(window, WM_CLOSE, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

int main() {
  std::string xvfb_pid;
  if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
    int n = 95;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) ++n;
    RunCommand("Xvfb :" + std::to_string(n) + " -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 & echo $! ",
               &xvfb_pid);
    for (int i = 0; i < 100 && !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    setenv("DISPLAY", (":" + std::to_string(n)).c_str(), 1);
  }
  unsetenv("RAVENDEL_HEADLESS");

  const auto build = testsupport::BuildDir();
  testsupport::TestMachine machine;
  std::string out;
  if (RunCommand("'" + (testsupport::SourceDir() / "tools" / "make-machine").string() + "' '" + machine.root().string() +
                     "' --install-program '" + build.string() + "' 2>&1",
                 &out) != 0) {
    std::printf("startup_bench: the program could not be installed: %s\n", out.c_str());
    return 1;
  }
  platform::ReloadMachine();
  const std::string launcher =
      "'" + machine.Host(L"C:\\Program Files (x86)\\Ravendel\\Ravendel.exe").string() + "'";

  double ours = 1e300, peer = 1e300;
  bool ok = true;
  for (int i = 0; i < kRuns && ok; ++i) {
    std::string pid;
    const double s = TimeToWindow(launcher, "Ravendel", &pid);
    CloseProgram();
    WaitUntilGone("Ravendel");
    if (s < 0) ok = false;
    else ours = std::min(ours, s);
  }
  for (int i = 0; i < kRuns; ++i) {
    std::string pid;
    const double s = TimeToWindow("zenity --info --title=StartupBenchPeer --text=peer", "StartupBenchPeer", &pid);
    if (std::atoi(pid.c_str()) > 0) RunCommand("kill " + std::to_string(std::atoi(pid.c_str())) + " 2>/dev/null");
    WaitUntilGone("StartupBenchPeer");
    if (s >= 0) peer = std::min(peer, s);
  }
  if (!xvfb_pid.empty()) RunCommand("kill " + xvfb_pid + " 2>/dev/null");
  if (!ok) {
    std::printf("startup_bench: the program's window never appeared on the display (is the live face built?)\n");
    return 1;
  }
  bench::PrintRatio("startup_first_frame_vs_zenity", ours, peer);
  return 0;
}
