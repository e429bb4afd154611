// The tagged-value parser of the update host's version files (patchversion.htm, newversion.htm).
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/update.h"
#include "platform/text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring text = text::Utf8ToWide(std::string(reinterpret_cast<const char*>(data), size));
  (void)CUpdate::ParseTaggedValue(text, L"version");
  (void)CUpdate::ParseTaggedValue(text, L"extdataVer");
  // The first line, when there is one, also serves as the key.
  const std::size_t nl = text.find(L'\n');
  if (nl != std::wstring::npos) (void)CUpdate::ParseTaggedValue(text.substr(nl + 1), text.substr(0, nl));
  return 0;
}
