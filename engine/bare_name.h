// The rule for DLL names that come from outside (a program's import table, the user, a web
// page): such a name becomes part of a path or of a URL only when it is a bare file name.
#pragma once

#include <string_view>

// True for a name of 1 to 255 characters without "\", "/" or ":", without "..", without
// control characters (below U+0020, and U+007F), and other than ".".
bool IsBareFileName(std::wstring_view name);
