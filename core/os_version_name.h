// The program's short name of the running Windows version ("Windows7", "Windows10", ...).
#pragma once

#include <cstddef>

// Copies the name into `buffer` (cut to `capacity` characters including the terminating
// zero) and returns true. Returns false and leaves the buffer untouched when the version
// cannot be read or has no name. Writes the "[System Param]" run-log line once the version
// has been read.
bool GetOsVersionName(wchar_t* buffer, std::size_t capacity);
