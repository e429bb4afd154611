// Files by path: presence and attributes, copies, moves and deletes, WOW64 redirection and
// file times (see win_file.h for the contract).
#include "platform/files/win_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>

#include "platform/files/folder_list_internal.h"
#include "platform/files/path_map_internal.h"
#include "platform/files/win_file_internal.h"
#include "platform/kernel/clock.h"
#include "platform/machine/machine.h"

using namespace platform::internal;

namespace platform {

namespace {

using internal::ErrnoToError;

using internal::Resolved;

std::string ParentOf(const std::string& host) {
  auto slash = host.rfind('/');
  return slash == std::string::npos ? std::string() : host.substr(0, slash);
}

// ---- attribute overlay ----

// How long a change of the marks waits for another process of the machine to finish its own,
// in real time whatever clock the process runs on (another process's save takes real time): a
// change takes milliseconds, so a holder this slow is stopped or stuck, and the change fails
// rather than stall its caller for good.
std::atomic<std::uint64_t> marks_lock_wait_ms{10000};

// The lock of the machine folder that every process of the machine takes for a change of the
// marks, with a bounded wait; the folder's descriptor, or -1 with *error set (ERROR_TIMEOUT
// when another process kept it past the bound). A folder this process cannot open is not locked
// (-1 without an error), as before there was a lock: its marks cannot be saved there either.
int LockMarks(DWORD* error) {
  *error = 0;
  const int folder = ::open(MachineRoot().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return -1;
  const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(marks_lock_wait_ms.load());
  std::uint32_t pause = 1;
  while (::flock(folder, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= bound) {
      *error = errno == EWOULDBLOCK ? ERROR_TIMEOUT : ErrnoToError(errno);
      ::close(folder);
      return -1;
    }
    ::usleep(pause * 1000);
    pause = std::min<std::uint32_t>(pause * 2, 50);
  }
  return folder;
}

void UnlockMarks(int folder) {
  // Unlocked first: a child forked meanwhile shares the descriptor until it starts its program.
  ::flock(folder, LOCK_UN);
  ::close(folder);
}

class AttributeOverlay {
 public:
  using Marks = std::map<std::string, DWORD>;

  // Overlay bits of a host path, or -1 when it has no entry.
  long long Get(const std::string& host) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!loaded_) Load();
    if (bits_.empty()) return -1;  // the usual case: no Windows-only bits anywhere
    auto it = bits_.find(Key(host));
    return it == bits_.end() ? -1 : static_cast<long long>(it->second);
  }
  // The marks as the file holds them, while the machine folder is locked against the changes
  // of other processes: a change of the marks, and a removal or rename that decides on them, is
  // made under it, so that no process writes back marks that another changed meanwhile, nor
  // decides on marks it read before another changed them. error() is the lock's (then nothing
  // may be done). Save puts the marks in place whole or not at all; after a failed save they
  // are read anew from the file.
  class Locked {
   public:
    explicit Locked(AttributeOverlay& overlay) : overlay_(overlay), guard_(overlay.mu_) {
      folder_ = LockMarks(&error_);
      if (!error_ && (!overlay_.loaded_ || overlay_.Identity() != overlay_.identity_)) overlay_.Load();
    }
    ~Locked() {
      if (folder_ >= 0) UnlockMarks(folder_);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    DWORD error() const { return error_; }
    Marks& marks() { return overlay_.bits_; }
    DWORD Save() {
      const DWORD error = overlay_.Save();
      if (error) overlay_.loaded_ = false;
      return error;
    }

   private:
    AttributeOverlay& overlay_;
    std::lock_guard<std::mutex> guard_;
    int folder_ = -1;
    DWORD error_ = 0;
  };

