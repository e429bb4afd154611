#include "platform/files/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files/path_map_internal.h"
#include "platform/files/win_file.h"
#include "platform/files/win_file_internal.h"
#include "platform/process/process_start.h"

namespace platform::internal {
namespace {

std::string FolderOf(const std::string& host) {
  const auto slash = host.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : host.substr(0, slash);
}

// The temporary beside a target, open for writing. Unless it was renamed over the target, it
// goes with the object.
class Replacement : public FileObject {
 public:
  Replacement(int fd, ShareKey key, std::string temp, std::string target)
      : FileObject(fd, key, GENERIC_WRITE, 0), temp(std::move(temp)), target(std::move(target)) {}
  ~Replacement() override { Discard(); }

  void Discard() {
    if (settled) return;
    settled = true;
    ::unlink(temp.c_str());
    FolderChanged(temp);
  }

  const std::string temp, target;
  bool settled = false;  // renamed over the target, or removed
};

constexpr std::string_view kTemporary = ".~rvd|";

// The file a replacement of `host` puts in place: `host`, or the file the symbolic link it is
// leads to (file_replace.h). A link that leads nowhere names the file to create there.
std::string FinalTarget(std::string host) {
  for (int hops = 0; hops < 40; ++hops) {  // the host's own limit of links on one path
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return host;
    char to[PATH_MAX];
    const ssize_t n = ::readlink(host.c_str(), to, sizeof to);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof to) return host;
    // A relative link leads from its own folder, as the host resolves it (no textual "..").
    host = to[0] == '/' ? std::string(to, n) : FolderOf(host) + "/" + std::string(to, n);
  }
  return host;  // a loop of links: the stat that follows fails it
}

// The writer named by a temporary's name after the prefix: "<process>-<start>-<number>", or
// "<process>-<number>" without the start time. False for any other shape.
bool ParseWriter(std::string_view name, long* pid, std::string* start) {
  std::string_view fields[3];
  std::size_t count = 0;
  for (;;) {
    if (count == 3) return false;  // a fourth field
    const std::size_t dash = name.find('-');
    fields[count++] = name.substr(0, dash);
    if (dash == std::string_view::npos) break;
    name.remove_prefix(dash + 1);
  }
  if (count < 2) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (fields[i].empty() || fields[i].size() > 18 || fields[i].find_first_not_of("0123456789") != std::string_view::npos)
      return false;
  }
  *pid = std::strtol(std::string(fields[0]).c_str(), nullptr, 10);
  *start = count == 3 ? std::string(fields[1]) : std::string();
  return *pid > 0;
}

// Whether the writer of a temporary may still run: only a process that certainly ended (no
// process has its number, or the one that has it started at another time) has not.
bool WriterMayRun(long pid, const std::string& start) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;  // EPERM: it runs
  if (start.empty()) return true;
  const std::string now = platform::ProcessStartTime(pid);
  return now.empty() || now == start;
}

// Folders this process has swept: process-wide, on the heap and never destroyed (a late thread
// may still replace a file).
struct SweptFolders {
  std::mutex mu;
  std::set<std::string> keys;
};

SweptFolders& Swept() {
  static SweptFolders* swept = new SweptFolders;
  return *swept;
}

// Removes the temporaries in `folder` whose writers have ended, the first time this process
// replaces a file there. A folder removed and made again is another folder.
void SweepOnce(const std::string& folder, const struct stat& folder_st) {
  std::string key = std::to_string(folder_st.st_dev) + ":" + std::to_string(folder_st.st_ino) + ":" + folder;
  {
    std::lock_guard<std::mutex> lock(Swept().mu);
    if (!Swept().keys.insert(std::move(key)).second) return;
  }
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    long pid = 0;
    std::string start;
    if (name.substr(0, kTemporary.size()) != kTemporary || !ParseWriter(name.substr(kTemporary.size()), &pid, &start) ||
        WriterMayRun(pid, start))
      continue;
    const std::string path = folder + "/" + std::string(name);
    if (::unlink(path.c_str()) == 0) FolderChanged(path);
  }
  ::closedir(listing);
}

