// Path resolution shared by the file stand-ins (not part of the platform's contract).
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace platform::internal {

struct Resolved {
  std::string host;      // host path (UTF-8); empty when the Windows path cannot be mapped
  bool exists = false;   // `st` is valid
  struct stat st {};
};

// Maps a Windows path and stats the result in one go: the exact spelling is tried first (one
// stat), the case-insensitive walk only when that misses.
Resolved Resolve(std::wstring_view windows_path, bool redirect);
Resolved ResolveForThread(std::wstring_view windows_path);

// Forgets the cached listing of one folder (after the file stand-ins change it).
void InvalidateListing(const std::string& host_dir);

}  // namespace platform::internal
