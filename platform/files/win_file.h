// Files and folders of the emulated machine, with the Windows calls' contracts.
//
// Every path is a Windows path mapped through path_map.h (case-insensitive, WOW64-redirected per
// thread). Failures return FALSE / INVALID_HANDLE_VALUE / INVALID_FILE_ATTRIBUTES and set the
// thread's last error (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_SHARING_VIOLATION,
// ERROR_ACCESS_DENIED, ERROR_ALREADY_EXISTS, ...).
//
// Share modes are enforced between handles of this process: an open that conflicts with the
// access or sharing of a handle already open on the same file fails with
// ERROR_SHARING_VIOLATION (what the run log relies on when another writer holds the file). A
// handle open for neither reading nor writing takes no part, on either side.
//
// Attributes: FILE_ATTRIBUTE_DIRECTORY comes from the host entry, and a file's
// FILE_ATTRIBUTE_READONLY from its write permission (a host folder without write permission
// reads as read-only too). The Windows-only bits (hidden, system, archive, not-content-indexed,
// ...) and a folder's read-only mark live in an overlay file of the machine
// (<machine>/attributes.tsv: "<hex bits>\t<host path relative to the machine>" per line) that
// SetFileAttributesW writes and tests may prepare. Processes of one machine share it: a process
// reads it once, and makes each change of its own to the file as it then stands, under a lock
// of the machine folder, so that no process writes back a mark that another changed meanwhile
// (marks another process sets later are seen after this process's next change). A removal or
// rename (DeleteFileW, RemoveDirectoryW, MoveFileExW) is decided on the marks as the file holds
// them at that moment, under the same lock, and the entry's mark goes or moves with it. The
// file is saved through the replacement every writer uses (file_replace.h): a change that
// cannot be saved (a full disk: ERROR_DISK_FULL) fails, changes nothing, and leaves every mark
// saved before. A change waits at most 10 seconds of the process's clock for another process
// of the machine to let go of the lock (one stopped while it holds it never does); it then fails
// with ERROR_TIMEOUT and changes nothing. As on
// Windows, a folder's read-only mark guards none of the files in it (they are made, written,
// replaced, renamed and deleted as in any folder); it only keeps RemoveDirectoryW from removing
// the folder itself.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kernel/handle_table.h"  // CloseHandle
#include "platform/kernel/win_types.h"

constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr DWORD FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x2000;

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;

struct FILETIME {
  DWORD dwLowDateTime = 0;
  DWORD dwHighDateTime = 0;
};

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
  std::wstring cFileName;  // the name as stored on disk
};

// --- presence and attributes ---
BOOL PathFileExistsW(const std::wstring& path);
DWORD GetFileAttributesW(const std::wstring& path);
BOOL SetFileAttributesW(const std::wstring& path, DWORD attributes);

// --- whole-file operations ---
// Copies the source over the target (a new file, or an existing one unless `fail_if_exists`;
// ERROR_FILE_EXISTS then). Refused, with the target untouched: a missing source or target folder,
// a target that is a folder or read-only (ERROR_ACCESS_DENIED), a source or target another handle
// holds against it (ERROR_SHARING_VIOLATION). The copy is put in place whole or not at all and
// flushed to disk first (file_replace.h): a full disk (ERROR_DISK_FULL) or a process killed
// during the copy leaves the target's old bytes, never a truncated file. A target that is a
// symbolic link is written through: the file it leads to takes the copy. The target takes the
// source's Windows-only attributes and keeps its own permissions. A target that a handle of this
// process writing it holds is written in place (file_replace.h); a link to a pipe, a device or
// a socket is refused (ERROR_ACCESS_DENIED).
BOOL CopyFileW(const std::wstring& source, const std::wstring& target, BOOL fail_if_exists);
// A rename; across file systems with MOVEFILE_COPY_ALLOWED a copy as CopyFileW makes it, then
// the source goes. With MOVEFILE_REPLACE_EXISTING a target that a handle holds open, whatever
// its access and sharing, is refused (ERROR_ACCESS_DENIED).
BOOL MoveFileExW(const std::wstring& source, const std::wstring& target, DWORD flags);
inline BOOL MoveFileW(const std::wstring& source, const std::wstring& target) {
  return MoveFileExW(source, target, 0);
}
// Refused for a folder or a read-only file (ERROR_ACCESS_DENIED) and while a handle that reads
// or writes the file does not share deleting (ERROR_SHARING_VIOLATION).
BOOL DeleteFileW(const std::wstring& path);

// --- folders ---
BOOL CreateDirectoryW(const std::wstring& path);
// Creates the folder and any missing parents. Returns ERROR_SUCCESS, ERROR_ALREADY_EXISTS
// (folder existed) or another error code, as SHCreateDirectoryExW does.
int SHCreateDirectoryExW(const std::wstring& path);
// Removes an empty folder; one marked read-only is refused (ERROR_ACCESS_DENIED).
BOOL RemoveDirectoryW(const std::wstring& path);

// Folder enumeration. The pattern is "<folder>\*" or "<folder>\*.ext" style (* and ? wildcards,
// case-insensitive). A folder enumeration lists "." and ".." first, as on Windows. Returns
// INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when nothing matches.
HANDLE FindFirstFileW(const std::wstring& pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);  // FALSE + ERROR_NO_MORE_FILES at the end
BOOL FindClose(HANDLE find);

// --- handles ---
HANDLE CreateFileW(const std::wstring& path, DWORD access, DWORD share_mode, DWORD creation,
                   DWORD flags_and_attributes);
BOOL ReadFile(HANDLE file, void* buffer, DWORD to_read, DWORD* read);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD to_write, DWORD* written);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method);
BOOL SetEndOfFile(HANDLE file);
BOOL GetFileSizeEx(HANDLE file, LONGLONG* size);
// CloseHandle (handle_table.h) closes them.

// --- read-only mapping of a whole file ---
// The view stays valid until UnmapViewOfFile; the mapping handle may be closed before that.
HANDLE CreateFileMappingReadOnly(HANDLE file);
const void* MapViewOfFileReadOnly(HANDLE mapping, std::uint64_t* size);
BOOL UnmapViewOfFile(const void* view);

// --- WOW64 file-system redirection (per thread) ---
// Switches redirection off for the calling thread; *old receives the previous state for the
// revert. Fails (FALSE) when the process is not WOW64, or when the machine's hook
// "FailWow64Disable" is set.
BOOL Wow64DisableWow64FsRedirection(void** old);
// Restores the state saved by the disable. Fails when the hook "FailWow64Revert" is set (the
// thread's redirection then stays off, as a failed revert leaves it on Windows).
BOOL Wow64RevertWow64FsRedirection(void* old);
// Whether redirection is currently on for the calling thread (tests).
bool Wow64RedirectionOnForThisThread();

// --- time conversion ---
// 100-ns intervals since 1601-01-01 (UTC) <-> seconds since 1970-01-01 (UTC).
std::int64_t FileTimeToUnixSeconds(const FILETIME& ft);
FILETIME UnixSecondsToFileTime(std::int64_t seconds);
