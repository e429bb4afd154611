// Windows paths mapped into the machine folder.
//
// "C:\Windows\System32\x.dll" (either separator) maps to <machine>/drive_c/windows/system32/x.dll.
// Look-up is case-insensitive per component for every letter, as Windows compares names
// (text::EqualsNoCase: "C:\ÜNÏCODE DIR" finds "Ünïcode Dir", "STRASSE" does not find "straße"):
// the exact name is tried first, then a cached listing of the folder keyed by upper-cased name
// (re-read when the folder's modification time changes). A folder the case-insensitive walk
// found before is not walked again: a look-up in it costs one stat, of the file its listing
// names, or of the folder when the listing lacks the name. A component that does not exist keeps
// the spelling the program wrote, so new files and folders take that name.
//
// The path is first normalised as Win32 does: "." and ".." are resolved textually (never above
// the drive root), a folder component loses one trailing dot, and the last component loses all
// its trailing dots and spaces ("kernel32.dll." and "C:\Windows.\System32" name the real
// files). A "\\?\" path skips that normalisation: "/" is no separator there, nothing is trimmed,
// and ".", ".." or an empty component make the path invalid. A last component that is a DOS
// device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also with an extension: "nul.txt") names no
// file of the machine: such a path is refused, and the file stand-ins fail it with
// ERROR_NOT_SUPPORTED (ERROR_INVALID_NAME for an invalid "\\?\" path).
//
// WOW64 file-system redirection: in a WOW64 process (Machine().wow64_process) whose calling
// thread has redirection on (the default; see win_file.h), %windir%\System32 maps to
// %windir%\SysWOW64 — except the folders Windows exempts (catroot, catroot2, driverstore,
// drivers\etc, logfiles, spool) — and %windir%\Sysnative maps to the real System32.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The host path of a Windows path, honouring the thread's WOW64 redirection. Empty when the
// path is not an absolute drive path (relative, UNC, device), is refused (above), or no
// machine is set.
std::filesystem::path MapPath(std::wstring_view windows_path);

// The same mapping with redirection as given (ignores the thread's state).
std::filesystem::path MapPathRedirect(std::wstring_view windows_path, bool redirect);

// The Windows path of a host path inside the machine's drives ("C:\..."), or empty when the
// host path lies outside them. Used when a stand-in must report a path back to the program.
std::wstring UnmapPath(const std::filesystem::path& host_path);

// Drops cached directory listings (ReloadMachine does this too).
void ClearPathCache();

}  // namespace platform
