// List files arrive from the update host: any bytes must unscramble and parse into entries (or
// none) without a crash, for every kind of list and with the folder rules in force.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/list_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint32_t kConstant = 0x5A3C96E1u;
  std::string text = ListTextFromBytes(std::string(reinterpret_cast<const char*>(data), size), kConstant);
  ListRules rules;
  rules.windowsFolder = L"D:\\WINDOWS";
  rules.programFilesFolder = L"D:\\Program Files";
  rules.osName = L"Windows7";
  rules.netSwitch = size % 2 ? 0 : 1;
  std::atomic<bool> stop{false};
  for (ScanListKind kind : {ScanListKind::kDx, ScanListKind::kNet, ScanListKind::kVc}) {
    ScanEntryList entries;
    AppendListEntries(kind, text, rules, &stop, &entries);
  }
  return 0;
}
