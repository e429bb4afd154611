// The shell: ShellExecuteW / ShellExecuteExW, dropped files (WM_DROPFILES), IsUserAnAdmin.
//
// ShellExecute records every call (ShellExecuteCalls) and acts on what it is given:
// - a program inside the machine (a Windows path, or a bare name found in the current folder,
//   System32 or the Windows folder) is started for real through CreateProcessW (process.h),
//   with `parameters` as its arguments;
// - a folder, an existing document, or an http/https/ftp/mailto address is "opened": recorded
//   and reported as done (there is no desktop to show it on);
// - anything else fails: a missing file with SE_ERR_FNF (2), an address of another scheme with
//   SE_ERR_NOASSOC (31), a program that cannot start with SE_ERR_ACCESSDENIED (5) or
//   SE_ERR_BADFORMAT (11). The hook "ShellExecuteFails" makes every call fail with
//   SE_ERR_NOASSOC.
// Success is a value above 32, as on Windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/windows/window.h"

constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOWDEFAULT = 10;

constexpr int SE_ERR_FNF = 2;
constexpr int SE_ERR_PNF = 3;
constexpr int SE_ERR_ACCESSDENIED = 5;
constexpr int SE_ERR_BADFORMAT = 11;
constexpr int SE_ERR_NOASSOC = 31;
constexpr DWORD ERROR_NO_ASSOCIATION = 1155;

// Returns the result as HINSTANCE, like Windows: > 32 success, else the error.
HINSTANCE ShellExecuteW(HWND owner, const std::wstring& verb, const std::wstring& file,
                        const std::wstring& parameters, const std::wstring& directory,
                        int show);

constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x40;

struct SHELLEXECUTEINFOW {
  DWORD cbSize = sizeof(SHELLEXECUTEINFOW);
  ULONG fMask = 0;
  HWND hwnd = nullptr;
  const wchar_t* lpVerb = nullptr;
  const wchar_t* lpFile = nullptr;
  const wchar_t* lpParameters = nullptr;
  const wchar_t* lpDirectory = nullptr;
  int nShow = 0;
  HINSTANCE hInstApp = nullptr;
  HANDLE hProcess = nullptr;  // with SEE_MASK_NOCLOSEPROCESS, for a started program
};

// FALSE on failure (hInstApp holds the error as above, GetLastError a Windows error).
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

// Whether the user runs with administrator rights: machine.ini [User] Admin [1].
BOOL IsUserAnAdmin();

// ---- Dropped files ---------------------------------------------------------------------

struct HDROP__;
using HDROP = HDROP__*;

// Lets a window receive WM_DROPFILES (sets or clears WS_EX_ACCEPTFILES).
void DragAcceptFiles(HWND hwnd, BOOL accept);
// index 0xFFFFFFFF: the number of files. Otherwise copies file `index` (cut to size - 1
// characters) and returns its length; with a null buffer returns the length needed. 0 for a
// bad handle or index.
UINT DragQueryFileW(HDROP drop, UINT index, wchar_t* buffer, UINT size);
// Releases a drop handle.
void DragFinish(HDROP drop);

namespace platform {

struct ShellExecuteCall {
  HWND owner = nullptr;
  std::wstring verb, file, parameters, directory;
  int show = 0;
  std::intptr_t result = 0;
};

// Every ShellExecuteW / ShellExecuteExW call of this process, in order.
std::vector<ShellExecuteCall> ShellExecuteCalls();
void ClearShellExecuteCalls();

// Makes a drop handle of Windows paths (the live backend and the test driver drop files with
// it: post WM_DROPFILES with the handle as wParam). The receiver releases it with DragFinish.
HDROP MakeDrop(const std::vector<std::wstring>& files);

}  // namespace platform
