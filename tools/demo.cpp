// demo: the program's main job on a demo machine, through the program's own main window.
//
//   demo [--keep-machine DIR] [--help]
//
// Lays out an emulated Windows 10 machine (64-bit, the program under WOW64) with missing
// libraries in every category — scan lists, error records in the event logs, a program whose
// imports are missing, a DLL offered on the outside site — and starts the local services that
// hold them (S3 test store with the packages, CDN test store, the maker's configuration and
// failure-report service, the outside DLL site). Then it drives the main window headless as a
// user would: a scan of all categories, the repair offered by the repair tip, a second scan, a
// program dropped on the manual page and its missing imports repaired, and one DLL named and a
// version of it repaired. It prints each step as it starts, what it found and where each file
// went, and exits 0 when the second scan finds nothing of what was repaired.
//
// Run it through scripts/demo, which builds what it needs and tells the demo where the build
// is (RAVENDEL_BUILD_DIR). The machine and the services live in temporary folders that are
// removed at the end, and on Ctrl-C; --keep-machine copies the machine to DIR first.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/app_config.h"
#include "core/message_box.h"
#include "engine/dll_scanner.h"
#include "platform/kernel/clock.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/text/text.h"
#include "services/repair_world.h"
#include "ui/main_frame.h"
#include "uilib/test_driver.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RepairWorld;
using testsupport::Source;

const char* const kCategoryNames[] = {"All", "Run-time libraries", "DirectX", "System files", "Program crashes",
                                      "System errors"};

std::string U8(const std::wstring& w) { return text::WideToUtf8(w); }

void Step(const std::string& what) { std::cout << "\n== " << what << std::endl; }

void Usage(std::FILE* to) {
  std::fprintf(to,
               "usage: demo [--keep-machine DIR] [--help]\n"
               "\n"
               "Runs Ravendel's main job on a demo Windows machine through its main window (headless):\n"
               "scan all categories, repair, scan again, then the two manual repairs. Prints each step,\n"
               "what was found and where each file went. Exits 0 when the job succeeded.\n"
               "\n"
               "  --keep-machine DIR  copy the demo machine to DIR at the end, for inspection\n"
               "  --help              this text\n"
               "\n"
               "Run it through scripts/demo, which builds what it needs. Run directly, it needs\n"
               "RAVENDEL_BUILD_DIR set to the build folder (with skin/ and program/language/ in it).\n");
}

// Ctrl-C: the machine folder and the private Wine prefix go at once (the local services end by
// themselves once this process has gone); the demo's waits see the flag meanwhile.
std::atomic<bool> g_interrupted{false};
fs::path g_machine_root;

extern "C" void OnInterrupt(int) {
  g_interrupted = true;
  std::error_code ec;
  if (!g_machine_root.empty()) fs::remove_all(g_machine_root, ec);
  if (const char* prefix = std::getenv("WINEPREFIX")) fs::remove_all(fs::path(prefix).parent_path(), ec);
  std::_Exit(130);
}

// Takes the queued messages until `done` or an interrupt.
bool Wait(const std::function<bool()>& done) {
  return testsupport::PumpUntilUi([&] { return g_interrupted.load() || done(); }) && !g_interrupted;
}

class Demo {
 public:
  explicit Demo(const RepairWorld& world, const testsupport::TestMachine& machine) : world_(world), machine_(machine) {}

