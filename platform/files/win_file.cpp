#include "platform/files/win_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "platform/files/folder_list_internal.h"
#include "platform/files/path_map.h"
#include "platform/files/path_map_internal.h"
#include "platform/files/win_file_internal.h"
#include "platform/kernel/handle_table.h"
#include "platform/machine/machine.h"
#include "platform/text/text.h"

namespace platform {
namespace {

using internal::ErrnoToError;
using internal::FileObject;
using internal::Resolved;

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

std::string ParentOf(const std::string& host) {
  auto slash = host.rfind('/');
  return slash == std::string::npos ? std::string() : host.substr(0, slash);
}

bool ParentExists(const std::string& host) {
  struct stat st;
  return stat(ParentOf(host).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A new entry appeared or went in a folder whose listing may be cached.
void Touched(const std::string& host) { internal::InvalidateListing(ParentOf(host)); }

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
    Load();
    bits_[Key(host)] = bits;
    Save();
  }
  void Erase(const std::string& host) {
    std::lock_guard<std::mutex> lock(mu_);
    Load();
    if (bits_.erase(Key(host))) Save();
  }
  void Rename(const std::string& from, const std::string& to) {
    std::lock_guard<std::mutex> lock(mu_);
    Load();
    auto it = bits_.find(Key(from));
    bool changed = bits_.erase(Key(to)) > 0;
    if (it != bits_.end()) {
      DWORD b = it->second;
      bits_.erase(Key(from));
      bits_[Key(to)] = b;
      changed = true;
    }
    if (changed) Save();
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
  void Save() {
    std::string tmp = File() + ".tmp";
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

// `host` may be null when the caller knows the overlay is empty.
DWORD AttributesOf(const std::string* host, const struct stat& st) {
  DWORD a = 0;
  long long overlay = host ? Overlay().Get(*host) : -1;
  if (overlay >= 0) a = static_cast<DWORD>(overlay) & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL);
  else if (!S_ISDIR(st.st_mode)) a = FILE_ATTRIBUTE_ARCHIVE;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
  return a;
}

FILETIME ToFileTime(const struct timespec& ts) {
  // 100-ns ticks since 1601-01-01.
  std::uint64_t t = (static_cast<std::uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull + ts.tv_nsec / 100;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

// ---- share modes ----

struct OpenEntry {
  DWORD access, share;
};

class ShareTable {
 public:
  using Key = std::pair<dev_t, ino_t>;
  bool TryAdd(Key key, DWORD access, DWORD share, std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mu_);
    auto& opens = table_[key];
    const bool r = access & GENERIC_READ, w = access & GENERIC_WRITE;
    for (auto& [other_id, e] : opens) {
      const bool orr = e.access & GENERIC_READ, ow = e.access & GENERIC_WRITE;
      if ((r && !(e.share & FILE_SHARE_READ)) || (w && !(e.share & FILE_SHARE_WRITE)) ||
          (orr && !(share & FILE_SHARE_READ)) || (ow && !(share & FILE_SHARE_WRITE)))
        return false;
    }
    opens[id] = OpenEntry{access, share};
    return true;
  }
  void Remove(Key key, std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = table_.find(key);
    if (it == table_.end()) return;
    it->second.erase(id);
    if (it->second.empty()) table_.erase(it);
  }
  // Whether an open for (access, share) would be refused right now.
  bool WouldConflict(Key key, DWORD access, DWORD share) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = table_.find(key);
    if (it == table_.end()) return false;
    const bool r = access & GENERIC_READ, w = access & GENERIC_WRITE;
    for (auto& [id, e] : it->second) {
      const bool orr = e.access & GENERIC_READ, ow = e.access & GENERIC_WRITE;
      if ((r && !(e.share & FILE_SHARE_READ)) || (w && !(e.share & FILE_SHARE_WRITE)) ||
          (orr && !(share & FILE_SHARE_READ)) || (ow && !(share & FILE_SHARE_WRITE)))
        return true;
    }
    return false;
  }
  std::uint64_t NextId() { return ++next_id_; }

 private:
  std::mutex mu_;
  std::map<Key, std::map<std::uint64_t, OpenEntry>> table_;
  std::atomic<std::uint64_t> next_id_{0};
};

ShareTable& Shares() {
  static ShareTable* shares = new ShareTable;
  return *shares;
}

class MappingObject : public HandleObject {
 public:
  ~MappingObject() override { ::close(fd); }
  int fd = -1;
  std::uint64_t size = 0;
};

struct Views {
  std::mutex mu;
  std::unordered_map<const void*, std::size_t> live;
};
Views& TheViews() {
  static Views* v = new Views;
  return *v;
}

class FindObject : public HandleObject {
 public:
  std::vector<WIN32_FIND_DATAW> entries;
  std::size_t next = 0;
};

void FillFindData(WIN32_FIND_DATAW* d, const std::string* host, const struct stat& st, std::wstring name) {
  d->dwFileAttributes = AttributesOf(host, st);
  d->ftCreationTime = ToFileTime(st.st_ctim);
  d->ftLastAccessTime = ToFileTime(st.st_atim);
  d->ftLastWriteTime = ToFileTime(st.st_mtim);
  std::uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
  d->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  d->nFileSizeLow = static_cast<DWORD>(size);
  d->cFileName = std::move(name);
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

void ResetAttributeOverlay() { Overlay().Reset(); }

namespace internal {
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

FileObject::FileObject(int fd, ShareKey key, DWORD access, DWORD share) : fd(fd), key(key), id(Shares().NextId()) {
  if (!Shares().TryAdd(key, access, share, id)) {
    ::close(fd);
    this->fd = -1;
  }
}

FileObject::~FileObject() {
  if (fd < 0) return;
  Shares().Remove(key, id);
  ::close(fd);
}

bool ShareConflict(ShareKey key, DWORD access, DWORD share) { return Shares().WouldConflict(key, access, share); }
void FolderChanged(const std::string& host) { Touched(host); }
}  // namespace internal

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
  mode_t mode = r.st.st_mode & 07777;
  mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | S_IWUSR);
  if (::chmod(r.host.c_str(), mode) != 0) return Fail(ErrnoToError(errno));
  Overlay().Set(r.host, attributes & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL));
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
    if (Shares().WouldConflict({dst.st.st_dev, dst.st.st_ino}, GENERIC_WRITE, 0))
      return Fail(ERROR_SHARING_VIOLATION);
  } else if (!ParentExists(dst.host)) {
    return Fail(ERROR_PATH_NOT_FOUND);
  }
  if (Shares().WouldConflict({src.st.st_dev, src.st.st_ino}, GENERIC_READ, FILE_SHARE_READ))
    return Fail(ERROR_SHARING_VIOLATION);
  if (!internal::ReplaceWithCopy(src.host, dst.host)) return FALSE;
  long long bits = Overlay().Get(src.host);
  if (bits >= 0) Overlay().Set(dst.host, static_cast<DWORD>(bits));
  else if (dst.exists) Overlay().Erase(dst.host);
  if (!dst.exists) Touched(dst.host);
  return TRUE;
}

BOOL MoveFileExW(const std::wstring& source, const std::wstring& target, DWORD flags) {
  Resolved src = internal::ResolveForThread(source);
  if (!src.exists) return Fail(internal::MissingError(src));
  Resolved dst = internal::ResolveForThread(target);
  if (dst.host.empty()) return Fail(internal::UnmappedError(dst));
  if (dst.exists && !(dst.st.st_dev == src.st.st_dev && dst.st.st_ino == src.st.st_ino)) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING) || S_ISDIR(dst.st.st_mode)) return Fail(ERROR_ALREADY_EXISTS);
    if (Shares().WouldConflict({dst.st.st_dev, dst.st.st_ino}, GENERIC_WRITE, 0))
      return Fail(ERROR_SHARING_VIOLATION);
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
  Touched(src.host);
  Touched(dst.host);
  return TRUE;
}

