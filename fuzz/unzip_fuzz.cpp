// The unpack walk over hostile archives: nothing may be written outside the target folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "engine/unzip.h"
#include "platform/machine.h"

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
  (void)unzip::UnzipArchive(L"C:\\pkg.zip", L"C:\\work\\", L"foo.dll");
  (void)unzip::UnzipArchive(L"C:\\pkg.zip", L"C:\\work\\", L"");
  for (const auto& e : fs::directory_iterator(drive)) {
    const auto name = e.path().filename();
    if (name != "pkg.zip" && name != "work") std::abort();  // an entry escaped the folder
  }
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(drive / "work")) fs::remove_all(e.path(), ec);
  return 0;
}