  // The key of a host path in the marks.
  std::string Key(const std::string& host) {
    std::string root = MachineRoot().string();
    if (host.compare(0, root.size(), root) == 0 && host.size() > root.size() && host[root.size()] == '/')
      return host.substr(root.size() + 1);
    return host;
  }
  // Whether any path carries overlay bits (lets a folder walk skip the per-entry look-up).
  bool Any() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!loaded_) Load();
    return !bits_.empty();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mu_);
    loaded_ = false;
    bits_.clear();
  }

 private:
  // What tells one state of the file from another: every save puts a new file in place, and a
  // test that prepares the file writes other bytes or at another time.
  struct FileIdentity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtime_ns = 0;
    bool operator!=(const FileIdentity& o) const {
      return exists != o.exists || dev != o.dev || ino != o.ino || size != o.size || mtime_ns != o.mtime_ns;
    }
  };
  static FileIdentity IdentityOf(const struct stat& st) {
    return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
  }
  FileIdentity Identity() {
    struct stat st;
    return ::stat(File().c_str(), &st) == 0 ? IdentityOf(st) : FileIdentity{};
  }
  std::string File() { return (MachineRoot() / "attributes.tsv").string(); }
  void Load() {
    loaded_ = true;
    bits_.clear();
    identity_ = {};
    HostFd in(::open(File().c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0) return;
    identity_ = IdentityOf(st);
    std::string text;
    char buf[1 << 14];
    for (ssize_t n; (n = ::read(in.get(), buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      at = end + 1;
      auto tab = line.find('\t');
      if (tab == std::string::npos) continue;
      bits_[line.substr(tab + 1)] = static_cast<DWORD>(std::strtoul(line.substr(0, tab).c_str(), nullptr, 16));
    }
  }
  // Through the replacement every writer uses: a full disk leaves the marks saved before.
  DWORD Save() {
    std::string text;
    for (auto& [k, v] : bits_) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%x", v);
      text += std::string(hex) + '\t' + k + '\n';
    }
    if (!ReplaceHostFile(File(), text, true)) return GetLastError();
    identity_ = Identity();
    return 0;
  }

  std::mutex mu_;
  bool loaded_ = false;
  FileIdentity identity_;
  Marks bits_;
};

AttributeOverlay& Overlay() {
  static AttributeOverlay* overlay = new AttributeOverlay;
  return *overlay;
}

// The bits the host entry itself answers for, which the overlay does not keep. A file's read-only
// mark is its write permission, so that the host refuses its writes too. A folder's is kept in
// the overlay: on Windows it guards none of the files in the folder (Windows marks customised
// folders with it), and as a permission it would refuse every new file and replacement there.
DWORD HostKeptBits(const struct stat& st) {
  return FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL | (S_ISDIR(st.st_mode) ? 0 : FILE_ATTRIBUTE_READONLY);
}

// The attributes of a host entry with the overlay bits it has (-1: none).
DWORD AttributesWith(long long overlay, const struct stat& st) {
  DWORD a = 0;
  if (overlay >= 0) a = static_cast<DWORD>(overlay) & ~HostKeptBits(st);
  else if (!S_ISDIR(st.st_mode)) a = FILE_ATTRIBUTE_ARCHIVE;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
  return a;
}

// `host` may be null when the caller knows the overlay is empty.
DWORD AttributesOf(const std::string* host, const struct stat& st) {
  return AttributesWith(host ? Overlay().Get(*host) : -1, st);
}

thread_local bool redirection_off = false;

// What the redirection switches ask on every call (twice per presence test of a scan), kept per
// thread until the machine's generation moves.
struct SwitchFacts {
  std::uint64_t generation = 0;
  bool usable = false;  // a WOW64 process
  bool fail_disable = false, fail_revert = false;
};

const SwitchFacts& RedirectionSwitchFacts() {
  thread_local SwitchFacts facts;
  const std::uint64_t generation = MachineGeneration();
  if (facts.generation != generation) {
    facts.usable = Machine().wow64_process;
    facts.fail_disable = HookEnabled(L"FailWow64Disable");
    facts.fail_revert = HookEnabled(L"FailWow64Revert");
    facts.generation = generation;
  }
  return facts;
}

}  // namespace

}  // namespace platform

