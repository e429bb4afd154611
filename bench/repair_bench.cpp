// The category repair of 200 missing DLLs, each a small zip package in the local S3 store on
// loopback (every request's signature checked with botocore): DLLs per second, and how the time
// splits between the object-store download, the unpacking and the copy into System32 (each
// step also timed alone, over the same 200 files).
//
// There is no outside tool that does this job; the ratio line compares the whole repair with the
// download alone through the same client, so it shows what the repair adds around the
// transfers (re-test, unpack, copy, bookkeeping).
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/app_identity.h"
#include "core/utils.h"
#include "engine/dll_file_info.h"
#include "engine/dll_scanner.h"
#include "engine/r2_client.h"
#include "engine/repair_job.h"
#include "platform/files/win_file.h"
#include "platform/kernel/debug_output.h"
#include "platform/text/format.h"
#include "platform/text/text.h"
#include "services/repair_services.h"
#include "services/test_machine.h"

namespace {

constexpr int kDlls = 200;
constexpr int kRuns = 5;
constexpr wchar_t kAppData[] = L"C:\\users\\user\\AppData\\Roaming\\Quenlix";

std::wstring Name(int i) { return FormatW(L"bench_%03d.dll", i); }
std::wstring Target(int i) { return L"C:\\Windows\\System32\\" + Name(i); }

// Writes the 200 packages straight into the store's folder (one Python run).
bool WritePackages(const testsupport::S3Peer& s3, const std::string& dll) {
  testsupport::TempDir tmp;
  const auto folder = s3.ObjectPath("sys/x64/placeholder").parent_path();
  std::filesystem::create_directories(folder);
  std::ofstream(tmp.path() / "dll", std::ios::binary) << dll;
  std::ofstream(tmp.path() / "mk.py") << "import sys, zipfile\n"
                                         "base = open(sys.argv[1], 'rb').read()\n"
                                         "for i in range(int(sys.argv[3])):\n"
                                         "    name = 'bench_%03d.dll' % i\n"
                                         "    with zipfile.ZipFile('%s/%s.zip' % (sys.argv[2], name), 'w',"
                                         " zipfile.ZIP_DEFLATED) as z:\n"
                                         "        z.writestr(name, base + (b'%d' % i) * 2048)\n";
  return testsupport::RunCommand("/usr/bin/python3 " + (tmp.path() / "mk.py").string() + " " +
                                 (tmp.path() / "dll").string() + " '" + folder.string() + "' " +
                                 std::to_string(kDlls)) == 0;
}

void RemoveTargets(const testsupport::TestMachine& machine) {
  for (int i = 0; i < kDlls; ++i) std::filesystem::remove(machine.Host(Target(i)));
}

}  // namespace

int main() {
  testsupport::TestMachine machine;
  AppInfo().ProgramFolder = L"C:\\Program Files (x86)\\Ravendel";
  AppInfo().AppDataFolder = kAppData;
  AppInfo().IsWow64 = true;
  machine.WriteFile(std::wstring(kAppData) + L"\\run.dat", "");  // the folder start-up makes
  testsupport::RepairServices services(machine);
  if (!services.ok() || !WritePackages(services.s3, testsupport::UnsignedDllBytes())) {
    std::fprintf(stderr, "repair_bench: the store could not be set up\n%s\n", services.Output().c_str());
    return 1;
  }

  CDllScanner engine(nullptr);
  for (int i = 0; i < kDlls; ++i) {
    auto* entry = new ScanEntry;
    entry->name = Name(i);
    entry->folder = L"C:\\Windows\\System32\\";
    entry->fullPath = Target(i);
    entry->downloadKey = L"sys/x64/" + Name(i);
    engine.systemEntries.Append(entry);
    auto* row = new ScanResultItem;
    row->category = kScanSystem;
    row->subject = entry;
    engine.ResultsOf(kScanSystem).Append(row);
  }

  // The whole repair.
  double repair = 1e300;
  bool all_repaired = true;
  for (int run = 0; run < kRuns; ++run) {
    RemoveTargets(machine);
    auto job = std::make_shared<CRepairJob>(&engine, kScanSystem, 0, L"", L"");
    repair = std::min(repair, bench::BestOf(1, [&] { job->RepairCategory(kScanSystem); }));
    if (job->repairedCount != kDlls) {
      std::fprintf(stderr, "repair_bench: the repair repaired %d of %d\n", job->repairedCount.load(), kDlls);
      for (const auto& line : platform::DebugOutputLines()) std::fprintf(stderr, "  %s", text::WideToUtf8(line).c_str());
      all_repaired = false;
    }
  }

  // Each step alone, over the same files.
  const ObjectStoreSettings s = AppConfig().GetObjectStoreSettings();
  const double download = bench::BestOf(kRuns, [&] {
    CR2Client client(nullptr, 0);
    client.SetConfig(s.StoreAccountId, s.StoreAccessKey, s.StoreSecretKey, s.StoreBucket);
    for (int i = 0; i < kDlls; ++i) {
      all_repaired = all_repaired && client.DownloadFile(L"sys/x64/" + Name(i) + L".zip",
                                                         std::wstring(kAppData) + L"\\" + Name(i) + L".zip") == S_OK;
    }
  });
  const double unpack = bench::BestOf(kRuns, [&] {
    for (int i = 0; i < kDlls; ++i) {
      all_repaired = all_repaired && !UnzipToWorkFolder(std::wstring(kAppData) + L"\\" + Name(i) + L".zip", Name(i)).empty();
    }
  });
  double copy = 1e300;
  for (int run = 0; run < kRuns; ++run) {
    RemoveTargets(machine);
    copy = std::min(copy, bench::BestOf(1, [&] {
      for (int i = 0; i < kDlls; ++i) {
        all_repaired = all_repaired && CopyFileNoRedirect(std::wstring(kAppData) + L"\\" + Name(i), Target(i), false);
      }
    }));
  }
  if (!all_repaired) {
    std::fprintf(stderr, "repair_bench: not every DLL was repaired\n");
    return 1;
  }

  // The shares are of the three steps timed alone (each the best of its runs), so they add up
  // to 100 whatever the load of the host does to single runs.
  const double steps = download + unpack + copy;
  std::fprintf(stderr, "repair of %d DLLs (small zip packages) from the local S3 store: %.3fs, %.1f DLLs/s\n", kDlls, repair,
              kDlls / repair);
  std::fprintf(stderr, "  steps alone: download %.3fs (%.0f%%), unzip %.3fs (%.0f%%), copy %.3fs (%.0f%%)\n", download,
              100 * download / steps, unpack, 100 * unpack / steps, copy, 100 * copy / steps);
  bench::PrintRatio("repair_200_dlls_vs_download_alone", repair, download);
  return 0;
}
