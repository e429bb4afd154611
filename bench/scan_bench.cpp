// The scan's two hot paths on a generated machine: the side-by-side store walk that collects
// the DLL names (against `find` over the same tree) and the presence tests of a category's
// entries (against stat(2) of the same host paths), plus the loading of 5000-entry lists.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/app_identity.h"
#include "core/language.h"
#include "engine/dll_scanner.h"
#include "platform/files/path_map.h"
#include "platform/machine/machine.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/text.h"
#include "services/test_machine.h"

namespace {

constexpr int kComponents = 20000;
constexpr int kFilesPerComponent = 5;  // 100 000 files
constexpr int kEntries = 5000;
constexpr std::uint32_t kConstant = 0x1F2E3D4Cu;
constexpr wchar_t kDataFolder[] = L"C:\\Program Files (x86)\\Ravendel\\data\\";

std::wstring Component(int i) {
  return L"x86_microsoft.vc" + std::to_wstring(i % 50) + L".crt_1fc8b3b9a1e18e3b_" + std::to_wstring(i) +
         L".0.0_none_" + std::to_wstring(i * 7919 % 100000);
}

std::wstring FileName(int i, int j) {
  static const wchar_t* kinds[] = {L".dll", L".dll", L".dll.mui", L".manifest", L".cat"};
  return L"lib" + std::to_wstring(i) + L"_" + std::to_wstring(j) + kinds[j % 5];
}

void WriteList(const testsupport::TestMachine& machine, const std::wstring& name, std::string json) {
  ScrambleWords(json.data(), json.size(), kConstant);
  machine.WriteFile(std::wstring(kDataFolder) + name, json);
}

}  // namespace

int main() {
  testsupport::TestMachine machine;
  platform::DeploymentSettings settings;
  settings.scramble_constant = kConstant;
  platform::SetSettingsForTest(settings);
  AppInfo().DataFolder = kDataFolder;
  AppInfo().OsName = L"Windows10";
  AppInfo().IsWow64 = IsWow64();

  std::fprintf(stderr, "creating %d component folders with %d files...\n", kComponents,
               kComponents * kFilesPerComponent);
  const std::filesystem::path store = machine.Host(L"C:\\Windows\\WinSxS");
  for (int i = 0; i < kComponents; ++i) {
    std::filesystem::path folder = store / Component(i);
    std::filesystem::create_directories(folder);
    for (int j = 0; j < kFilesPerComponent; ++j) std::ofstream(folder / FileName(i, j)) << 'x';
  }

  // Lists of 5000 entries: run-time package files in the store (half of them there), and
  // DirectX files in System32 (half of them there).
  std::string vc = "[", dx = "[";
  std::vector<std::filesystem::path> host_paths;
  for (int k = 0; k < kEntries; ++k) {
    const std::string sep = k ? "," : "";
    const int i = k * 4 % kComponents;
    std::string file = text::WideToUtf8(k % 2 ? L"missing" + std::to_wstring(k) + L".dll" : FileName(i, 0));
    vc += sep + R"({"url":"vc/p)" + std::to_string(k / 4) + R"(","show":"Package )" + std::to_string(k / 4) +
          R"(","file":[{"p":"C:\\Windows\\WinSxS\\)" + text::WideToUtf8(Component(i)) + R"(\\","f":")" +
          file + R"("}]})";
    std::string dll = "d3d" + std::to_string(k) + ".dll";
    dx += sep + R"({"name":")" + dll + R"(","path":"C:\\Windows\\System32\\","url":"dx/"})";
    std::filesystem::path p = machine.Host(L"C:\\Windows\\System32\\" + text::Utf8ToWide(dll));
    if (k % 2 == 0) std::ofstream(p) << 'x';
    host_paths.push_back(p);
  }
  WriteList(machine, L"vc_64.dat", vc + "]");
  WriteList(machine, L"dx_64.dat", dx + "]");
  platform::ReloadMachine();

  CDllScanner engine(nullptr);
  const std::string winsxs = store.string();
  // The walk needs each folder's attributes (a plain folder has the directory bit and no other,
  // read-only included) and each file's kind only; find with -printf prints the type and mode of
  // every item, an upper bound of what the walk has to look at.
  const auto [collect_time, find_time, find_mode_time] = bench::BestOfEach(
      5,
      [&] {
        engine.sxsNames.clear();
        engine.CollectDllNames(L"C:\\Windows\\WinSxS");
      },
      [&] { bench::RunFind(winsxs); }, [&] { bench::RunFind(winsxs, "%y %m %f\\n"); });

  double load_time = bench::BestOf(3, [&] {
    engine.runtimeEntries.Clear();
    engine.directxEntries.Clear();
    engine.LoadVcList();
    engine.LoadDxList();
  });

  int present = 0;
  double store_time = bench::BestOf(3, [&] {
    for (ScanEntry* e = engine.runtimeEntries.first; e; e = e->next) engine.TestEntryPresence(e);
  });
  int sink = 0;
  // A round of disk tests or stats lasts some 15 ms: best of twenty, the two alternating, as one
  // of three rounds that short is often disturbed.
  const auto [disk_time, stat_time] = bench::BestOfEach(
      20, [&] { for (ScanEntry* e = engine.directxEntries.first; e; e = e->next) engine.TestEntryPresence(e); },
      [&] {
        std::error_code ec;  // one stat(2) per path
        for (const auto& p : host_paths) sink += std::filesystem::exists(p, ec);
      });
  for (ScanEntryList* list : {&engine.runtimeEntries, &engine.directxEntries})
    for (ScanEntry* e = list->first; e; e = e->next) present += e->present;

  const int tests = engine.runtimeEntries.count + engine.directxEntries.count;
  std::fprintf(stderr, "store names collected: %zu (of %d files in %d folders)\n", engine.sxsNames.size(),
              kComponents * kFilesPerComponent, kComponents);
  std::fprintf(stderr, "lists loaded: %d entries in %.1f ms\n", tests, load_time * 1000);
  std::fprintf(stderr, "presence tests: %d (%d present), %.0f per second (store look-ups %.0f/s, disk tests %.0f/s)\n",
              tests, present, tests / (store_time + disk_time), engine.runtimeEntries.count / store_time,
              engine.directxEntries.count / disk_time);
  bench::PrintRatio("sxs_name_collection_vs_find", collect_time, find_time);
  bench::PrintRatio("sxs_name_collection_vs_find_with_modes", collect_time, find_mode_time);
  bench::PrintRatio("disk_presence_tests_vs_stat", disk_time, stat_time);
  return 0;
}
