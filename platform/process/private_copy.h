// A private copy of a program or library file, checked and then started or loaded from itself.
//
// The files the program starts after a signature check (setups, installers) lie where other
// processes of the user may write (the user's AppData folder). Share modes hold only between
// handles of one process here, so a file held open can still be replaced by another process
// between its check and its start, and the start, which opens the file again by its path, would
// run the replacement. A private copy closes that gap: the file's bytes are copied once into
// memory that belongs to this process and is then sealed (a sealed memfd), so that no process —
// this one, another one of the same user, or any other — can change them or put another file in
// their place; no path leads to the copy, only this process's descriptor. The copy is what is
// checked (signature, version resource) and what is started or loaded: the started program
// reaches the very bytes through a descriptor it inherits, so it may outlive this process (the
// setup the program's end starts). On Windows the same contract is a copy in a folder only
// administrators write, held open without write or delete sharing from its check to its start.
//
// A copy made while another process rewrites the source holds a mix of bytes, which fails the
// signature check; nothing half-written is ever started.
#pragma once

#include <string>

#include "platform/kernel/win_types.h"
#include "platform/process/library_load.h"
#include "platform/process/process.h"

namespace platform {

class PrivateCopy {
 public:
  // No copy (valid() false).
  PrivateCopy() = default;
  // Copies the file at `windows_path` whole. valid() is false when it could not (the last error
  // says why: ERROR_FILE_NOT_FOUND for no such regular file, else the host's reason).
  explicit PrivateCopy(const std::wstring& windows_path);
  ~PrivateCopy();
  PrivateCopy(PrivateCopy&& other) noexcept;
  PrivateCopy& operator=(PrivateCopy&& other) noexcept;
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;

  bool valid() const { return fd_ >= 0; }
  // The Windows path the copy was made from; the name it is started or loaded as.
  const std::wstring& source() const { return source_; }

  // WinVerifyTrust (generic verify action) of the copy's bytes: 0 when signed, intact and
  // chained to a root of the machine's trust/ folder; TRUST_E_FILE_NOT_FOUND without a copy.
  LONG VerifySignature() const;
  // The file version (dwFileVersionMS, dwFileVersionLS) of the copy's version resource; false
  // when it has none (or there is no copy).
  bool FileVersion(DWORD* ms, DWORD* ls) const;

  // CreateProcessW of the copy as the application source(), with `command_line` (whole, the
  // program's name first, as CreateProcessW takes it; empty: the quoted source()) and
  // `current_directory` (null: the program folder). FALSE with the last error of
  // CreateProcessW (ERROR_INVALID_HANDLE without a copy). Recorded in LaunchedProcesses.
  BOOL Start(const std::wstring& command_line, const wchar_t* current_directory, PROCESS_INFORMATION* info) const;
  // LoadLibraryW of the copy, recorded in LoadedLibraryPaths as source(); null with the last
  // error as LoadLibraryW's (ERROR_INVALID_HANDLE without a copy).
  HMODULE Load() const;

 private:
  int fd_ = -1;
  std::wstring source_;
};

}  // namespace platform
