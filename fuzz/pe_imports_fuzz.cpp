// The PE import reader over arbitrary bytes: no read outside the input, bounded output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/pe_imports.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bool is_64bit = false;
  const auto names = pe::ImportsFromImage(data, size, &is_64bit);
  std::size_t total = 0;
  for (const auto& n : names) total += n.size();
  if (names.size() > pe::kMaxPeImportNames || total > pe::kMaxPeImportNameBytes) std::abort();
  return 0;
}
