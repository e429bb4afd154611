// Open files and their handles: share modes, reads and writes, sizes and times, read-only
// mappings (see win_file.h for the contract).
#include "platform/files/win_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/files/path_map_internal.h"
#include "platform/files/win_file_internal.h"
#include "platform/kernel/handle_table.h"

using namespace platform::internal;

namespace platform {

namespace {

using internal::ErrnoToError;

using internal::FileObject;

using internal::Resolved;

// ---- share modes ----

struct OpenEntry {
  // The access and share flags one handle was opened with, as given to CreateFileW.
  DWORD access, share;
};

// Whether an open for (access, share) and an open already made exclude each other. An open for
// neither reading, writing nor deleting (attributes only) takes no part on either side, as on
// Windows.
bool Excludes(const OpenEntry& e, DWORD access, DWORD share) {
  // A writer that shares only reading, met by a new reader that shares only reading, is excluded:
  // the existing open writes (ow) and the new share lacks FILE_SHARE_WRITE. The same writer met by
  // a reader that shares writing passes both ways.
  const bool r = access & GENERIC_READ, w = access & GENERIC_WRITE, d = access & kDeleteAccess;
  const bool orr = e.access & GENERIC_READ, ow = e.access & GENERIC_WRITE, od = e.access & kDeleteAccess;
  if (!(r || w || d) || !(orr || ow || od)) return false;
  return (r && !(e.share & FILE_SHARE_READ)) || (w && !(e.share & FILE_SHARE_WRITE)) ||
         (d && !(e.share & FILE_SHARE_DELETE)) || (orr && !(share & FILE_SHARE_READ)) ||
         (ow && !(share & FILE_SHARE_WRITE)) || (od && !(share & FILE_SHARE_DELETE));
}

// Tracks every open handle per file, keyed by device and inode, so two paths or links to one file
// share one entry. Each open is stored under its own id, and one mutex guards the whole table.
class ShareTable {
 public:
  using Key = std::pair<dev_t, ino_t>;
  // The check and the insert happen under one lock, so two opens racing for the same file cannot
  // both pass the check.
  bool TryAdd(Key key, DWORD access, DWORD share, std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mu_);
    auto& opens = table_[key];
    for (auto& [other_id, e] : opens)
      if (Excludes(e, access, share)) return false;
    opens[id] = OpenEntry{access, share};
    return true;
  }
  void Remove(Key key, std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = table_.find(key);
    if (it == table_.end()) return;
    it->second.erase(id);
    // A file's key is dropped with its last open, which AnyOpen relies on.
    if (it->second.empty()) table_.erase(it);
  }
  // Whether an open for (access, share) would be refused right now.
  bool WouldConflict(Key key, DWORD access, DWORD share) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = table_.find(key);
    if (it == table_.end()) return false;
    for (auto& [id, e] : it->second)
      if (Excludes(e, access, share)) return true;
    return false;
  }
  bool AnyWriter(Key key) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = table_.find(key);
    if (it == table_.end()) return false;
    for (auto& [id, e] : it->second)
      if (e.access & GENERIC_WRITE) return true;
    return false;
  }
  bool AnyOpen(Key key) {
    std::lock_guard<std::mutex> lock(mu_);
    return table_.count(key) > 0;
  }
  // Ids start at 1 and are unique within the process; they tell apart several opens of one file.
  std::uint64_t NextId() { return ++next_id_; }

 private:
  std::mutex mu_;
  std::map<Key, std::map<std::uint64_t, OpenEntry>> table_;
  std::atomic<std::uint64_t> next_id_{0};
};

ShareTable& Shares() {
  // Allocated once and never destroyed, so it stays usable whatever order static objects are torn
  // down in.
  static ShareTable* shares = new ShareTable;
  return *shares;
}

// Owns its own duplicate descriptor and the file size taken when the mapping was made; views map
// that many bytes.
class MappingObject : public HandleObject {
 public:
  ~MappingObject() override { ::close(fd); }
  int fd = -1;
  std::uint64_t size = 0;
};

struct Views {
  std::mutex mu;
  // Start address of each live view mapped to its length, because munmap needs the length and
  // UnmapViewOfFile gets only the address.
  std::unordered_map<const void*, std::size_t> live;
};

Views& TheViews() {
  static Views* v = new Views;
  return *v;
}

}  // namespace

}  // namespace platform

