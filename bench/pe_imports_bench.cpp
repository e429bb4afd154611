// Whole-process comparison: tools/pe-imports against x86_64-w64-mingw32-objdump -p over every PE
// file of the mingw-w64 run-time and the test fixtures, and over one crafted file that declares
// 65 535 sections and 100 000 descriptors whose names lie in no section. Prints the time of each
// and `ratio pe_imports <ours/objdump>`, `ratio pe_imports_many_sections_vs_objdump <ours/objdump>`
// (lower is better).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "services/fixtures/pe/pe_fixtures.h"
#include "services/test_machine.h"
#include "tests/fixtures/pe/pe_many_sections.h"

namespace {

// Total wall time of all rounds, output discarded. The first nonzero exit returns -1, so a failing
// tool is reported rather than timed.
double SecondsFor(const std::string& command, int rounds) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (testsupport::RunCommand(command + " >/dev/null 2>&1") != 0) {
      std::fprintf(stderr, "failed: %s\n", command.c_str());
      return -1;
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  std::vector<std::filesystem::path> files;
  // Roots that do not exist set ec, which ends that root's walk quietly instead of throwing.
  for (const char* root : {"/usr/x86_64-w64-mingw32/lib", "/usr/i686-w64-mingw32/lib",
                           "/usr/lib/gcc/x86_64-w64-mingw32", "/usr/lib/gcc/i686-w64-mingw32"}) {
    std::error_code ec;
    // increment(ec) also stops the walk on an unreadable folder without an exception.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const auto ext = it->path().extension();
      if (it->is_regular_file() && (ext == ".dll" || ext == ".exe")) files.push_back(it->path());
    }
  }
  const std::filesystem::path fixtures = pefixture::MingwFixtureDir();
  for (const char* name : {"program64.exe", "program32.exe", "library64.dll", "library32.dll"}) {
    // The four fixtures are added only when the fixture folder is known.
    if (!fixtures.empty()) files.push_back(fixtures / name);
  }
  std::string list;
  // All files form one argument list, so each tool runs once per round over every file.
  for (const auto& f : files) list += " '" + f.string() + "'";
  const std::string ours = (testsupport::BuildDir() / "pe-imports").string();
  if (files.empty() || !std::filesystem::exists(ours)) {
    std::fprintf(stderr, "pe_imports_bench: no files or no %s\n", ours.c_str());
    return 1;
  }
  const int rounds = 20;
  const double t_ours = SecondsFor("'" + ours + "'" + list, rounds);
  const double t_peer = SecondsFor("x86_64-w64-mingw32-objdump -p" + list, rounds);
  // Any time of zero or below, including the -1 of a failed run, ends the benchmark with status 1.
  if (t_ours <= 0 || t_peer <= 0) return 1;
  std::fprintf(stderr, "files %zu, rounds %d\n", files.size(), rounds);
  std::fprintf(stderr, "pe-imports %.3f s, objdump -p %.3f s\n", t_ours, t_peer);
  // Below 1 means pe-imports is faster: 0.5 s against 2.0 s prints 0.2500.
  std::printf("ratio pe_imports %.4f\n", t_ours / t_peer);

  testsupport::TempDir dir;
  const std::filesystem::path crafted = dir.path() / "many_sections.exe";
  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is timed.
  std::ofstream(crafted, std::ios::binary) << pefixture::BuildManySectionPe(100000, {"real.dll", "other.dll"});
  const int crafted_rounds = 10;
  const double c_ours = SecondsFor("'" + ours + "' '" + crafted.string() + "'", crafted_rounds);
  const double c_peer = SecondsFor("x86_64-w64-mingw32-objdump -p '" + crafted.string() + "'", crafted_rounds);
  if (c_ours <= 0 || c_peer <= 0) return 1;
  // Cast so the size matches the %ju conversion on every platform.
  std::fprintf(stderr, "crafted file of %ju bytes, rounds %d\n", static_cast<std::uintmax_t>(std::filesystem::file_size(crafted)),
              crafted_rounds);
  std::fprintf(stderr, "pe-imports %.3f s, objdump -p %.3f s\n", c_ours, c_peer);
  std::printf("ratio pe_imports_many_sections_vs_objdump %.4f\n", c_ours / c_peer);
  return 0;
}
