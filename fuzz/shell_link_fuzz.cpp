// Shortcut files come from the user's disk: any bytes must parse or fail cleanly.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/shell/shell_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::wstring target;
  platform::ParseShortcutTarget(data, size, &target);
  return 0;
}