namespace platform::internal {

FileObject::FileObject(int fd, ShareKey key, DWORD access, DWORD share) : fd(fd), key(key), id(Shares().NextId()) {
  // When another open excludes this one, the descriptor is closed and fd set to -1, so the
  // destructor neither removes an entry never added nor closes twice.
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
bool AnyHandleOpen(ShareKey key) { return Shares().AnyOpen(key); }
bool WriterHolds(ShareKey key) { return Shares().AnyWriter(key); }

}  // namespace platform::internal

using namespace platform;

HANDLE CreateFileW(const std::wstring& path, DWORD access, DWORD share_mode, DWORD creation, DWORD flags) {
  // A "\\.\" prefix names a device: the rest of the name, after 4 characters, goes to OpenDevice
  // instead of the path map.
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
  // Both read and write give O_RDWR, write alone gives O_WRONLY, and anything else, including
  // access 0, gives O_RDONLY.
  oflags |= want_write ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
  // TRUNCATE_EXISTING and CREATE_ALWAYS only choose flags here; truncation waits until the share
  // check has passed and the handle is registered.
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
  // A pipe, device or socket the path leads to is no file to write: writing would feed or wait
  // on whatever is at the other end.
  if (r.exists && want_write && (!(r.st.st_mode & S_IWUSR) || !S_ISREG(r.st.st_mode))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // Share modes are checked before anything is truncated, as Windows does.
  if (r.exists && Shares().WouldConflict({r.st.st_dev, r.st.st_ino}, access, share_mode)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  if (!r.exists && (oflags & O_CREAT)) {
    if (const DWORD error = DropMarkBeforeMaking(r.host)) {
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
  }
  // New files are created with permissions 0644.
  int fd = ::open(r.host.c_str(), oflags, 0644);
  if (fd < 0) {
    SetLastError(ErrnoToError(errno));
    return INVALID_HANDLE_VALUE;
  }
  // The key comes from the opened descriptor, not from r.st, because a newly created file had no
  // stat before the open.
  struct stat st;
  ::fstat(fd, &st);
  auto opened = std::make_unique<FileObject>(fd, internal::ShareKey{st.st_dev, st.st_ino}, access, share_mode);
  if (!opened->ok()) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  // Only an existing file is truncated; a new one is already empty.
  if ((creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING) && r.exists && ::ftruncate(fd, 0) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (!r.exists) {
    FolderChanged(r.host);
    // Hidden, system and temporary flags asked for on a new file are kept as overlay bits,
    // together with the archive bit.
    DWORD extra = flags & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY);
    if (extra) SetOverlayBits(r.host, extra | FILE_ATTRIBUTE_ARCHIVE);
  }
  // As on Windows, opening an existing file with OPEN_ALWAYS / CREATE_ALWAYS reports it.
  SetLastError(r.exists && (creation == OPEN_ALWAYS || creation == CREATE_ALWAYS) ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return RegisterHandle(std::move(opened));
}

// Loops until `to_read` bytes are read or end of file, so a short count means end of file. EINTR
// is retried, and on error *read still gets the bytes read so far.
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
      // A handle opened write-only makes read fail with EBADF, which is reported as access denied.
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
  // Loops until every byte is written, retrying on EINTR; on error *written holds what got
  // through.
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
  // The low part is cast to DWORD so a negative low value is not sign-extended over the high bits:
  // high 1 with low 0x10 gives 0x100000010. Without a high part, the 32-bit distance is
  // sign-extended, so a negative value moves backward.
  std::int64_t d = distance_high ? ((static_cast<std::int64_t>(*distance_high) << 32) | static_cast<DWORD>(distance))
                                 : static_cast<std::int64_t>(distance);
  // Any method other than FILE_BEGIN or FILE_CURRENT is treated as SEEK_END.
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(f->fd, d, whence);
  if (pos < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // The new position is split back into the high part, written through distance_high, and the low
  // 32 bits, which are returned.
  if (distance_high) *distance_high = static_cast<LONG>(static_cast<std::uint64_t>(pos) >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(pos);
}

BOOL SetEndOfFile(HANDLE file) {
  auto f = LookupHandle<FileObject>(file);
  if (!f) return FALSE;
  // The file is cut or extended to the handle's current position.
  off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(f->fd, pos) != 0) return Fail(ERROR_ACCESS_DENIED);
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, LONGLONG* size) {
  auto f = LookupHandle<FileObject>(file);
  if (!f) return FALSE;
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return Fail(ERROR_ACCESS_DENIED);
  *size = st.st_size;
  return TRUE;
}

HANDLE CreateFileMappingReadOnly(HANDLE file) {
  auto f = LookupHandle<FileObject>(file);
  if (!f) return nullptr;
  struct stat st;
  // Empty files are refused here, before anything is duplicated.
  if (::fstat(f->fd, &st) != 0 || st.st_size == 0) {
    // Windows refuses to map an empty file.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto m = std::make_unique<MappingObject>();
  // The mapping gets its own descriptor, so closing the file handle does not end it.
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
  // Each view maps the whole file from offset 0 as read-only private pages, so different views get
  // different addresses.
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
  // Only an address returned by MapViewOfFileReadOnly and not yet unmapped is accepted; an address
  // inside a view is not.
  if (it == v.live.end()) return Fail(ERROR_INVALID_PARAMETER);
  ::munmap(const_cast<void*>(view), it->second);
  v.live.erase(it);
  return TRUE;
}
