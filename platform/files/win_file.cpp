// Files by path: presence and attributes, copies, moves and deletes, WOW64 redirection and
// file times (see win_file.h for the contract).
#include "platform/files/win_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/files/folder_list_internal.h"
#include "platform/files/path_map_internal.h"
#include "platform/files/win_file_internal.h"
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

class AttributeOverlay {
 public:
  // Overlay bits of a host path, or -1 when it has no entry.
  long long Get(const std::string& host) {
    std::lock_guard<std::mutex> lock(mu_);
    Load();
    if (bits_.empty()) return -1;  // the usual case: no Windows-only bits anywhere
    auto it = bits_.find(Key(host));
    return it == bits_.end() ? -1 : static_cast<long long>(it->second);
  }
  void Set(const std::string& host, DWORD bits) {
    std::lock_guard<std::mutex> lock(mu_);
    const std::string key = Key(host);
    Change([&] {
      bits_[key] = bits;
      return true;
    });
  }
  // Erase and Rename change the file only for paths this process has seen bits of, so that the
  // usual delete or move (of a path without bits) costs no read of the file.
  void Erase(const std::string& host) {
    std::lock_guard<std::mutex> lock(mu_);
    Load();
    const std::string key = Key(host);
    if (bits_.count(key)) Change([&] { return bits_.erase(key) > 0; });
  }
  void Rename(const std::string& from, const std::string& to) {
    std::lock_guard<std::mutex> lock(mu_);
    Load();
    const std::string from_key = Key(from), to_key = Key(to);
    if (!bits_.count(from_key) && !bits_.count(to_key)) return;
    Change([&] {
      auto it = bits_.find(from_key);
      bool changed = bits_.erase(to_key) > 0;
      if (it != bits_.end()) {
        const DWORD b = it->second;
        bits_.erase(from_key);
        bits_[to_key] = b;
        changed = true;
      }
      return changed;
    });
  }
  // Whether any path carries overlay bits (lets a folder walk skip the per-entry look-up).
  bool Any() {
    std::lock_guard<std::mutex> lock(mu_);
    Load();
    return !bits_.empty();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mu_);
    loaded_ = false;
    bits_.clear();
  }

 private:
  std::string Key(const std::string& host) {
    std::string root = MachineRoot().string();
    if (host.compare(0, root.size(), root) == 0 && host.size() > root.size() && host[root.size()] == '/')
      return host.substr(root.size() + 1);
    return host;
  }
  std::string File() { return (MachineRoot() / "attributes.tsv").string(); }
  void Load() {
    if (loaded_) return;
    loaded_ = true;
    std::ifstream in(File());
    std::string line;
    while (std::getline(in, line)) {
      auto tab = line.find('\t');
      if (tab == std::string::npos) continue;
      bits_[line.substr(tab + 1)] = static_cast<DWORD>(std::strtoul(line.substr(0, tab).c_str(), nullptr, 16));
    }
  }
  // Other processes of the machine change the file too: a change is made to the file as it
  // stands, while the machine folder is locked against their changes (flock, which every
  // process of the machine takes here), so that none writes back marks that another has changed
  // meanwhile. `change` edits bits_ and says whether it changed anything. The caller holds mu_.
  template <typename ChangeBits>
  void Change(ChangeBits change) {
    const int folder = ::open(MachineRoot().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) ::flock(folder, LOCK_EX);
    loaded_ = false;
    bits_.clear();
    Load();
    if (change()) Save();
    if (folder >= 0) {
      // Unlocked first: a child forked meanwhile shares the descriptor until it starts its program.
      ::flock(folder, LOCK_UN);
      ::close(folder);
    }
  }
  void Save() {
    // A temporary of this process's own: a process that could not lock writes no other's.
    std::string tmp = File() + ".tmp" + std::to_string(::getpid());
    {
      std::ofstream out(tmp, std::ios::trunc);
      for (auto& [k, v] : bits_) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", v);
        out << hex << '\t' << k << '\n';
      }
    }
    std::rename(tmp.c_str(), File().c_str());
  }

  std::mutex mu_;
  bool loaded_ = false;
  std::map<std::string, DWORD> bits_;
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

// `host` may be null when the caller knows the overlay is empty.
DWORD AttributesOf(const std::string* host, const struct stat& st) {
  DWORD a = 0;
  long long overlay = host ? Overlay().Get(*host) : -1;
  if (overlay >= 0) a = static_cast<DWORD>(overlay) & ~HostKeptBits(st);
  else if (!S_ISDIR(st.st_mode)) a = FILE_ATTRIBUTE_ARCHIVE;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
  return a;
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

void SetOverlayBits(const std::string& host, DWORD bits) { Overlay().Set(host, bits); }
void EraseOverlayBits(const std::string& host) { Overlay().Erase(host); }
void FolderChanged(const std::string& host) { InvalidateListing(ParentOf(host)); }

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
  if (mode != was && ::chmod(r.host.c_str(), mode) != 0) return Fail(ErrnoToError(errno));
  Overlay().Set(r.host, attributes & ~HostKeptBits(r.st));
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
  }
  // Read as Windows reads a copy's source: letting others read and write it meanwhile. The
  // replacement checks the target.
  if (ShareConflict({src.st.st_dev, src.st.st_ino}, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE))
    return Fail(ERROR_SHARING_VIOLATION);
  if (!internal::ReplaceWithCopy(src.host, dst.host)) return FALSE;
  long long bits = Overlay().Get(src.host);
  if (bits >= 0) Overlay().Set(dst.host, static_cast<DWORD>(bits));
  else if (dst.exists) Overlay().Erase(dst.host);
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
  if (::rename(src.host.c_str(), dst.host.c_str()) != 0) {
    if (errno != EXDEV || !(flags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(src.st.st_mode))
      return Fail(ErrnoToError(errno));
    if (!internal::ReplaceWithCopy(src.host, dst.host)) return FALSE;
    ::unlink(src.host.c_str());
  }
  Overlay().Rename(src.host, dst.host);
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
  if (::unlink(r.host.c_str()) != 0) return Fail(ErrnoToError(errno));
  Overlay().Erase(r.host);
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
