// Formats come from language and skin files: no format may read a wrong or missing argument.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/text/format.h"
#include "platform/text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::wstring format = text::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
  FormatW(format);
  FormatW(format, 42, L"text", 3.5);
  FormatW(format, std::string("narrow"), -7ll, static_cast<void*>(nullptr));
  return 0;
}
