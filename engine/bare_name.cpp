/*
 * Rejects empty, overlong, "." or ".."-bearing names, then any control, separator or colon
 * character.
 */
#include "engine/bare_name.h"

bool IsBareFileName(std::wstring_view name) {
  if (name.empty() || name.size() > 255 || name == L"." || name.find(L"..") != std::wstring_view::npos) {
    return false;
  }
  for (wchar_t c : name) {
    if (c < 0x20 || c == 0x7F || c == L'\\' || c == L'/' || c == L':') return false;
  }
  return true;
}
