/*
 * Converts single bytes to characters and back through a Table; values below 0x80 pass through
 * unchanged.
 */
#include "platform/text/code_page.h"

#include <algorithm>

namespace text::sbcs {

wchar_t Decode(const Table& table, unsigned char byte) {
  return byte < 0x80 ? static_cast<wchar_t>(byte) : static_cast<wchar_t>(table.high[byte - 0x80]);
}

int Encode(const Table& table, char32_t c) {
  if (c < 0x80) return static_cast<int>(c);
  if (c > 0xFFFF) return -1;
  const std::uint32_t* end = table.out + table.out_size;
  // `out` is sorted by (character << 8 | byte), so searching for c << 8 finds c's entry first.
  const std::uint32_t* it = std::lower_bound(table.out, end, static_cast<std::uint32_t>(c) << 8);
  if (it != end && (*it >> 8) == c) return static_cast<int>(*it & 0xFF);
  return -1;
}

}  // namespace text::sbcs