// This process's part of its temporaries' names: "<process>-<start>", or "<process>" when the
// host does not give the start time. Asked anew each time: a forked child is another writer.
std::string WriterTag() {
  const long pid = ::getpid();
  const std::string start = platform::ProcessStartTime(pid);
  return start.empty() ? std::to_string(pid) : std::to_string(pid) + "-" + start;
}

// Why the target cannot be replaced now; 0 when it can (also when it does not exist yet).
DWORD TargetRefusal(const std::string& target_host, struct stat* st, bool* exists) {
  *exists = false;
  if (::stat(target_host.c_str(), st) != 0) return errno == ENOENT ? 0 : ErrnoToError(errno);
  *exists = true;
  // Only a file is replaced: a folder, and a pipe, device or socket that a link leads to, stay.
  if (!S_ISREG(st->st_mode) || !(st->st_mode & S_IWUSR)) return ERROR_ACCESS_DENIED;
  if (ShareConflict({st->st_dev, st->st_ino}, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE))
    return ERROR_SHARING_VIOLATION;
  return 0;
}

std::unique_ptr<Replacement> MakeReplacement(const std::string& written_host) {
  const std::string target_host = FinalTarget(written_host);
  struct stat st;
  bool exists = false;
  if (const DWORD refused = TargetRefusal(target_host, &st, &exists)) {
    SetLastError(refused);
    return nullptr;
  }
  const std::string folder = FolderOf(target_host);
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  SweepOnce(folder, st);
  // Process-wide, so two threads never pick one name; a name left by an earlier process of the
  // same number is passed over.
  static std::atomic<unsigned> serial{0};
  const std::string writer = folder + "/" + std::string(kTemporary) + WriterTag() + "-";
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string temp = writer + std::to_string(++serial);
    // Readable too: a commit in place reads the bytes back.
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      SetLastError(ErrnoToError(errno));
      return nullptr;
    }
    ::fstat(fd, &st);
    FolderChanged(temp);
    auto made = std::make_unique<Replacement>(fd, ShareKey{st.st_dev, st.st_ino}, std::move(temp), target_host);
    if (!made->ok()) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return nullptr;
    }
    return made;
  }
  SetLastError(ERROR_ALREADY_EXISTS);
  return nullptr;
}

}  // namespace