namespace platform::internal {

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

bool ParentExists(const std::string& host) {
  struct stat st;
  return stat(ParentOf(host).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FILETIME ToFileTime(const struct timespec& ts) {
  // 100-ns ticks since 1601-01-01.
  std::uint64_t t = (static_cast<std::uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull + ts.tv_nsec / 100;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

DWORD AttributesOfHost(const std::string* host, const struct stat& st) { return AttributesOf(host, st); }

bool StoredAttributesInUse() { return Overlay().Any(); }

DWORD ErrnoToError(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EROFS: case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC: case EDQUOT: return ERROR_DISK_FULL;
    default: return ERROR_ACCESS_DENIED;
  }
}

DWORD SetOverlayBits(const std::string& host, DWORD bits) {
  AttributeOverlay::Locked locked(Overlay());
  if (locked.error()) return locked.error();
  locked.marks()[Overlay().Key(host)] = bits;
  return locked.Save();
}

DWORD EraseOverlayBits(const std::string& host) {
  AttributeOverlay::Locked locked(Overlay());
  if (locked.error()) return locked.error();
  return locked.marks().erase(Overlay().Key(host)) ? locked.Save() : 0;
}

// The entry goes first and its mark after, so that a full disk, where the marks cannot be saved,
// still lets entries go to make room. A mark that could not be dropped then is dropped when an
// entry is next made at its path (DropMarkBeforeMaking), so it never reaches another entry.
DWORD RemoveMarkedEntry(const std::string& host, const struct stat& st, const std::function<DWORD(DWORD)>& refuse,
                        const std::function<DWORD()>& remove) {
  AttributeOverlay::Locked locked(Overlay());
  if (locked.error()) return locked.error();
  AttributeOverlay::Marks& marks = locked.marks();
  const std::string key = Overlay().Key(host);
  const auto it = marks.find(key);
  const long long had = it == marks.end() ? -1 : static_cast<long long>(it->second);
  if (const DWORD refused = refuse(AttributesWith(had, st))) return refused;
  if (const DWORD error = remove()) return error;
  if (had >= 0) {
    marks.erase(key);
    locked.Save();
  }
  return 0;
}

// As a removal: the rename first, then the marks as far as they can be saved. A target's own mark
// is dropped before, as the entry moved onto it must not take it; that one needs the disk.
DWORD RenameMarkedEntry(const std::string& from, const std::string& to, const std::function<DWORD()>& rename) {
  AttributeOverlay::Locked locked(Overlay());
  if (locked.error()) return locked.error();
  AttributeOverlay::Marks& marks = locked.marks();
  const std::string from_key = Overlay().Key(from), to_key = Overlay().Key(to);
  auto mark_of = [&marks](const std::string& key) {
    const auto it = marks.find(key);
    return it == marks.end() ? -1 : static_cast<long long>(it->second);
  };
  const long long had_from = mark_of(from_key), had_to = mark_of(to_key);
  if (had_from < 0 && had_to < 0) return rename();
  auto put = [&marks](const std::string& key, long long mark) {
    marks.erase(key);
    if (mark >= 0) marks[key] = static_cast<DWORD>(mark);
  };
  if (had_to >= 0 && from_key != to_key) {
    put(to_key, -1);
    if (const DWORD error = locked.Save()) return error;
  }
  if (const DWORD error = rename()) {
    if (had_to >= 0 && from_key != to_key) {
      put(to_key, had_to);
      locked.Save();
    }
    return error;
  }
  put(to_key, had_from);
  if (from_key != to_key) put(from_key, -1);
  locked.Save();
  return 0;
}

DWORD DropMarkBeforeMaking(const std::string& host) { return EraseOverlayBits(host); }

void FolderChanged(const std::string& host) { InvalidateListing(ParentOf(host)); }

std::uint64_t SetMarksLockWaitMs(std::uint64_t ms) { return marks_lock_wait_ms.exchange(ms); }

}  // namespace platform::internal

namespace platform {

void ResetAttributeOverlay() { Overlay().Reset(); }

}  // namespace platform

using namespace platform;

BOOL PathFileExistsW(const std::wstring& path) {
  Resolved r = internal::ResolveForThread(path);
  if (!r.exists) return Fail(internal::MissingError(r));
  return TRUE;
}

DWORD GetFileAttributesW(const std::wstring& path) {
  // As Windows reports them: a wildcard is no name; a missing last component is
  // ERROR_FILE_NOT_FOUND, a missing folder on the way (or a file used as one, also by a
  // trailing backslash) ERROR_PATH_NOT_FOUND.
  if (internal::HasWildcard(path)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_FILE_ATTRIBUTES;
  }
  Resolved r = internal::ResolveForThread(path);
  if (!r.exists) {
    DWORD error = internal::MissingError(r);
    if (error == ERROR_FILE_NOT_FOUND) {
      std::size_t last = path.find_last_not_of(L"\\/");
      std::size_t sep = last == std::wstring::npos ? last : path.find_last_of(L"\\/", last);
      Resolved parent = sep == std::wstring::npos ? Resolved{} : internal::ResolveForThread(path.substr(0, sep + 1));
      if (sep != std::wstring::npos && !(parent.exists && S_ISDIR(parent.st.st_mode))) error = ERROR_PATH_NOT_FOUND;
    }
    SetLastError(error);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (!S_ISDIR(r.st.st_mode) && !path.empty() && (path.back() == L'\\' || path.back() == L'/')) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(&r.host, r.st);
}

BOOL SetFileAttributesW(const std::wstring& path, DWORD attributes) {
  Resolved r = internal::ResolveForThread(path);
  if (!r.exists) return Fail(ERROR_FILE_NOT_FOUND);
  // A folder marked read-only keeps its permissions; clearing the mark gives the owner write
  // permission back, also to a folder a host tool locked.
  const mode_t was = r.st.st_mode & 07777;
  mode_t mode = was | S_IWUSR;
  if (attributes & FILE_ATTRIBUTE_READONLY) mode = S_ISDIR(r.st.st_mode) ? was : (was & ~0222);
  // All of it under the lock of the marks, or none: a change that cannot be saved takes the
  // permission back.
  AttributeOverlay::Locked locked(Overlay());
  if (locked.error()) return Fail(locked.error());
  if (mode != was && ::chmod(r.host.c_str(), mode) != 0) return Fail(ErrnoToError(errno));
  locked.marks()[Overlay().Key(r.host)] = attributes & ~HostKeptBits(r.st);
  if (const DWORD error = locked.Save()) {
    if (mode != was) ::chmod(r.host.c_str(), was);
    return Fail(error);
  }
  return TRUE;
}

BOOL CopyFileW(const std::wstring& source, const std::wstring& target, BOOL fail_if_exists) {
  Resolved src = internal::ResolveForThread(source);
  if (!src.exists) return Fail(internal::MissingError(src));
  if (S_ISDIR(src.st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  Resolved dst = internal::ResolveForThread(target);
  if (dst.host.empty()) return Fail(internal::UnmappedError(dst));
  if (dst.exists) {
    if (fail_if_exists) return Fail(ERROR_FILE_EXISTS);
    if (S_ISDIR(dst.st.st_mode) || !(dst.st.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
    if (dst.st.st_dev == src.st.st_dev && dst.st.st_ino == src.st.st_ino) return Fail(ERROR_SHARING_VIOLATION);
  } else if (!ParentExists(dst.host)) {
    return Fail(ERROR_PATH_NOT_FOUND);
  } else if (const DWORD error = internal::DropMarkBeforeMaking(dst.host)) {
    return Fail(error);
  }
  // Read as Windows reads a copy's source: letting others read and write it meanwhile. The
  // replacement checks the target.
  if (ShareConflict({src.st.st_dev, src.st.st_ino}, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE))
    return Fail(ERROR_SHARING_VIOLATION);
  if (!internal::ReplaceWithCopy(src.host, dst.host)) return FALSE;
  // The copy is in place; its marks follow as far as they can be saved.
  long long bits = Overlay().Get(src.host);
  if (bits >= 0) internal::SetOverlayBits(dst.host, static_cast<DWORD>(bits));
  else if (dst.exists) internal::EraseOverlayBits(dst.host);
  if (!dst.exists) internal::FolderChanged(dst.host);
  return TRUE;
}

BOOL MoveFileExW(const std::wstring& source, const std::wstring& target, DWORD flags) {
  Resolved src = internal::ResolveForThread(source);
  if (!src.exists) return Fail(internal::MissingError(src));
  Resolved dst = internal::ResolveForThread(target);
  if (dst.host.empty()) return Fail(internal::UnmappedError(dst));
  if (dst.exists && !(dst.st.st_dev == src.st.st_dev && dst.st.st_ino == src.st.st_ino)) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING) || S_ISDIR(dst.st.st_mode)) return Fail(ERROR_ALREADY_EXISTS);
    // A file that is open cannot be replaced by a rename, whatever its handles share.
    if (internal::AnyHandleOpen({dst.st.st_dev, dst.st.st_ino})) return Fail(ERROR_ACCESS_DENIED);
  } else if (!dst.exists && !ParentExists(dst.host)) {
    return Fail(ERROR_PATH_NOT_FOUND);
  }
  const DWORD error = internal::RenameMarkedEntry(src.host, dst.host, [&]() -> DWORD {
    if (::rename(src.host.c_str(), dst.host.c_str()) == 0) return 0;
    if (errno != EXDEV || !(flags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(src.st.st_mode)) return ErrnoToError(errno);
    if (!internal::ReplaceWithCopy(src.host, dst.host)) return GetLastError();
    ::unlink(src.host.c_str());
    return 0;
  });
  if (error) return Fail(error);
  internal::FolderChanged(src.host);
  internal::FolderChanged(dst.host);
  return TRUE;
}

BOOL DeleteFileW(const std::wstring& path) {
  Resolved r = internal::ResolveForThread(path);
  if (!r.exists) return Fail(internal::MissingError(r));
  if (S_ISDIR(r.st.st_mode) || !(r.st.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
  if (ShareConflict({r.st.st_dev, r.st.st_ino}, kDeleteAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
    return Fail(ERROR_SHARING_VIOLATION);
  const DWORD error = internal::RemoveMarkedEntry(
      r.host, r.st, [](DWORD) -> DWORD { return 0; },
      [&]() -> DWORD { return ::unlink(r.host.c_str()) == 0 ? 0 : ErrnoToError(errno); });
  if (error) return Fail(error);
  internal::FolderChanged(r.host);
  return TRUE;
}

BOOL Wow64DisableWow64FsRedirection(void** old) {
  const SwitchFacts& facts = RedirectionSwitchFacts();
  if (!facts.usable || facts.fail_disable) return Fail(ERROR_NOT_SUPPORTED);
  if (old) *old = reinterpret_cast<void*>(static_cast<std::uintptr_t>(redirection_off ? 1 : 0));
  redirection_off = true;
  return TRUE;
}

BOOL Wow64RevertWow64FsRedirection(void* old) {
  const SwitchFacts& facts = RedirectionSwitchFacts();
  if (!facts.usable || facts.fail_revert) return Fail(ERROR_NOT_SUPPORTED);
  redirection_off = reinterpret_cast<std::uintptr_t>(old) != 0;
  return TRUE;
}

bool Wow64RedirectionOnForThisThread() { return !redirection_off; }

std::int64_t FileTimeToUnixSeconds(const FILETIME& ft) {
  std::uint64_t t = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<std::int64_t>(t / 10000000ull) - 11644473600ll;
}

FILETIME UnixSecondsToFileTime(std::int64_t seconds) {
  struct timespec ts {};
  ts.tv_sec = seconds;
  return ToFileTime(ts);
}
