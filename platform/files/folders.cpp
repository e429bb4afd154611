// Folders: creating and removing them, and their listings through FindFirstFileW (see
// win_file.h for the contract).
#include "platform/files/win_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/files/folder_list_internal.h"
#include "platform/files/path_map_internal.h"
#include "platform/files/win_file_internal.h"
#include "platform/kernel/handle_table.h"
#include "platform/machine/machine.h"
#include "platform/text/text.h"

using namespace platform::internal;

namespace platform {

namespace {

using internal::ErrnoToError;

using internal::Resolved;

// The whole listing is gathered when FindFirstFileW runs; next is the index FindNextFileW hands
// out next, and it starts at 1 because entry 0 goes out with the first call.
class FindObject : public HandleObject {
 public:
  std::vector<WIN32_FIND_DATAW> entries;
  std::size_t next = 0;
};

// A folder reports size 0. A file's 64-bit size is split into halves, so 0x100000010 bytes gives
// nFileSizeHigh 1 and nFileSizeLow 0x10. The creation time is taken from st_ctim.
void FillFindData(WIN32_FIND_DATAW* d, const std::string* host, const struct stat& st, std::wstring name) {
  d->dwFileAttributes = AttributesOfHost(host, st);
  d->ftCreationTime = ToFileTime(st.st_ctim);
  d->ftLastAccessTime = ToFileTime(st.st_atim);
  d->ftLastWriteTime = ToFileTime(st.st_mtim);
  std::uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
  d->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  d->nFileSizeLow = static_cast<DWORD>(size);
  d->cFileName = std::move(name);
}

}  // namespace

}  // namespace platform

using namespace platform;

// Fails with ERROR_ALREADY_EXISTS if anything is there and with ERROR_PATH_NOT_FOUND if the parent
// is missing, so it creates only one level.
BOOL CreateDirectoryW(const std::wstring& path) {
  Resolved r = internal::ResolveForThread(path);
  if (r.host.empty()) return Fail(internal::UnmappedError(r));
  if (r.exists) return Fail(ERROR_ALREADY_EXISTS);
  if (!ParentExists(r.host)) return Fail(ERROR_PATH_NOT_FOUND);
  if (const DWORD error = DropMarkBeforeMaking(r.host)) return Fail(error);
  if (::mkdir(r.host.c_str(), 0755) != 0) return Fail(ErrnoToError(errno));
  FolderChanged(r.host);
  return TRUE;
}

// Returns the error code itself, not a BOOL, and sets the last error only on success. If the path
// already exists, the code tells a folder (ERROR_ALREADY_EXISTS) from a file (ERROR_FILE_EXISTS).
int SHCreateDirectoryExW(const std::wstring& path) {
  Resolved r = internal::ResolveForThread(path);
  if (r.host.empty()) return static_cast<int>(internal::UnmappedError(r));
  if (r.exists) return static_cast<int>(S_ISDIR(r.st.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS);
  // Create each missing folder from the drive root down; Resolve has already matched the
  // existing part of the path without regard to case.
  const std::string root = (MachineRoot()).string();
  std::size_t pos = root.size() + 1;
  // The first prefix, root plus "/drive_x", must already exist; a missing drive folder gives
  // ERROR_PATH_NOT_FOUND and is never created.
  pos = r.host.find('/', pos);  // past "drive_x"
  struct stat st;
  if (stat(r.host.substr(0, pos).c_str(), &st) != 0) return static_cast<int>(ERROR_PATH_NOT_FOUND);
  // Each pass takes a longer prefix. For root/drive_c/a/b, the passes check root/drive_c/a and
  // then the whole path, and the loop ends when find returns npos. EEXIST is tolerated, but a file
  // in the path stops the loop.
  while (pos != std::string::npos) {
    std::size_t next = r.host.find('/', pos + 1);
    std::string partial = r.host.substr(0, next);
    if (stat(partial.c_str(), &st) != 0) {
      if (const DWORD error = DropMarkBeforeMaking(partial)) return static_cast<int>(error);
      if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return static_cast<int>(ErrnoToError(errno));
      FolderChanged(partial);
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
  // A missing path gives ERROR_FILE_NOT_FOUND, and a file gives ERROR_PATH_NOT_FOUND.
  if (!r.exists) return Fail(ERROR_FILE_NOT_FOUND);
  if (!S_ISDIR(r.st.st_mode)) return Fail(ERROR_PATH_NOT_FOUND);
  // The one thing a folder's read-only mark guards on Windows is the folder itself.
  const DWORD error = RemoveMarkedEntry(
      r.host, r.st,
      [](DWORD attributes) -> DWORD { return attributes & FILE_ATTRIBUTE_READONLY ? ERROR_ACCESS_DENIED : 0; },
      [&]() -> DWORD { return ::rmdir(r.host.c_str()) == 0 ? 0 : ErrnoToError(errno); });
  if (error) return Fail(error);
  FolderChanged(r.host);
  return TRUE;
}

// Unlike ListFolder, every entry is stat'd here because find data carries sizes and times. The
// folder's own descriptor from the query serves all the fstatat calls.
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
        // Only ".." needs its own stat, read through the open folder descriptor; if that stat
        // fails, ".." is skipped.
        if (dot[1] == '.' && ::fstatat(dfd, dot, &st, 0) != 0) continue;
        WIN32_FIND_DATAW e;
        FillFindData(&e, &q.dir.host, st, wname);
        // Overrides FillFindData so that "." and ".." carry only the directory bit.
        e.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
        find->entries.push_back(std::move(e));
      }
    }
    const bool overlay_in_use = StoredAttributesInUse();
    find->entries.reserve(find->entries.size() + raw.size());
    for (auto& r : raw) {
      struct stat st;
      // Flag 0 follows links, so a link reports its target; an entry whose stat fails, such as a
      // dangling link, is dropped.
      if (::fstatat(dfd, r.host_name.c_str(), &st, 0) != 0) continue;
      WIN32_FIND_DATAW fd;
      // The host path is built only when stored attributes are in use; otherwise AttributesOfHost
      // gets nullptr.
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
  // Checks that the handle is a find handle before closing it.
  if (!LookupHandle<FindObject>(handle)) return FALSE;
  return CloseRegisteredHandle(handle) ? TRUE : FALSE;
}
