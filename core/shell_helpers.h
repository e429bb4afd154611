// Small hand-overs to the shell: a web address to the browser, the choice of a program file or
// of a folder, and starting a process.
#pragma once

#include <string>

#include "platform/windows/window.h"

// Opens an http or https address in the browser, maximised; when the shell cannot, starts
// "iexplore.exe" with the address as one quoted argument. Any other address (another scheme,
// a file path, an empty text) is refused and nothing is started. Nothing is reported.
void OpenUrlInBrowser(const std::wstring& address, HWND owner);

// The open-file dialog for a program or a shortcut ("*.exe;*.lnk"); the chosen path, or empty
// when cancelled.
std::wstring ShowOpenExeDialog(HWND owner);

// The folder browser; the chosen folder with one trailing backslash, or empty when cancelled or
// when the choice has no file-system path.
std::wstring BrowseForFolder(HWND owner);

// Starts `program` with the command line "<program in quotes> <arguments>"; with `wait`, waits
// for it to end. True when the process was created.
bool CreateProcessAndWait(const std::wstring& program, const std::wstring& arguments, bool wait);
