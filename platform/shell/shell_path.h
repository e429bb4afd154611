// Path-text helpers of the shell (shlwapi), with their Windows results. Pure text: nothing
// touches the disk. "\" and "/" both separate components where Windows accepts both.
#pragma once

#include <string>

#include "platform/kernel/win_types.h"

// Removes the last component and its backslash: "C:\a\b.exe" -> "C:\a", "C:\b.exe" -> "C:\",
// "b.exe" -> "". FALSE when nothing was removed ("C:\", "").
BOOL PathRemoveFileSpecW(std::wstring* path);
// The file-name part: the text after the last "\", "/" or ":" that is followed by a name
// ("C:\a\b.exe" -> "b.exe", "C:\a\dir\" -> "dir\").
std::wstring PathFindFileNameW(const std::wstring& path);
// The extension with its dot ("x.tar.gz" -> ".gz"), empty when there is none; a dot before the
// last "\" or blank does not count.
std::wstring PathFindExtensionW(const std::wstring& path);
// Removes the extension found by PathFindExtensionW.
void PathRemoveExtensionW(std::wstring* path);
// Appends "\" to a nonempty path that does not end with one. FALSE when the result would not
// fit in MAX_PATH characters (the path is then unchanged).
BOOL PathAddBackslashW(std::wstring* path);
