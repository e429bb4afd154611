// Path resolution shared by the file stand-ins (not part of the platform's contract).
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/kernel/win_types.h"

namespace platform::internal {

// An open host file descriptor, closed with its owner.
class HostFd {
 public:
  HostFd() = default;
  explicit HostFd(int fd) : fd_(fd) {}
  HostFd(HostFd&& other) noexcept : fd_(other.Release()) {}
  HostFd& operator=(HostFd&& other) noexcept;
  HostFd(const HostFd&) = delete;
  HostFd& operator=(const HostFd&) = delete;
  ~HostFd();

  int get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// The machine's root folder (UTF-8), as MachineRoot() gives it, without its lock.
const std::string& RootForThread();

struct Resolved {
  std::string host;      // host path (UTF-8); empty when the Windows path cannot be mapped
  bool exists = false;   // `st` is valid
  DWORD refused = 0;     // with an empty `host`: the error for a path that names no file at all
                         // (a DOS device, a name the file system refuses); 0 when it is simply
                         // no absolute drive path
  struct stat st {};
  HostFd folder;         // with ResolveFolderForThread: the folder found, open for reading
};

// Maps a Windows path and stats the result in one go: the exact spelling is tried first (one
// stat), the case-insensitive walk only when that misses.
Resolved Resolve(std::wstring_view windows_path, bool redirect, bool open_folder = false);
Resolved ResolveForThread(std::wstring_view windows_path);
// As ResolveForThread, for a folder about to be listed: the look-up ends in the folder's open
// instead of its stat, and a folder found comes open in `folder` (a file, or a folder that
// cannot be opened, comes as from ResolveForThread).
Resolved ResolveFolderForThread(std::wstring_view windows_path);

// The error of a path that maps to no host path: ERROR_PATH_NOT_FOUND unless it was refused.
inline DWORD UnmappedError(const Resolved& r) { return r.refused ? r.refused : ERROR_PATH_NOT_FOUND; }
// The error of a path that names no existing file or folder.
inline DWORD MissingError(const Resolved& r) { return r.host.empty() ? UnmappedError(r) : ERROR_FILE_NOT_FOUND; }

// Forgets the cached listing of one folder (after the file stand-ins change it).
void InvalidateListing(const std::string& host_dir);

}  // namespace platform::internal
