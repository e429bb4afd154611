// Running a downloaded installer package (run-time redistributables) after its Authenticode
// check.
//
// The downloaded file lies in the user's AppData folder, where anything running as the user
// could replace it between the check and the start of the elevated program. So the installer
// is checked and run from its private copy (platform/process/private_copy.h), which nothing
// can change: the copy is what is checked and what runs.
#pragma once

#include <string>

enum class InstallerRun {
  kRan,         // the process started and has ended (its exit code is not examined)
  kUntrusted,   // the signature does not verify: not run; the downloaded file is deleted
  kNotStarted,  // no private copy could be made or the process did not start; the file stays
};

// Verifies and runs `installer_path` (a Windows path) with the command line made of its quoted
// path, one blank and `arguments`, and waits for it without a time limit. On kRan and
// kUntrusted the downloaded file is deleted.
InstallerRun RunVerifiedInstaller(const std::wstring& installer_path, const std::wstring& arguments);