  int Run() {
    Step("Opening the main window");
    AppConfig().AutoScan = false;
    for (const wchar_t* day : {L"UpdateDay", L"ToolboxDay"})
      SHSetValueDword(HKEY_CURRENT_USER, L"Software\\Quenlix", day, static_cast<DWORD>(GetLocalTimeNow().day));
    SetMessageDialogRunner([](const MessageDialogRequest& r) {
      std::cout << "  question: " << U8(r.text) << " -> yes" << std::endl;
      return IDYES;
    });
    frame_ = new CMainFrame();
    if (!frame_->Create(nullptr, L"", 0x10CB0000, 0, 0, 0, 800, 600)) {
      std::cout << "demo: the main window could not be made (are the skin archives installed?)\n";
      return 1;
    }
    hwnd_ = frame_->GetHWND();
    if (!Wait([&] { return frame_->m_pm.WindowInitSent(); })) {
      std::cout << "demo: the main window's skin was not built\n";
      return 1;
    }
    driver_ = std::make_unique<uilib::UiDriver>(hwnd_);

    Step("Scan of all categories (the Scan button of the home page)");
    Scan(L"btnHomeRepair1", true);
    const int found_before = found_;
    std::cout << "  repair: " << U8(repairText_) << std::endl;
    for (const auto& lib : world_.libraries()) {
      if (lib.source == Source::kPresent) continue;
      const bool there = machine_.ReadFile(lib.folder + lib.name) == RepairWorld::Payload(lib);
      std::cout << "  " << (there ? "placed     " : "not placed ") << U8(lib.folder + lib.name);
      if (there) std::cout << (lib.source == Source::kCdn ? "  (from the CDN store)" : "  (from the object store)");
      else if (lib.source == Source::kNowhere) std::cout << "  (no store holds it)";
      std::cout << "\n";
    }
    const auto runs = world_.InstallerArgumentsSeen();
    for (const auto& run : runs) std::cout << "  installer ran: " << run << "\n";
    if (!world_.hasRunner())
      std::cout << "  installer packages were not run: no Wine on this host (install wine64)\n";

    if (g_interrupted) return Interrupted();
    Step("Scan again (the Scan again button)");
    Scan(L"btnRescan", false);
    const int left = found_;

    if (g_interrupted) return Interrupted();
    Step("Manual mode: " + U8(RepairWorld::kToolExe) + " dropped on the program page");
    bool manual_ok = ManualProgram();

    if (g_interrupted) return Interrupted();
    Step(std::string("Manual mode: ") + RepairWorld::kSingleDll + " typed on the DLL page, a version repaired");
    bool single_ok = ManualDll();
    if (g_interrupted) return Interrupted();

    const bool ok = found_before > 0 && left < found_before && left == frame_->problemCounts[0] && manual_ok &&
                    single_ok;
    std::cout << "\n" << (ok ? "Demo finished: found " : "Demo FAILED: found ") << found_before
              << " problems, left after the second scan " << left << std::endl;
    DestroyWindow(hwnd_);
    SetMessageDialogRunner(nullptr);
    return ok ? 0 : 1;
  }

 private:
  int Interrupted() {
    std::cout << "\ndemo: interrupted; cleaning up" << std::endl;
    DestroyWindow(hwnd_);
    SetMessageDialogRunner(nullptr);
    return 130;
  }

  // Runs `step` in the first dialog that has the control `name`.
  static void WhenDialogWith(const std::wstring& name, std::function<void(uilib::UiDriver&)> step) {
    uilib::RunWhenReady(L"QuenlixDlg", [name, step](uilib::UiDriver& d) {
      if (d.Exists(name)) step(d);
      else WhenDialogWith(name, step);
    });
  }

  // The repair dialog: waits for its result, reads it, clicks Complete.
  void CompleteNextRepair() {
    repaired_ = false;
    WhenDialogWith(L"btnComplete", [this](uilib::UiDriver& d) {
      std::cout << "  the repair dialog runs..." << std::endl;
      Wait([&] { return !IsWindow(d.window()) || d.Visible(L"btnComplete"); });
      if (IsWindow(d.window())) {
        repairText_ = d.Text(L"downloadTitle");
        d.Click(L"btnComplete");
      }
      repaired_ = true;
    });
  }

