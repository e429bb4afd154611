// Loading libraries and looking up their exports (LoadLibraryW, GetProcAddress, FreeLibrary).
//
// Two kinds of module exist in the emulated machine:
// - system modules built into the stand-in: "ntdll.dll" (by bare name, with or without ".dll",
//   any case, or by its path in the system folder), whose exports are the stand-in functions of
//   the platform (the native section API of disk_io.h);
// - library files of the machine, named by a full Windows path. Loading one checks that it is a
//   32-bit PE image (the program is a 32-bit process) and records the load; nothing of the file
//   is executed and it exports nothing. Tests read the record (LoadedLibraryPaths) to see which
//   files the program would have run.
//
// Failures return null and set the last error: ERROR_MOD_NOT_FOUND (no such module or file),
// ERROR_BAD_EXE_FORMAT (not a PE image, or not a 32-bit one), ERROR_PROC_NOT_FOUND (no export).
// Hooks (machine.h): "FailLoad:<file name in lower case>" makes the load of that module fail
// (e.g. "FailLoad:ntdll.dll"; "NtdllMissing" also fails ntdll.dll, as os_version.h knows it);
// "MissingExport:<name>" hides one export of a system module
// (e.g. "MissingExport:ZwOpenSection").
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/win_types.h"

using HMODULE = void*;
using FARPROC = void (*)();

constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

// Loads a module; loading the same module again returns the same handle and counts a reference.
HMODULE LoadLibraryW(const std::wstring& name);

// The address of an export, or null. Cast it to the export's signature before calling.
FARPROC GetProcAddress(HMODULE module, const char* name);

// Drops one reference; the module goes with the last. FALSE for an unknown handle.
BOOL FreeLibrary(HMODULE module);

namespace platform {

// The Windows paths of the library files loaded so far, one entry per successful load, in order.
std::vector<std::wstring> LoadedLibraryPaths();

// Whether a module is currently loaded (held by at least one reference).
bool IsModuleLoaded(HMODULE module);

}  // namespace platform
