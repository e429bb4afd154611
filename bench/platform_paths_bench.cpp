// Path mapping and folder enumeration of the emulated machine against the host's own tools:
// presence tests against plain stat(2) of the same files, and a recursive walk against `find`:
// by name and folder kind, as the program's walks list folders, and through
// FindFirstFileW/FindNextFileW, which also report every entry's size and times.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "platform/files/folder_list.h"
#include "platform/files/win_file.h"
#include "platform/machine/machine.h"
#include "services/test_machine.h"

namespace {

constexpr int kFiles = 100000;
constexpr int kPerFolder = 100;

std::wstring WinPath(int i, bool wrong_case) {
  std::wstring folder = L"Folder" + std::to_wstring(i / kPerFolder);
  std::wstring file = L"Library" + std::to_wstring(i) + L".Dll";
  std::wstring p = L"C:\\Windows\\WinSxS\\" + folder + L"\\" + file;
  if (wrong_case)
    for (auto& c : p)
      c = (c >= L'a' && c <= L'z') ? c - 32 : (c >= L'A' && c <= L'Z') ? c + 32 : c;
  return p;
}

std::uint64_t WalkByName(const std::wstring& folder) {
  std::uint64_t count = 0;
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(folder, L"*", &entries)) return 0;
  for (const auto& e : entries) {
    if (e.name == L"." || e.name == L"..") continue;
    ++count;
    if (e.IsFolder()) count += WalkByName(folder + L"\\" + e.name);
  }
  return count;
}

std::uint64_t WalkFindData(const std::wstring& folder) {
  std::uint64_t count = 0;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(folder + L"\\*", &fd);
  if (h == INVALID_HANDLE_VALUE) return 0;
  do {
    if (fd.cFileName == L"." || fd.cFileName == L"..") continue;
    ++count;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) count += WalkFindData(folder + L"\\" + fd.cFileName);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return count;
}

}  // namespace

int main() {
  testsupport::TestMachine machine;
  std::vector<std::filesystem::path> host(kFiles);
  std::fprintf(stderr, "creating %d files...\n", kFiles);
  for (int i = 0; i < kFiles; ++i) {
    std::filesystem::path p = machine.Host(WinPath(i, false));
    if (i % kPerFolder == 0) std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << 'x';
    host[i] = p;
  }
  platform::ReloadMachine();

  std::vector<std::wstring> exact(kFiles), wrong(kFiles);
  for (int i = 0; i < kFiles; ++i) {
    exact[i] = WinPath(i, false);
    wrong[i] = WinPath(i, true);
  }
  volatile int sink = 0;
  const auto [stat_time, exact_time, wrong_time] = bench::BestOfEach(
      3,
      [&] {
        std::error_code ec;  // one stat(2) per path
        for (const auto& p : host) sink = sink + std::filesystem::exists(p, ec);
      },
      [&] {
        for (const auto& p : exact) sink = sink + PathFileExistsW(p);
      },
      [&] {
        for (const auto& p : wrong) sink = sink + PathFileExistsW(p);
      });
  if (sink != 9 * kFiles) std::fprintf(stderr, "presence tests disagree: %d\n", static_cast<int>(sink));

  std::string winsxs = machine.Host(L"C:\\Windows\\WinSxS").string();
  std::uint64_t walked = 0, walked_find_data = 0;
  // find without predicates reads names only; a folder enumeration also reports each entry's
  // size, times and attributes, which find only gathers when asked to print them.
  const auto [walk_time, find_data_time, find_time, find_stat_time] = bench::BestOfEach(
      3, [&] { walked = WalkByName(L"C:\\Windows\\WinSxS"); },
      [&] { walked_find_data = WalkFindData(L"C:\\Windows\\WinSxS"); },
      [&] { bench::RunFind(winsxs); }, [&] { bench::RunFind(winsxs, "%s %T@ %m\\n"); });
  if (walked != walked_find_data) std::fprintf(stderr, "walks disagree: %llu\n", static_cast<unsigned long long>(walked_find_data));
  std::fprintf(stderr, "walked %llu entries\n", static_cast<unsigned long long>(walked));
  std::fprintf(stderr, "presence tests per second: exact %.0f, wrong case %.0f\n", kFiles / exact_time, kFiles / wrong_time);
  bench::PrintRatio("presence_exact_case_vs_stat", exact_time, stat_time);
  bench::PrintRatio("presence_wrong_case_vs_stat", wrong_time, stat_time);
  bench::PrintRatio("enumerate_tree_vs_find", walk_time, find_time);
  bench::PrintRatio("enumerate_tree_find_data_vs_find", find_data_time, find_time);
  bench::PrintRatio("enumerate_tree_find_data_vs_find_with_sizes_and_times", find_data_time, find_stat_time);
  return 0;
}
