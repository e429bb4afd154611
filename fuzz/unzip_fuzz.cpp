// The unpack walk over hostile archives: nothing may be written outside the target folder, and
// an archive the walk refuses leaves nothing in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "engine/unzip.h"
#include "platform/machine/machine.h"

namespace fs = std::filesystem;

namespace {
fs::path MachineForRun() {
  static const fs::path root = [] {
    fs::path p = fs::temp_directory_path() / ("unzip-fuzz-" + std::to_string(std::random_device{}()));
    fs::create_directories(p / "drive_c" / "work");
    platform::SetMachineRoot(p);
    return p;
  }();
  return root;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path root = MachineForRun();
  const fs::path drive = root / "drive_c";
  std::ofstream(drive / "pkg.zip", std::ios::binary).write(reinterpret_cast<const char*>(data), size);
  auto clear = [&] {
    std::error_code ec;
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(drive / "work")) left.push_back(e.path());
    for (const auto& p : left) fs::remove_all(p, ec);
  };
  (void)unzip::UnzipArchive(L"C:\\pkg.zip", L"C:\\work\\", L"foo.dll");
  clear();
  const unzip::Outcome all = unzip::UnzipArchive(L"C:\\pkg.zip", L"C:\\work\\", L"");
  // A refused archive leaves nothing behind.
  if (!all.walked && !fs::is_empty(drive / "work")) std::abort();
  for (const auto& e : fs::directory_iterator(drive)) {
    const auto name = e.path().filename();
    if (name != "pkg.zip" && name != "work") std::abort();  // an entry escaped the folder
  }
  clear();
  return 0;
}
