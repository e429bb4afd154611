// The manual scan's test of one imported DLL: is it missing on this machine?
#pragma once

#include <string>

// Whether the DLL `name` that a program imports is missing, each test made with the WOW64
// redirection off: it is present when it lies in the program's folder (`program_folder`, with
// its trailing backslash), directly in <windows>\WinSxS\ (not in the store's component
// folders), or in the system folder the program loads from — <windows>\System32\ for a 64-bit
// program or on 32-bit Windows, <windows>\SysWOW64\ for a 32-bit program on 64-bit Windows.
// A name that is not a bare file name is never looked up (and is not reported missing).
bool IsImportMissing(const std::wstring& name, const std::wstring& program_folder,
                     const std::wstring& windows_folder, bool exe_is_64bit, bool is_wow64);
