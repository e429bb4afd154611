// What the process folder's own files share about files named by their host path rather than a
// Windows path: a private copy (private_copy.h) is such a file, one that no Windows path reaches.
#pragma once

#include <filesystem>

#include "platform/process/process.h"

namespace platform {

// CreateProcessW's start of an already resolved program: `host` holds the program's bytes,
// `launch` its Windows name, command line and folder (the folder as a Windows path; the
// program's own folder when empty is not meant: the caller fills it). Records the attempt.
BOOL StartHostFile(const std::filesystem::path& host, ProcessLaunch launch, PROCESS_INFORMATION* info);

// WinVerifyTrust with the generic verify action for a host file.
LONG VerifyHostFileSignature(const std::filesystem::path& host);

// LoadLibraryW of a library file whose bytes are at `host`, recorded (LoadedLibraryPaths) under
// the Windows path `name`.
HMODULE LoadHostLibrary(const std::filesystem::path& host, const std::wstring& name);

}  // namespace platform
