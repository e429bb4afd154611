#include "core/shell_helpers.h"

#include <vector>

#include "core/language.h"
#include "platform/files/win_file.h"
#include "platform/process/process.h"
#include "platform/shell/file_dialog.h"
#include "platform/shell/shell.h"
#include "platform/shell/shell_path.h"
#include "platform/text/text.h"
#include "platform/windows/window_backend.h"

namespace {

bool IsWebAddress(const std::wstring& address) {
  const std::wstring_view a(address);
  return text::EqualsNoCase(a.substr(0, 7), L"http://") || text::EqualsNoCase(a.substr(0, 8), L"https://");
}

// The address as one argument of a command line: quoted, with the characters that could end
// the quotes or the argument percent-encoded (they are not valid in an address anyway).
std::wstring QuotedArgument(const std::wstring& address) {
  std::wstring out = L"\"";
  for (wchar_t c : address) {
    if (c == L'"') out += L"%22";
    else if (c == L' ') out += L"%20";
    else if (c < 0x20) continue;
    else out += c;
  }
  return out + L"\"";
}

// The open-file dialog and the folder browser speak the program's language and read in its
// direction, like the program's own windows.
void UseLanguageInFileDialogs() {
  platform::FileDialogWords words;
  words.open = LoadLanguageString(L"FileDlgOpen", L"UI");
  words.select = LoadLanguageString(L"FileDlgSelect", L"UI");
  words.cancel = LoadLanguageString(L"FileDlgCancel", L"UI");
  words.ok = LoadLanguageString(L"FileDlgOk", L"UI");
  words.folder_title = LoadLanguageString(L"FileDlgFolderTitle", L"UI");
  words.up = LoadLanguageString(L"FileDlgUp", L"UI");
  words.name = LoadLanguageString(L"FileDlgName", L"UI");
  words.not_on_computer = LoadLanguageString(L"FileDlgNotOnComputer", L"UI");
  words.not_found = LoadLanguageString(L"FileDlgNotFound", L"UI");
  words.right_to_left = IsRightToLeftLanguage();
  platform::SetFileDialogWords(words);
}

}  // namespace

void OpenUrlInBrowser(const std::wstring& address, HWND owner) {
  if (!IsWebAddress(address)) return;
  // On a desktop the desktop's browser takes it.
  platform::WindowBackend* display = platform::CurrentWindowBackend();
  if (display && display->OpenUrl(address)) return;
  auto result = reinterpret_cast<std::intptr_t>(
      ShellExecuteW(owner, L"open", address, L"", L"", SW_SHOWMAXIMIZED));
  if (result > 32) return;
  ShellExecuteW(owner, L"open", L"iexplore.exe", QuotedArgument(address), L"", SW_SHOWMAXIMIZED);
}

std::wstring ShowOpenExeDialog(HWND owner) {
  UseLanguageInFileDialogs();
  std::wstring description = LoadLanguageString(L"ErrFile", L"UI") + L"(EXE/LNK)";
  std::wstring pattern = L"*.exe;*.lnk";
  std::vector<wchar_t> filter(description.begin(), description.end());
  filter.push_back(0);
  filter.insert(filter.end(), pattern.begin(), pattern.end());
  filter.push_back(0);
  filter.push_back(0);
  wchar_t path[MAX_PATH] = {};
  OPENFILENAMEW ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter.data();
  ofn.lpstrFile = path;
  ofn.nMaxFile = MAX_PATH;
  ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
  if (!GetOpenFileNameW(&ofn)) return L"";
  return path;
}

std::wstring BrowseForFolder(HWND owner) {
  UseLanguageInFileDialogs();
  BROWSEINFOW info;
  info.hwndOwner = owner;
  info.ulFlags = BIF_NEWDIALOGSTYLE | BIF_EDITBOX | BIF_RETURNONLYFSDIRS;
  PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);
  if (!item) return L"";
  wchar_t path[MAX_PATH] = {};
  BOOL ok = SHGetPathFromIDListW(item, path);
  CoTaskMemFree(item);
  if (!ok) return L"";
  std::wstring folder = path;
  PathAddBackslashW(&folder);
  return folder;
}

bool CreateProcessAndWait(const std::wstring& program, const std::wstring& arguments, bool wait) {
  std::wstring line = L"\"" + program + L"\" " + arguments;
  // CreateProcessW may write into the command line: it gets a buffer of its own.
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(0);
  STARTUPINFOW startup{};
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info))
    return false;
  if (wait) WaitForSingleObject(info.hProcess, INFINITE);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}
