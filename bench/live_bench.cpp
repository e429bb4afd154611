// The message dialog's first frame on a real display (a private Xvfb), against `zenity --info`:
// both are started as new processes and timed until their first window is on the display
// (viewable), so each pays its own process start, toolkit start and first paint.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/bench_util.h"
#include "core/app_identity.h"
#include "core/message_box.h"
#include "platform/registry/deployment_settings.h"
#include "services/test_machine.h"
#include "ui/message_dlg.h"
#include "uilib/live/live_window.h"
#include "uilib/live/live_xvfb.h"
#include "uilib/paint_manager.h"

namespace {

constexpr int kRuns = 5;
constexpr wchar_t kProgramFolder[] = L"C:\\Program Files (x86)\\Ravendel";

bool AnyWindowViewable() {
  return uilib::live::RunTool({"xdotool", "search", "--onlyvisible", "--class", "."}, nullptr, 2000);
}

// Seconds from starting the program until a window of it is viewable; negative on failure.
double TimeToFirstWindow(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  auto t0 = std::chrono::steady_clock::now();
  int pid = uilib::live::StartProgram(args, env);
  if (pid <= 0) return -1;
  double seconds = -1;
  while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20)) {
    if (AnyWindowViewable()) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      break;
    }
  }
  uilib::live::StopProgram(pid);
  // The next run starts on an empty display.
  while (AnyWindowViewable()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return seconds;
}

// The child: the program's message box, live, on the display it was given. It is stopped before
// it could remove its machine, so the machine goes into the temporary folder it was given, which
// the parent removes.
int ShowMessageBoxLive(const char* temp_folder) {
  setenv("TMPDIR", temp_folder, 1);
  std::string error;
  const char* source = std::getenv("RAVENDEL_SOURCE_DIR");
  const char* build = std::getenv("RAVENDEL_BUILD_DIR");
  if (!source || !build) return 2;
  if (!platform::LoadSettingsFile(std::string(source) + "/res/settings.example.ini", &error)) return 2;
  testsupport::TestMachine machine;
  AppInfo().ProgramFolder = kProgramFolder;
  AppInfo().LanguageId = 0;
  auto skins = machine.Host(std::wstring(kProgramFolder) + L"\\skin");
  std::filesystem::create_directories(skins);
  std::filesystem::copy_file(std::filesystem::path(build) / "skin" / "skin_en.skin", skins / "skin_en.skin");
  CPaintManagerUI::SetSkinPath(std::wstring(kProgramFolder) + L"\\skin\\");
  CPaintManagerUI::SetResourceZip(L"skin_en.skin", platform::Settings().skin_archive_password);
  if (!uilib::live::StartLiveFace()) return 3;
  InstallMessageDialog();
  ShowMessageBox(nullptr, L"3 missing files were found. Do you want to repair them now?", L"Ravendel",
                 MB_YESNO | MB_ICONQUESTION, false);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--message-box") return ShowMessageBoxLive(argv[2]);
  uilib::live::PrivateDisplay display;
  std::string error;
  if (!display.Start(1280, 800, &error)) {
    std::fprintf(stderr, "live_bench: %s\n", error.c_str());
    return 1;
  }
  std::string build = std::filesystem::canonical("/proc/self/exe").parent_path().string();
  std::vector<std::string> env{std::string("RAVENDEL_SOURCE_DIR=") + RAVENDEL_SOURCE_DIR,
                               "RAVENDEL_BUILD_DIR=" + build};
  const testsupport::TempDir children_tmp;
  double ours = 1e300, peer = 1e300;
  for (int i = 0; i < kRuns; ++i) {
    double o = TimeToFirstWindow({"/proc/self/exe", "--message-box", children_tmp.path().string()}, env);
    double p = TimeToFirstWindow({"zenity", "--info", "--text=3 missing files were found."}, {});
    if (o < 0 || p < 0) {
      std::fprintf(stderr, "live_bench: a window never came (ours %.3f, zenity %.3f)\n", o, p);
      return 1;
    }
    ours = std::min(ours, o);
    peer = std::min(peer, p);
  }
  bench::PrintRatio("message_dialog_first_frame_vs_zenity", ours, peer);
  return 0;
}