  void Scan(const wchar_t* button, bool repair) {
    tipSeen_ = false;
    WhenDialogWith(L"txtContext", [this, repair](uilib::UiDriver& d) {
      // The tip comes once the scan has ended: what it found, before anything is repaired.
      tipSeen_ = true;
      found_ = frame_->problemCounts[0];
      PrintFindings();
      std::cout << "  repair tip: " << U8(d.Text(L"txtContext")) << " -> " << (repair ? "repair" : "later") << std::endl;
      d.Click(repair ? L"btnYes" : L"btnClose");
    });
    if (repair) CompleteNextRepair();
    driver_->Click(button);
    Wait([&] {
      return !frame_->scanner.scanThread.Running() && driver_->Visible(L"btnRepair") && (!repair || repaired_);
    });
    uilib::UiDriver::Pump();
    if (!tipSeen_) {
      found_ = frame_->problemCounts[0];
      PrintFindings();
    }
  }

  void PrintFindings() {
    for (ScanCategory c = kScanRuntime; c <= kScanSystemErrors; ++c) {
      std::cout << "  " << kCategoryNames[c] << ": " << frame_->problemCounts[c] << " problem(s)";
      std::string sep = " - ";
      for (const ScanResultItem* item = frame_->scanner.ResultsOf(c).first; item; item = item->next) {
        if (c <= kScanSystem) std::cout << sep << U8(item->entry()->name) << " in " << U8(item->entry()->folder);
        else std::cout << sep << U8(item->group()->sourceName) << " (" << item->group()->recordCount << ")";
        sep = ", ";
      }
      std::cout << "\n";
    }
    std::cout << "  the window shows " << U8(driver_->Text(L"txtLeftTotalAll")) << " problem(s) in all" << std::endl;
  }

  bool ManualProgram() {
    driver_->Click(L"optManual");
    driver_->Click(L"optManualExe");
    PostMessageW(hwnd_, WM_DROPFILES, reinterpret_cast<WPARAM>(platform::MakeDrop({RepairWorld::kToolExe})), 0);
    uilib::UiDriver::Pump();
    driver_->Click(L"btnHomeScan_ManualExe");
    Wait([&] { return driver_->Visible(L"btnAddDllFile_ManualExe"); });
    for (ManualItem* item = frame_->scanner.manualDependencies.first; item; item = item->next)
      std::cout << "  missing: " << U8(item->dllName) << "\n";
    CompleteNextRepair();
    driver_->Click(L"btnHomeRepair_Manual");
    Wait([&] { return repaired_; });
    uilib::UiDriver::Pump();
    std::cout << "  repair: " << U8(repairText_) << "\n";
    const std::wstring beside = std::wstring(RepairWorld::kToolFolder) + text::Utf8ToWide(RepairWorld::kToolMissing);
    const bool placed = !machine_.ReadFile(beside).empty();
    std::cout << "  " << (placed ? "placed     " : "not placed ") << U8(beside) << "  (beside the program)\n";
    return placed;
  }

  bool ManualDll() {
    driver_->Click(L"optManualDll");
    driver_->Type(L"editRepairPath_ManualDll", text::Utf8ToWide(RepairWorld::kSingleDll));
    driver_->Click(L"btnHomeScan_ManualDll");
    Wait([&] {
      return frame_->scanner.manualScanDone && frame_->manualDllList && frame_->manualDllList->GetCount() > 0;
    });
    if (!frame_->manualDllList || frame_->manualDllList->GetCount() == 0) {
      std::cout << "  the outside site offered no version\n";
      return false;
    }
    for (int i = 0; i < frame_->manualDllList->GetCount(); ++i) {
      CControlUI* row = frame_->manualDllList->GetItemAt(i);
      auto* c = reinterpret_cast<DllDownloadCandidate*>(row->GetTag());
      if (c) std::cout << "  offered: version " << U8(c->version) << ", " << U8(c->bitness) << "-bit, " << U8(c->size) << "\n";
    }
    CompleteNextRepair();
    driver_->ClickControl(frame_->m_pm.FindSubControlByName(frame_->manualDllList->GetItemAt(0), L"btnRepair_FileItem"));
    Wait([&] { return repaired_; });
    const std::wstring target = frame_->scanner.manualFolder + text::Utf8ToWide(RepairWorld::kSingleDll);
    const bool placed = !machine_.ReadFile(target).empty();
    std::cout << "  repair: " << U8(repairText_) << "\n  " << (placed ? "placed     " : "not placed ") << U8(target)
              << "\n";
    return placed;
  }

