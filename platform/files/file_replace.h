// Putting a file in place whole or not at all.
//
// Every file the program puts in place or rewrites (a repaired library, an INI file, a download,
// an unpacked file) goes through here or through CopyFileW, which works the same way. The new
// bytes go to a temporary file beside the target, in the same folder and so on the same file
// system, and only a complete temporary is renamed over the target, in one step. A failure at
// any step (a full disk, a refused write, a target that became read-only or locked) removes the
// temporary and leaves the target as it was; a process killed at any moment leaves the target
// with its old bytes or its new ones, whole.
//
// The temporary is named ".~rvd|<process>-<start>-<number>": "|" is a character Windows forbids
// in file names, so no scan list entry, import or typed name can name it, and it holds no ".dll"
// for a walk of the side-by-side store to count. <process> and <start> are the writer's process
// number and start time (process_start.h; a writer whose start time the host does not give
// leaves it out, as earlier versions did: ".~rvd|<process>-<number>"). The temporary a kill
// leaves behind is removed by the first replacement this or a later process makes in its folder
// (once per folder and process, so a folder is listed once): one whose process has ended, or
// whose number now belongs to a process that started at another time. A temporary of a process
// that runs, or may run (one of another user, or one without its start time whose number was
// given out again), is left alone; so is any other name. Processes that share a machine must
// see one another's process numbers (run in one process-number space).
//
// The target path is mapped as every path is, with the calling thread's WOW64 redirection. A
// target that is a symbolic link is not replaced itself: the file it leads to is (through any
// further links, wherever it lies, as every look-up follows host links), with the temporary
// beside that file, and the link stays. Only a file is replaced: a target that is, or whose
// links lead to, a folder, a named pipe, a device or a socket is refused (ERROR_ACCESS_DENIED)
// and left as it was, so that no write feeds a pipe or device nor takes the node's place. A
// file with several names (hard links) is replaced under the one name written to: the others
// keep the old bytes, where Windows would write through every name. Likewise a handle that only
// reads the target when it is replaced still reads the old bytes (one that writes it is written
// through, below).
//
// Share modes: the target is checked as if opened for writing, letting others read and write
// it, as Windows opens a copy's target: a handle open for reading or writing that does not share
// writing refuses the replacement (ERROR_SHARING_VIOLATION); one that shares writing, or that
// neither reads nor writes, does not. Where a handle of this process that writes holds the
// target, the complete temporary is written into the target itself at the commit instead of
// renamed over it, as Windows writes such a file, so that what the holder writes afterwards
// reaches the file, not one that no name leads to any more. The blocks the new bytes need are
// taken first, so a full disk still leaves the old bytes; a process killed during that write
// may leave the file torn, as the holder's own writes could. The replacement handle keeps its
// own copy of the bytes then. Handles of other processes are not seen (win_file.h).
//
// Attributes: the replaced file keeps the target's attributes (read-only aside, which refuses
// the replacement); a new file gets the ordinary ones.
#pragma once

#include <string>
#include <string_view>

#include "platform/kernel/win_types.h"

// Opens a new, empty temporary for `target`: a file handle for WriteFile and the other handle
// calls, open for writing and shared with nobody. Fails (INVALID_HANDLE_VALUE, last error set) as
// CreateFileW with CREATE_ALWAYS would: a missing folder (ERROR_PATH_NOT_FOUND), a target that
// is a folder or read-only (ERROR_ACCESS_DENIED), a target another handle holds against writing
// (ERROR_SHARING_VIOLATION, above). Closing the handle before CommitReplacementFile removes the
// temporary and leaves the target untouched.
HANDLE CreateReplacementFileW(const std::wstring& target);

// Renames the temporary over its target. With `flush` its bytes reach the disk first and the
// folder entry after the rename, for files the program reports as saved; without it a kill
// still never tears the target, only a power loss may. The handle stays open (it now refers to
// the target) and is closed by its owner. FALSE with the last error set when the handle is no
// replacement or the flush or the rename fails, or the target has become read-only, a folder or
// held by another handle meanwhile; the temporary is then removed and the target untouched.
BOOL CommitReplacementFile(HANDLE replacement, BOOL flush);

// Writes `bytes` as the whole new content of `target`, with the steps above. FALSE with the
// last error of the step that failed; the target is then as it was.
BOOL ReplaceFileContentsW(const std::wstring& target, std::string_view bytes, BOOL flush);