BOOL DeleteFileW(const std::wstring& path) {
  Resolved r = internal::ResolveForThread(path);
  if (!r.exists) return Fail(internal::MissingError(r));
  if (S_ISDIR(r.st.st_mode) || !(r.st.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
  if (Shares().WouldConflict({r.st.st_dev, r.st.st_ino}, 0, FILE_SHARE_READ | FILE_SHARE_WRITE) ||
      Shares().WouldConflict({r.st.st_dev, r.st.st_ino}, GENERIC_WRITE, 0))
    return Fail(ERROR_SHARING_VIOLATION);
  if (::unlink(r.host.c_str()) != 0) return Fail(ErrnoToError(errno));
  Overlay().Erase(r.host);
  Touched(r.host);
  return TRUE;
}

BOOL CreateDirectoryW(const std::wstring& path) {
  Resolved r = internal::ResolveForThread(path);
  if (r.host.empty()) return Fail(internal::UnmappedError(r));
  if (r.exists) return Fail(ERROR_ALREADY_EXISTS);
  if (!ParentExists(r.host)) return Fail(ERROR_PATH_NOT_FOUND);
  if (::mkdir(r.host.c_str(), 0755) != 0) return Fail(ErrnoToError(errno));
  Touched(r.host);
  return TRUE;
}

int SHCreateDirectoryExW(const std::wstring& path) {
  Resolved r = internal::ResolveForThread(path);
  if (r.host.empty()) return static_cast<int>(internal::UnmappedError(r));
  if (r.exists) return static_cast<int>(S_ISDIR(r.st.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS);
  // Create each missing folder from the drive root down; Resolve has already matched the
  // existing part of the path without regard to case.
  const std::string root = (MachineRoot()).string();
  std::size_t pos = root.size() + 1;
  pos = r.host.find('/', pos);  // past "drive_x"
  struct stat st;
  if (stat(r.host.substr(0, pos).c_str(), &st) != 0) return static_cast<int>(ERROR_PATH_NOT_FOUND);
  while (pos != std::string::npos) {
    std::size_t next = r.host.find('/', pos + 1);
    std::string partial = r.host.substr(0, next);
    if (stat(partial.c_str(), &st) != 0) {
      if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return static_cast<int>(ErrnoToError(errno));
      Touched(partial);
    } else if (!S_ISDIR(st.st_mode)) {
      return static_cast<int>(ERROR_PATH_NOT_FOUND);
    }
    pos = next;
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<int>(ERROR_SUCCESS);
}

BOOL RemoveDirectoryW(const std::wstring& path) {
  Resolved r = internal::ResolveForThread(path);
  if (!r.exists) return Fail(ERROR_FILE_NOT_FOUND);
  if (!S_ISDIR(r.st.st_mode)) return Fail(ERROR_PATH_NOT_FOUND);
  if (::rmdir(r.host.c_str()) != 0) return Fail(ErrnoToError(errno));
  Overlay().Erase(r.host);
  Touched(r.host);
  return TRUE;
}

HANDLE FindFirstFileW(const std::wstring& pattern, WIN32_FIND_DATAW* data) {
  internal::FolderQuery q;
  if (!internal::StartFolderQuery(pattern, &q)) return INVALID_HANDLE_VALUE;
  auto find = std::make_unique<FindObject>();
  if (!q.wild) {
    Resolved one = internal::ResolveForThread(q.folder + L"\\" + q.mask);
    if (one.exists) {
      WIN32_FIND_DATAW d;
      std::string name = one.host.substr(one.host.rfind('/') + 1);
      FillFindData(&d, &one.host, one.st, text::Utf8ToWide(name));
      find->entries.push_back(std::move(d));
    }
  } else {
    std::vector<internal::RawFolderEntry> raw;
    int dfd = internal::ReadFolderEntries(q, &raw);
    if (dfd < 0) return INVALID_HANDLE_VALUE;
    // "." and ".." first (not for a drive root), then the folder's entries.
    if (!q.drive_root) {
      for (const char* dot : {".", ".."}) {
        std::wstring wname = text::Utf8ToWide(dot);
        if (!internal::DosMatch(q.dos_mask, wname)) continue;
        // "." is the folder itself, stat'd by the look-up a moment ago.
        struct stat st = q.dir.st;
        if (dot[1] == '.' && ::fstatat(dfd, dot, &st, 0) != 0) continue;
        WIN32_FIND_DATAW e;
        FillFindData(&e, &q.dir.host, st, wname);
        e.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
        find->entries.push_back(std::move(e));
      }
    }
    const bool overlay_in_use = Overlay().Any();
    find->entries.reserve(find->entries.size() + raw.size());
    for (auto& r : raw) {
      struct stat st;
      if (::fstatat(dfd, r.host_name.c_str(), &st, 0) != 0) continue;
      WIN32_FIND_DATAW fd;
      if (overlay_in_use) {
        std::string host = q.dir.host + '/' + r.host_name;
        FillFindData(&fd, &host, st, std::move(r.name));
      } else {
        FillFindData(&fd, nullptr, st, std::move(r.name));
      }
      find->entries.push_back(std::move(fd));
    }
  }
  if (find->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = find->entries[0];
  find->next = 1;
  return RegisterHandle(std::move(find));
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) {
  auto find = LookupHandle<FindObject>(handle);
  if (!find) return FALSE;
  if (find->next >= find->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  *data = std::move(find->entries[find->next++]);
  return TRUE;
}

BOOL FindClose(HANDLE handle) {
  if (!LookupHandle<FindObject>(handle)) return FALSE;
  return CloseRegisteredHandle(handle) ? TRUE : FALSE;
}

HANDLE CreateFileW(const std::wstring& path, DWORD access, DWORD share_mode, DWORD creation, DWORD flags) {
  if (path.rfind(L"\\\\.\\", 0) == 0) {
    auto device = OpenDevice(std::wstring_view(path).substr(4), access);
    return device ? RegisterHandle(std::move(device)) : INVALID_HANDLE_VALUE;
  }
  Resolved r = internal::ResolveForThread(path);
  if (r.host.empty()) {
    SetLastError(internal::UnmappedError(r));
    return INVALID_HANDLE_VALUE;
  }
  if (r.exists && S_ISDIR(r.st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // A missing folder is reported as such, whatever the creation disposition.
  if (!r.exists && !ParentExists(r.host)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  int oflags = O_CLOEXEC;
  const bool want_write = access & GENERIC_WRITE;
  oflags |= want_write ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
  switch (creation) {
    case CREATE_NEW:
      if (r.exists) { SetLastError(ERROR_FILE_EXISTS); return INVALID_HANDLE_VALUE; }
      oflags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS: oflags |= O_CREAT; break;
    case OPEN_EXISTING:
      if (!r.exists) { SetLastError(ERROR_FILE_NOT_FOUND); return INVALID_HANDLE_VALUE; }
      break;
    case OPEN_ALWAYS: oflags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
      if (!r.exists) { SetLastError(ERROR_FILE_NOT_FOUND); return INVALID_HANDLE_VALUE; }
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  if (r.exists && want_write && !(r.st.st_mode & S_IWUSR)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // Share modes are checked before anything is truncated, as Windows does.
  if (r.exists && Shares().WouldConflict({r.st.st_dev, r.st.st_ino}, access, share_mode)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  int fd = ::open(r.host.c_str(), oflags, 0644);
  if (fd < 0) {
    SetLastError(ErrnoToError(errno));
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  ::fstat(fd, &st);
  auto opened = std::make_unique<FileObject>(fd, internal::ShareKey{st.st_dev, st.st_ino}, access, share_mode);
  if (!opened->ok()) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  if ((creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING) && r.exists && ::ftruncate(fd, 0) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (!r.exists) {
    Touched(r.host);
    DWORD extra = flags & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY);
    if (extra) Overlay().Set(r.host, extra | FILE_ATTRIBUTE_ARCHIVE);
  }
  // As on Windows, opening an existing file with OPEN_ALWAYS / CREATE_ALWAYS reports it.
  SetLastError(r.exists && (creation == OPEN_ALWAYS || creation == CREATE_ALWAYS) ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return RegisterHandle(std::move(opened));
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD to_read, DWORD* read) {
  if (read) *read = 0;
  auto f = LookupHandle<FileObject>(file);
  if (!f) return FALSE;
  DWORD total = 0;
  auto* p = static_cast<char*>(buffer);
  while (total < to_read) {
    ssize_t n = ::read(f->fd, p + total, to_read - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (read) *read = total;
      return Fail(errno == EBADF ? ERROR_ACCESS_DENIED : ErrnoToError(errno));
    }
    if (n == 0) break;
    total += static_cast<DWORD>(n);
  }
  if (read) *read = total;
  return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD to_write, DWORD* written) {
  if (written) *written = 0;
  auto f = LookupHandle<FileObject>(file);
  if (!f) return FALSE;
  DWORD total = 0;
  const auto* p = static_cast<const char*>(buffer);
  while (total < to_write) {
    ssize_t n = ::write(f->fd, p + total, to_write - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (written) *written = total;
      return Fail(errno == EBADF ? ERROR_ACCESS_DENIED : ErrnoToError(errno));
    }
    total += static_cast<DWORD>(n);
  }
  if (written) *written = total;
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method) {
  auto f = LookupHandle<FileObject>(file);
  if (!f) return INVALID_SET_FILE_POINTER;
  std::int64_t d = distance_high ? ((static_cast<std::int64_t>(*distance_high) << 32) | static_cast<DWORD>(distance))
                                 : static_cast<std::int64_t>(distance);
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(f->fd, d, whence);
  if (pos < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (distance_high) *distance_high = static_cast<LONG>(static_cast<std::uint64_t>(pos) >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(pos);
}

BOOL SetEndOfFile(HANDLE file) {
  auto f = LookupHandle<FileObject>(file);
  if (!f) return FALSE;
  off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(f->fd, pos) != 0) return Fail(ERROR_ACCESS_DENIED);
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  auto f = LookupHandle<FileObject>(file);
  if (!f) return FALSE;
  return ::fsync(f->fd) == 0 ? TRUE : Fail(ErrnoToError(errno));
}

BOOL GetFileSizeEx(HANDLE file, LONGLONG* size) {
  auto f = LookupHandle<FileObject>(file);
  if (!f) return FALSE;
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return Fail(ERROR_ACCESS_DENIED);
  *size = st.st_size;
  return TRUE;
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* access, FILETIME* write) {
  auto f = LookupHandle<FileObject>(file);
  if (!f) return FALSE;
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return Fail(ERROR_ACCESS_DENIED);
  if (creation) *creation = ToFileTime(st.st_ctim);
  if (access) *access = ToFileTime(st.st_atim);
  if (write) *write = ToFileTime(st.st_mtim);
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE);
  return CloseRegisteredHandle(handle) ? TRUE : FALSE;
}

HANDLE CreateFileMappingReadOnly(HANDLE file) {
  auto f = LookupHandle<FileObject>(file);
  if (!f) return nullptr;
  struct stat st;
  if (::fstat(f->fd, &st) != 0 || st.st_size == 0) {
    // Windows refuses to map an empty file.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto m = std::make_unique<MappingObject>();
  m->fd = ::dup(f->fd);
  m->size = static_cast<std::uint64_t>(st.st_size);
  if (m->fd < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return RegisterHandle(std::move(m));
}

const void* MapViewOfFileReadOnly(HANDLE mapping, std::uint64_t* size) {
  auto m = LookupHandle<MappingObject>(mapping);
  if (!m) return nullptr;
  void* p = ::mmap(nullptr, m->size, PROT_READ, MAP_PRIVATE, m->fd, 0);
  if (p == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto& v = TheViews();
  std::lock_guard<std::mutex> lock(v.mu);
  v.live[p] = m->size;
  if (size) *size = m->size;
  return p;
}

BOOL UnmapViewOfFile(const void* view) {
  auto& v = TheViews();
  std::lock_guard<std::mutex> lock(v.mu);
  auto it = v.live.find(view);
  if (it == v.live.end()) return Fail(ERROR_INVALID_PARAMETER);
  ::munmap(const_cast<void*>(view), it->second);
  v.live.erase(it);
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

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)); }

BOOL IsWow64Process(HANDLE, BOOL* wow64) {
  if (wow64) *wow64 = Machine().wow64_process ? TRUE : FALSE;
  return TRUE;
}

std::int64_t FileTimeToUnixSeconds(const FILETIME& ft) {
  std::uint64_t t = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<std::int64_t>(t / 10000000ull) - 11644473600ll;
}

FILETIME UnixSecondsToFileTime(std::int64_t seconds) {
  struct timespec ts {};
  ts.tv_sec = seconds;
  return ToFileTime(ts);
}