DWORD WriteInPlace(int bytes_fd, const std::string& target_host, const struct stat& checked, bool flush) {
  struct stat st;
  if (::fstat(bytes_fd, &st) != 0) return ErrnoToError(errno);
  // The path was checked before, and another node may hold it now: the open neither waits (a
  // pipe with no reader) nor follows a link (the path is where links led already), and what it
  // opened is written only if it is the file that was checked.
  HostFd target(::open(target_host.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (target.get() < 0) return errno == ELOOP || errno == ENXIO ? ERROR_ACCESS_DENIED : ErrnoToError(errno);
  struct stat opened;
  if (::fstat(target.get(), &opened) != 0) return ErrnoToError(errno);
  if (!S_ISREG(opened.st_mode) || opened.st_dev != checked.st_dev || opened.st_ino != checked.st_ino)
    return ERROR_ACCESS_DENIED;
  const int status = ::fcntl(target.get(), F_GETFL);
  if (status < 0 || ::fcntl(target.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return ErrnoToError(errno);
  if (st.st_size > 0 && ::fallocate(target.get(), FALLOC_FL_KEEP_SIZE, 0, st.st_size) != 0 && errno != EOPNOTSUPP)
    return ErrnoToError(errno);
  char buf[1 << 16];
  for (off_t at = 0; at < st.st_size;) {
    const ssize_t n = ::pread(bytes_fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? ErrnoToError(errno) : ERROR_HANDLE_EOF;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::pwrite(target.get(), buf + done, static_cast<std::size_t>(n - done), at + done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return ErrnoToError(errno);
      done += w;
    }
    at += n;
  }
  if (::ftruncate(target.get(), st.st_size) != 0) return ErrnoToError(errno);
  if (flush && ::fsync(target.get()) != 0) return ErrnoToError(errno);
  return 0;
}

namespace {

bool Commit(Replacement& r, bool flush) {
  if (r.settled) return Fail(ERROR_INVALID_HANDLE);
  auto discard = [&r](DWORD error) {
    r.Discard();
    return Fail(error);
  };
  if (flush && ::fsync(r.fd) != 0) return discard(ErrnoToError(errno));
  struct stat st;
  bool exists = false;
  if (const DWORD refused = TargetRefusal(r.target, &st, &exists)) return discard(refused);
  if (exists && WriterHolds({st.st_dev, st.st_ino})) {
    if (const DWORD error = WriteInPlace(r.fd, r.target, st, flush)) return discard(error);
    r.Discard();  // its bytes are in the target now
    FolderChanged(r.target);
    return true;
  }
  // The new file keeps the old one's permissions, as a file written over in place would.
  if (exists) ::fchmod(r.fd, st.st_mode & 07777);
  if (::rename(r.temp.c_str(), r.target.c_str()) != 0) return discard(ErrnoToError(errno));
  r.settled = true;
  if (flush) {
    const int folder = ::open(FolderOf(r.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      ::fsync(folder);  // the rename is done either way; this only makes it last a power loss
      ::close(folder);
    }
  }
  FolderChanged(r.target);
  return true;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoToError(errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool CopyAll(int in, int out) {
  for (;;) {
    const ssize_t n = ::sendfile(out, in, nullptr, 1 << 30);
    if (n > 0) continue;
    if (n == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EINVAL && errno != ENOSYS) return Fail(ErrnoToError(errno));
    break;  // sendfile is refused on some file systems: read and write instead
  }
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ErrnoToError(errno));
    if (n == 0) return true;
    if (!WriteAll(out, buf, static_cast<std::size_t>(n))) return false;
  }
}

}  // namespace

bool ReplaceHostFile(const std::string& target_host, std::string_view bytes, bool flush) {
  auto replacement = MakeReplacement(target_host);
  return replacement && WriteAll(replacement->fd, bytes.data(), bytes.size()) && Commit(*replacement, flush);
}

bool ReplaceWithCopy(const std::string& from_host, const std::string& target_host) {
  HostFd in(::open(from_host.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return Fail(ErrnoToError(errno));
  auto replacement = MakeReplacement(target_host);
  if (!replacement) return false;
  return CopyAll(in.get(), replacement->fd) && Commit(*replacement, true);
}

}  // namespace platform::internal

using platform::internal::Replacement;

namespace {

// The replacement for a Windows path, mapped with the calling thread's redirection.
std::unique_ptr<Replacement> ReplacementFor(const std::wstring& target) {
  const platform::internal::Resolved r = platform::internal::ResolveForThread(target);
  if (r.host.empty()) {
    SetLastError(platform::internal::UnmappedError(r));
    return nullptr;
  }
  return platform::internal::MakeReplacement(r.host);
}

}  // namespace

HANDLE CreateReplacementFileW(const std::wstring& target) {
  auto replacement = ReplacementFor(target);
  return replacement ? platform::RegisterHandle(std::move(replacement)) : INVALID_HANDLE_VALUE;
}

BOOL CommitReplacementFile(HANDLE replacement, BOOL flush) {
  auto r = platform::LookupHandle<Replacement>(replacement);
  if (!r) return FALSE;
  return platform::internal::Commit(*r, flush != FALSE) ? TRUE : FALSE;
}

BOOL ReplaceFileContentsW(const std::wstring& target, std::string_view bytes, BOOL flush) {
  const platform::internal::Resolved r = platform::internal::ResolveForThread(target);
  if (r.host.empty()) {
    SetLastError(platform::internal::UnmappedError(r));
    return FALSE;
  }
  return platform::internal::ReplaceHostFile(r.host, bytes, flush != FALSE) ? TRUE : FALSE;
}
