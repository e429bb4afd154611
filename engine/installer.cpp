/*
 * Makes a private copy of the downloaded installer, checks the copy's signature, and starts the
 * copy, so the bytes that were checked are the bytes that run. The process is awaited and its
 * handles closed before the download is deleted.
 */
#include "engine/installer.h"

#include "platform/files/win_file.h"
#include "platform/kernel/handle_table.h"
#include "platform/process/private_copy.h"
#include "platform/process/process.h"

InstallerRun RunVerifiedInstaller(const std::wstring& installer_path, const std::wstring& arguments) {
  const platform::PrivateCopy copy(installer_path);
  if (!copy.valid()) return InstallerRun::kNotStarted;
  // Any nonzero result from VerifySignature counts as untrusted.
  if (copy.VerifySignature() != 0) {
    DeleteFileW(installer_path);
    return InstallerRun::kUntrusted;
  }
  PROCESS_INFORMATION info;
  // The command line names the downloaded path in quotes, although the private copy is what
  // starts.
  if (!copy.Start(L"\"" + installer_path + L"\" " + arguments, nullptr, &info)) return InstallerRun::kNotStarted;
  WaitForSingleObject(info.hProcess, INFINITE);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  DeleteFileW(installer_path);
  return InstallerRun::kRan;
}
