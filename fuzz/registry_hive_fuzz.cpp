// Registry hives come from the machine's disk (a Wine prefix, or files other programs wrote):
// any bytes must parse, and what the parser writes must read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry/registry_hive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::RegistryHive hive = platform::RegistryHive::Parse(text);
  std::string once = hive.Serialize();
  std::string twice = platform::RegistryHive::Parse(once).Serialize();
  if (once != twice) std::abort();
  return 0;
}
