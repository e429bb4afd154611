// The open-file dialog and the folder browser (GetOpenFileNameW, SHBrowseForFolderW).
//
// Headless (no live desktop backend installed), the dialogs answer from a script that a test or
// a demo queues beforehand: each dialog takes the next answer; an empty queue cancels. Every
// dialog asked for is recorded (FileDialogRequests) with its flags, filter and title, so tests
// see what the program asked for. A live backend may install itself as the answerer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/windows/window.h"

constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_EXPLORER = 0x00080000;

struct OPENFILENAMEW {
  DWORD lStructSize = sizeof(OPENFILENAMEW);
  HWND hwndOwner = nullptr;
  // Pairs of description and pattern, each ended by a zero, the list by a second zero.
  const wchar_t* lpstrFilter = nullptr;
  wchar_t* lpstrFile = nullptr;  // in: initial name; out: the chosen path
  DWORD nMaxFile = 0;
  const wchar_t* lpstrInitialDir = nullptr;
  const wchar_t* lpstrTitle = nullptr;
  DWORD Flags = 0;
};

// TRUE with the chosen path in lpstrFile; FALSE when cancelled, or when the path does not fit
// nMaxFile, or (OFN_FILEMUSTEXIST) names no existing file.
BOOL GetOpenFileNameW(OPENFILENAMEW* ofn);

constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
constexpr UINT BIF_EDITBOX = 0x0010;
constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;

struct ITEMIDLIST__;
using PIDLIST_ABSOLUTE = ITEMIDLIST__*;

struct BROWSEINFOW {
  HWND hwndOwner = nullptr;
  PIDLIST_ABSOLUTE pidlRoot = nullptr;  // nullptr: the desktop
  wchar_t* pszDisplayName = nullptr;
  const wchar_t* lpszTitle = nullptr;
  UINT ulFlags = 0;
};

// The chosen item, or nullptr when cancelled. Free it with CoTaskMemFree.
PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info);
// The file-system path of an item (MAX_PATH buffer); FALSE for an item that has none (a
// virtual folder such as "Computer").
BOOL SHGetPathFromIDListW(PIDLIST_ABSOLUTE item, wchar_t* path);
void CoTaskMemFree(void* memory);

namespace platform {

// The dialogs' own words (buttons, column, messages) and their reading direction. Windows
// shows its dialogs in the system's language; here they follow the language the program sets,
// so a German or Arabic program does not open an English dialog. An empty word keeps English.
struct FileDialogWords {
  std::wstring open;             // the open-file dialog's button and title
  std::wstring select;           // the folder browser's button
  std::wstring cancel;
  std::wstring ok;               // the button of a message over the dialog
  std::wstring folder_title;     // the folder browser's title
  std::wstring up;               // the tip of the button that goes up one folder
  std::wstring name;             // the header of the names column
  std::wstring not_on_computer;  // %s: a typed path that lies on none of the machine's drives
  std::wstring not_found;        // %s: a typed path that names nothing
  bool right_to_left = false;
};

// Words for the dialogs asked for from now on.
void SetFileDialogWords(const FileDialogWords& words);

struct FileDialogRequest {
  enum Kind { kOpenFile, kBrowseFolder } kind = kOpenFile;
  HWND owner = nullptr;
  DWORD flags = 0;
  std::vector<std::wstring> filter;  // description, pattern, description, pattern, ...
  std::wstring title;
  FileDialogWords words;  // as set when the dialog was asked for
};

// Queues the answer of the next dialog: a Windows path, or for the folder browser an item that
// has no file-system path when `virtual_item` is set.
void QueueFileDialogAnswer(const std::wstring& answer, bool virtual_item = false);
// Queues a cancel.
void QueueFileDialogCancel();
std::vector<FileDialogRequest> FileDialogRequests();
void ClearFileDialogs();

// A live backend answers instead of the script: it gets the request and fills the answer;
// false means cancelled. nullptr restores the script.
using FileDialogAnswerer = std::function<bool(const FileDialogRequest&, std::wstring* answer)>;
void SetFileDialogAnswerer(FileDialogAnswerer answerer);

}  // namespace platform
