// The outside DLL site's pages: the DLL page's file blocks and the download page's address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/web_source.h"
#include "platform/text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring page = text::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto blocks = websource::ParseDllPage(page);
  if (blocks.size() > websource::kMaxWebFileBlocks) std::abort();
  for (const auto& b : blocks) {
    if (!b.link.empty()) websource::IsSitePath(b.link);
    websource::PassesBitnessFilter(b.bitness, websource::kBitness64);
  }
  const std::wstring address = websource::ParseDownloadAddress(page);
  if (address.find(L"amp;") != std::wstring::npos) std::abort();
  websource::IsOnSite(address, L"https://dlls.example.test");
  return 0;
}
