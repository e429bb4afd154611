// Running a downloaded installer package (run-time redistributables) after its Authenticode
// check.
//
// The downloaded file lies in the user's AppData folder, where the user (or anything running as
// the user) could replace it between the check and the start of the elevated program. So the
// installer is copied into the program's own folder, which only administrators may write,
// and that copy is held open for reading with sharing limited to readers (no writer, no
// deleter) from before its check until the process has started. The copy is what is checked and
// what runs; it is deleted afterwards in every case.
#pragma once

#include <string>

enum class InstallerRun {
  kRan,         // the process started and has ended (its exit code is not examined)
  kUntrusted,   // the signature does not verify: not run; the downloaded file is deleted
  kNotStarted,  // no private copy could be made or the process did not start; the file stays
};

// The folder the private copies go to: the program folder + "\installer".
std::wstring InstallerWorkFolder();

// Verifies and runs `installer_path` (a Windows path) with the command line made of the copy's
// quoted path, one blank and `arguments`, and waits for it without a time limit. On kRan and
// kUntrusted the downloaded file is deleted as well.
InstallerRun RunVerifiedInstaller(const std::wstring& installer_path, const std::wstring& arguments);
