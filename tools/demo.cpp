// demo: the program's main job on a demo machine.
//
// Lays out an emulated Windows 10 machine (64-bit, the program under WOW64) with missing
// libraries in every category — scan lists, error records in the event logs, a program whose
// imports are missing, a DLL offered on the outside site — and starts the local services that
// hold them (S3 test store with the packages, CDN test store, the maker's configuration and
// failure-report service, the outside DLL site). Then it runs the job through the engine with a
// small headless host standing in for the main window (the repair dialog is the program's own,
// on the headless UI library): a scan of all categories, the repair, a second scan, and the two
// manual repairs. It prints what it found and repaired and exits 0 when the second scan finds
// nothing of what was repaired.
//
// Run it through scripts/demo, which builds what it needs. The machine and the services live
// in temporary folders that are removed at the end.
#include <cstdio>
#include <iostream>
#include <string>

#include "engine/dll_scanner.h"
#include "engine/repair_job.h"
#include "platform/text.h"
#include "tests/support/repair_world.h"

namespace {

using testsupport::HeadlessHost;
using testsupport::RepairWorld;

const char* const kCategoryNames[] = {"All", "Run-time libraries", "DirectX", "System files", "Program crashes",
                                      "System errors"};

std::string U8(const std::wstring& w) { return text::WideToUtf8(w); }

class Demo {
 public:
  Demo() : world_(machine_), engine_(&host_) { engine_.SetRepairDialogFactory(&host_); }

  int Run() {
    if (!world_.ok()) {
      std::cout << "demo: the local services did not start:\n" << world_.services().Output() << "\n";
      return 1;
    }
    std::cout << "Demo machine: " << machine_.root().string() << " (Windows 10, 64-bit; the program runs under WOW64)\n"
              << "Services on loopback: object store " << world_.services().s3.endpoint() << ", CDN store, the maker's "
              << "service, the outside DLL site\n"
              << "Windows installers: "
              << (world_.hasRunner() ? "run through Wine" : "cannot run (no Wine on this host; install wine64)") << "\n";

    std::cout << "\n== Scan of all categories\n";
    Scan(kScanAll);
    const int found = engine_.GetProblemCount(kScanAll);
    PrintFindings();

    std::cout << "\n== Repair of all categories (" << engine_.GetSelectedCount(kScanAll) << " selected)\n";
    const int selected = engine_.GetSelectedCount(kScanAll);
    auto dialog = Repair(kScanAll);
    if (!dialog) return 1;
    const int repaired = dialog->job->repairedCount;
    std::cout << "  " << U8(dialog->finalText) << "\n";
    for (const auto& lib : world_.libraries()) {
      if (lib.source == testsupport::Source::kPresent) continue;
      const bool there = machine_.ReadFile(lib.folder + lib.name) == RepairWorld::Payload(lib);
      std::cout << "  " << (there ? "in place   " : "not placed ") << U8(lib.folder + lib.name) << "\n";
    }
    for (const auto& run : world_.InstallerArgumentsSeen()) std::cout << "  installer ran: " << run << "\n";
    std::cout << "  handled event records: "
              << machine_.ReadFile(RepairWorld::kHandledEvents).size() << " bytes in "
              << U8(RepairWorld::kHandledEvents) << "\n";

    std::cout << "\n== Scan again\n";
    Scan(kScanAll);
    const int left = engine_.GetProblemCount(kScanAll);
    PrintFindings();

    std::cout << "\n== Manual mode: the missing imports of " << U8(RepairWorld::kToolExe) << "\n";
    engine_.SetManualExePath(RepairWorld::kToolExe);
    host_.manualSubMode = 0;
    Scan(kScanManual);
    for (ManualItem* item = engine_.manualDependencies.first; item; item = item->next)
      std::cout << "  missing: " << U8(item->dllName) << "\n";
    auto exe_dialog = Repair(kScanManual);
    if (exe_dialog) std::cout << "  " << U8(exe_dialog->finalText) << "\n";
    const int exe_repaired = exe_dialog ? exe_dialog->job->repairedCount.load() : 0;

    std::cout << "\n== Manual mode: " << RepairWorld::kSingleDll << " from the outside DLL site\n";
    host_.manualSubMode = 1;
    engine_.manualTarget = text::Utf8ToWide(RepairWorld::kSingleDll);
    Scan(kScanManual);
    bool single_ok = false;
    if (engine_.manualDllItems.first && engine_.manualDllItems.first->candidates.first) {
      for (auto* c = engine_.manualDllItems.first->candidates.first; c; c = c->next)
        std::cout << "  offered: version " << U8(c->version) << ", " << U8(c->bitness) << "-bit, " << U8(c->size)
                  << "\n";
      engine_.OpenRepairForDll(engine_.manualDllItems.first->candidates.first);
      host_.PumpPending();
      const auto& single = host_.dialogs.back();
      single_ok = host_.boxes.empty() && single->job->processedCount == kStageCopied;
      std::cout << "  " << U8(single->finalText) << " -> " << U8(engine_.manualFolder)
                << RepairWorld::kSingleDll << "\n";
    }

    const bool ok = found == selected && repaired > 0 && left == selected - repaired && exe_repaired == 1 && single_ok;
    std::cout << "\n" << (ok ? "Demo finished: found " : "Demo FAILED: found ") << found << ", repaired " << repaired
              << ", left after the second scan " << left << "\n";
    return ok ? 0 : 1;
  }

 private:
  void Scan(ScanCategory mode) {
    engine_.ClearResults(kScanAll);
    host_.rows.clear();
    engine_.StartScan(mode);
    host_.PumpUntil(mode == kScanManual ? WM_MANUAL_SCAN_FINISHED : WM_SCAN_FINISHED);
  }

  std::shared_ptr<testsupport::RepairDialogRecord> Repair(ScanCategory mode) {
    if (mode == kScanManual) {
      engine_.OpenRepairForExe();
    } else {
      engine_.OpenRepairForCategory(mode);
    }
    host_.PumpPending();
    host_.DropRepairedRows(engine_, mode);
    return host_.dialogs.empty() ? nullptr : host_.dialogs.back();
  }

  void PrintFindings() {
    for (ScanCategory c = kScanRuntime; c <= kScanSystemErrors; ++c) {
      std::cout << "  " << kCategoryNames[c] << ": " << engine_.GetProblemCount(c) << " problem(s)";
      std::string sep = " - ";
      for (const ScanResultItem* item = engine_.ResultsOf(c).first; item; item = item->next) {
        if (c <= kScanSystem) {
          std::cout << sep << U8(item->entry()->name);
        } else {
          std::cout << sep << U8(item->group()->sourceName) << " (" << item->group()->recordCount << ")";
        }
        sep = ", ";
      }
      std::cout << "\n";
    }
  }

  testsupport::TestMachine machine_;
  RepairWorld world_;
  HeadlessHost host_;
  CDllScanner engine_;
};

}  // namespace

int main() {
  Demo demo;
  return demo.Run();
}
