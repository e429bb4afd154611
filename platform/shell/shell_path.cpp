/*
 * Text-only shlwapi path helpers that treat "\" and "/" alike as separators and never touch the
 * disk; PathRemoveExtensionW builds on PathFindExtensionW.
 */
#include "platform/shell/shell_path.h"

namespace {
bool IsSep(wchar_t c) { return c == L'\\' || c == L'/'; }
}  // namespace

BOOL PathRemoveFileSpecW(std::wstring* path) {
  if (!path || path->empty()) return FALSE;
  // The position of the last separator decides the case. Roots keep their separator, so "C:\" and
  // "\" are never cut further.
  std::size_t last = path->find_last_of(L"\\/");
  std::wstring before = *path;
  if (last == std::wstring::npos) {
    // "C:file" keeps its drive; a bare name goes entirely.
    if (path->size() >= 2 && (*path)[1] == L':') path->resize(2);
    else path->clear();
  } else if (last == 0) {
    path->resize(1);                                  // "\file" -> "\"
  } else if (last == 2 && (*path)[1] == L':') {
    path->resize(3);                                  // "C:\file" -> "C:\"
  } else if (last == 1 && IsSep((*path)[0])) {
    path->resize(2);                                  // "\\server" -> "\\"
  } else {
    path->resize(last);
  }
  // The result is compared with the copy taken first, so "C:" (kept as "C:") and "\" both return
  // FALSE.
  return *path != before ? TRUE : FALSE;
}

std::wstring PathFindFileNameW(const std::wstring& path) {
  std::size_t start = 0;
  // The last index is never a start candidate, so a trailing separator does not start an empty
  // name: "C:\a\dir\" gives "dir\".
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    wchar_t c = path[i];
    if ((IsSep(c) || c == L':') && !IsSep(path[i + 1])) start = i + 1;
  }
  return path.substr(start);
}

std::wstring PathFindExtensionW(const std::wstring& path) {
  std::size_t dot = std::wstring::npos;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // A separator or blank forgets any earlier dot, so "C:\a.b\file" has no extension. The last
    // dot after them wins, giving ".gz" for "x.tar.gz".
    if (IsSep(path[i]) || path[i] == L' ') dot = std::wstring::npos;
    else if (path[i] == L'.') dot = i;
  }
  return dot == std::wstring::npos ? std::wstring() : path.substr(dot);
}

void PathRemoveExtensionW(std::wstring* path) {
  if (!path) return;
  std::size_t ext = PathFindExtensionW(*path).size();
  path->resize(path->size() - ext);
}

BOOL PathAddBackslashW(std::wstring* path) {
  if (!path) return FALSE;
  // An empty path, or one already ending in a separator, is left unchanged and still counts as
  // success.
  if (path->empty() || IsSep(path->back())) return TRUE;
  // With MAX_PATH at 260, a 259-character path is refused, because the backslash plus the zero
  // would need 261.
  if (path->size() + 1 >= MAX_PATH) return FALSE;
  path->push_back(L'\\');
  return TRUE;
}
