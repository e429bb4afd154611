// What the file stand-ins share beyond their contract: open files with their share entries
// (file_handles.cpp), the attribute overlay, folder-listing notices, the failure return and the
// host error mapping (win_file.cpp), for the folder listings (folder_list.cpp), the whole-file
// replacement (file_replace.cpp) and for one another.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files/win_file.h"
#include "platform/kernel/handle_table.h"
#include "platform/kernel/win_types.h"

namespace platform::internal {

using ShareKey = std::pair<dev_t, ino_t>;

// An open host file that ReadFile, WriteFile and the other handle calls work on. It holds one
// entry of the process's share table from its making to its end, and closes its descriptor.
class FileObject : public HandleObject {
 public:
  // Takes `fd`; false from ok() (and the descriptor closed) when the share entry was refused.
  FileObject(int fd, ShareKey key, DWORD access, DWORD share);
  ~FileObject() override;
  bool ok() const { return fd >= 0; }

  int fd;
  ShareKey key;
  std::uint64_t id;
};

// The access a delete or a rename asks for (Windows' DELETE), beside GENERIC_READ and
// GENERIC_WRITE in ShareConflict.
constexpr DWORD kDeleteAccess = 0x00010000u;

// Whether an open of the file for (access, share) would be refused now.
bool ShareConflict(ShareKey key, DWORD access, DWORD share);
// Whether any handle of this process is open on the file, whatever its access.
bool AnyHandleOpen(ShareKey key);

DWORD ErrnoToError(int e);

// The Windows-only attribute bits kept for a host path, for the pieces beside win_file.cpp:
// changes of the marks (win_file.h), 0 or the error that kept them from being saved.
DWORD SetOverlayBits(const std::string& host, DWORD bits);
DWORD EraseOverlayBits(const std::string& host);
// A removal of the host entry `host` (stat'd as `st`), decided on the marks as they then are
// in the file, under their lock: `refuse` gives the error that keeps an entry of these
// attributes (0: none), `remove` removes it (0 or its error). The entry's mark goes with it, in
// the saved marks as far as the disk lets them be saved (a removal needs no room).
// 0 or the error of the lock, `refuse` or `remove`.
DWORD RemoveMarkedEntry(const std::string& host, const struct stat& st, const std::function<DWORD(DWORD)>& refuse,
                        const std::function<DWORD()>& remove);
// A rename likewise: the mark of `from` moves to `to`, whose own mark goes (that needs room).
DWORD RenameMarkedEntry(const std::string& from, const std::string& to, const std::function<DWORD()>& rename);
// Drops a mark left at `host` by an entry that went when the marks could not be saved, before
// an entry is made there: 0, or the error that keeps it from being made (the lock's or the
// save's), as the new entry must not take the old one's mark.
DWORD DropMarkBeforeMaking(const std::string& host);
// Sets how long a change of the marks waits in real time for another process's lock (tests
// shorten it); the bound before.
std::uint64_t SetMarksLockWaitMs(std::uint64_t ms);
// The attributes FindFirstFileW reports for a stat'd host entry (`host` may be null when no
// entry carries stored bits).
DWORD AttributesOfHost(const std::string* host, const struct stat& st);
// Whether any entry carries stored attribute bits.
bool StoredAttributesInUse();

// A file appeared in or went from the folder of `host` (its cached listing is stale).
void FolderChanged(const std::string& host);

// Copies a host file's bytes over `target_host` through a replacement (file_replace.h): the
// target ends with the whole copy or as it was. False with the last error set.
bool ReplaceWithCopy(const std::string& from_host, const std::string& target_host);

// Puts `bytes` in place of the host file `target_host` through a replacement (file_replace.h).
// False with the last error set; the file is then as it was.
bool ReplaceHostFile(const std::string& target_host, std::string_view bytes, bool flush);

// Writes the bytes of `bytes_fd` into the host file `target_host` itself, for a target that a
// writer holds, so that the holder's own writes keep reaching the file. The blocks the new bytes
// need are taken before the first byte is written, so a disk that cannot hold them leaves the old
// bytes. Only the regular file `checked` (a stat of it) is written: whatever else is at the path
// by then is left alone, with ERROR_ACCESS_DENIED, and never waited on. 0 or the error.
DWORD WriteInPlace(int bytes_fd, const std::string& target_host, const struct stat& checked, bool flush);

// Whether a handle of this process that writes the file holds it.
bool WriterHolds(ShareKey key);

// Sets the thread's last error to `error` and returns false: the failure return of the file calls.
bool Fail(DWORD error);

// Whether the folder that would hold `host` exists.
bool ParentExists(const std::string& host);

// A host time as a FILETIME.
FILETIME ToFileTime(const struct timespec& ts);

}  // namespace platform::internal
