// Private copies in sealed memory (memfd_create with F_SEAL_WRITE, F_SEAL_GROW, F_SEAL_SHRINK
// and F_SEAL_SEAL). A descriptor's path under /proc names the copy for the verifier and the
// runner; a sealed memfd cannot be written through any descriptor or mapping, whoever opens it.
#include "platform/process/private_copy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/path_map.h"
#include "platform/files/version_resource.h"
#include "platform/kernel/win_types.h"
#include "platform/machine/machine.h"
#include "platform/process/host_file_internal.h"
#include "platform/process/trust.h"

namespace platform {

namespace {

constexpr DWORD kErrorFileNotFound = 2;
constexpr DWORD kErrorAccessDenied = 5;
constexpr DWORD kErrorNotEnoughMemory = 8;
constexpr DWORD kErrorReadFault = 30;

DWORD ErrorOf(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
      return kErrorFileNotFound;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case ENOMEM:
    case ENOSPC:
    case EMFILE:
    case ENFILE:
      return kErrorNotEnoughMemory;
    default:
      return kErrorReadFault;
  }
}

// The path of descriptor `fd` as process `pid` (0: the opener itself) sees it.
std::filesystem::path DescriptorPath(int fd, pid_t pid) {
  return "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/fd/" + std::to_string(fd);
}

std::wstring FolderOf(const std::wstring& path) {
  const auto pos = path.find_last_of(L"\\/");
  return pos == std::wstring::npos ? std::wstring() : path.substr(0, pos);
}

bool CopyAll(int from, int to) {
  std::vector<char> block(1 << 16);
  for (;;) {
    const ssize_t got = ::read(from, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    ssize_t done = 0;
    while (done < got) {
      const ssize_t put = ::write(to, block.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += put;
    }
  }
}

}  // namespace

PrivateCopy::PrivateCopy(const std::wstring& windows_path) : source_(windows_path) {
  const std::filesystem::path host = MapPath(windows_path);
  if (host.empty()) {
    SetLastError(kErrorFileNotFound);
    return;
  }
  const int in = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) {
    SetLastError(ErrorOf(errno));
    return;
  }
  struct stat st {};
  int fd = -1;
  int error = 0;
  if (::fstat(in, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = ENOENT;
  } else if ((fd = ::memfd_create("private-copy", MFD_CLOEXEC | MFD_ALLOW_SEALING)) < 0) {
    error = errno;
  } else if (!CopyAll(in, fd) ||
             ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    error = errno ? errno : EIO;
    ::close(fd);
    fd = -1;
  }
  ::close(in);
  if (fd < 0) {
    SetLastError(ErrorOf(error));
    return;
  }
  fd_ = fd;
}

PrivateCopy::~PrivateCopy() {
  if (fd_ >= 0) ::close(fd_);
}

PrivateCopy::PrivateCopy(PrivateCopy&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), source_(std::move(other.source_)) {}

PrivateCopy& PrivateCopy::operator=(PrivateCopy&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    source_ = std::move(other.source_);
  }
  return *this;
}

LONG PrivateCopy::VerifySignature() const {
  if (!valid()) return TRUST_E_FILE_NOT_FOUND;
  // The verifier is a process of its own: it reaches the copy through this process's table.
  return VerifyHostFileSignature(DescriptorPath(fd_, ::getpid()));
}

bool PrivateCopy::FileVersion(DWORD* ms, DWORD* ls) const {
  if (!valid()) return false;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || st.st_size <= 0) return false;
  std::string image(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < image.size()) {
    const ssize_t got = ::pread(fd_, image.data() + done, image.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  const std::string block = VersionBlockOfPeImage(image);
  const void* fixed = nullptr;
  UINT length = 0;
  if (block.empty() || !VerQueryValueW(block.data(), L"\\", &fixed, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
    return false;
  }
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  *ms = info->dwFileVersionMS;
  *ls = info->dwFileVersionLS;
  return true;
}

BOOL PrivateCopy::Start(const std::wstring& command_line, const wchar_t* current_directory,
                        PROCESS_INFORMATION* info) const {
  if (!valid()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ProcessLaunch launch;
  launch.application = source_;
  launch.command_line = command_line.empty() ? L"\"" + source_ + L"\"" : command_line;
  launch.current_directory = current_directory ? current_directory : FolderOf(Machine().program_path);
  // The program inherits a descriptor of the copy and opens it through its own table, so it
  // needs nothing of this process once started. The copy stays sealed: the inherited
  // descriptor (which other starts running at this moment may inherit too) can only read it.
  const int inherited = ::fcntl(fd_, F_DUPFD, 3);
  if (inherited < 0) {
    SetLastError(ErrorOf(errno));
    return FALSE;
  }
  const BOOL started = StartHostFile(DescriptorPath(inherited, 0), launch, info);
  const DWORD error = GetLastError();
  ::close(inherited);
  SetLastError(error);
  return started;
}

HMODULE PrivateCopy::Load() const {
  if (!valid()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return LoadHostLibrary(DescriptorPath(fd_, 0), source_);
}

}  // namespace platform
