// The tagged values of the update host's version files.
#include "core/update.h"

std::wstring CUpdate::ParseTaggedValue(const std::wstring& text, const std::wstring& key) {
  if (key.empty()) return {};
  const std::size_t at = text.find(key);
  if (at == std::wstring::npos) return {};
  // The key is followed by exactly one character of any kind, then the opening "<#".
  const std::size_t open = at + key.size() + 1;
  if (open + 2 > text.size() || text.compare(open, 2, L"<#") != 0) return {};
  const std::size_t close = text.find(L"#>", open + 2);
  if (close == std::wstring::npos) return {};
  return text.substr(open + 2, close - open - 2);
}