  const RepairWorld& world_;
  const testsupport::TestMachine& machine_;
  CMainFrame* frame_ = nullptr;
  HWND hwnd_ = nullptr;
  std::unique_ptr<uilib::UiDriver> driver_;
  int found_ = 0;
  bool tipSeen_ = false;
  bool repaired_ = false;
  std::wstring repairText_;
};

int RunDemo(const std::string& keep);

}  // namespace

int main(int argc, char** argv) {
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    }
    if (a == "--keep-machine" && i + 1 < argc) {
      keep = argv[++i];
      continue;
    }
    std::fprintf(stderr, "demo: unknown argument '%s'\n\n", a.c_str());
    Usage(stderr);
    return 2;
  }
  const fs::path build = testsupport::BuildDir();
  std::vector<std::string> missing;
  if (build.empty()) {
    missing.push_back("RAVENDEL_BUILD_DIR (the build folder) is not set");
  } else {
    for (const char* f : {"skin/skin_en.skin", "program/language/en.dat"})
      if (!fs::exists(build / f)) missing.push_back((build / f).string() + " (build the skins and language_files targets)");
  }
  if (!fs::exists(testsupport::SourceDir() / "tools" / "make-machine"))
    missing.push_back((testsupport::SourceDir() / "tools" / "make-machine").string() + " (set RAVENDEL_SOURCE_DIR)");
  if (!missing.empty()) {
    std::fprintf(stderr, "demo: cannot start; missing:\n");
    for (const auto& m : missing) std::fprintf(stderr, "  %s\n", m.c_str());
    std::fprintf(stderr, "Run scripts/demo, which builds and sets all of this.\n");
    return 1;
  }
  Step("Laying out the demo machine (Windows 10, 64-bit; the program runs under WOW64)");
  return RunDemo(keep);
}

namespace {

int RunDemo(const std::string& keep) {
  testsupport::TestMachine machine;
  g_machine_root = machine.root();
  std::cout << "  machine folder: " << machine.root().string() << std::endl;
  Step("Starting the local services (object store, CDN store, the maker's service, the outside DLL site)");
  int rc = 1;
  // Wine's messages (it makes the demo's prefix during the first installer's run) are no step
  // of the demo: they go to a log of their own in the build folder, which outlives the demo.
  const fs::path wine_log = testsupport::BuildDir() / "run" / "demo-wine.log";
  std::error_code ec;
  fs::create_directories(wine_log.parent_path(), ec);
  {
    RepairWorld world(machine, true, {}, wine_log);
    if (!world.ok()) {
      std::cout << "demo: the local services did not start:\n" << world.services().Output() << "\n";
    } else {
      std::cout << "  object store at " << world.services().s3.endpoint() << "\n  Windows installers: "
                << (world.hasRunner() ? "run through Wine (its messages go to " + wine_log.string() + ")"
                                      : std::string("cannot run (no Wine on this host; install wine64)"))
                << std::endl;
      // From here on Ctrl-C unwinds the demo, so everything it made goes as at a normal end.
      std::signal(SIGINT, OnInterrupt);
      std::signal(SIGTERM, OnInterrupt);
      Demo demo(world, machine);
      rc = demo.Run();
    }
  }
  if (!keep.empty()) {
    fs::copy(machine.root(), keep, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) std::cout << "demo: the machine could not be kept in " << keep << ": " << ec.message() << "\n";
    else std::cout << "The demo machine is kept in " << fs::absolute(keep).string() << "\n";
  }
  return rc;
}

}  // namespace
