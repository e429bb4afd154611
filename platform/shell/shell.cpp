// ShellExecute over the process stand-in, and drop handles (see shell.h).
#include "platform/shell/shell.h"

#include <cwctype>
#include <filesystem>
#include <mutex>

#include "platform/files/path_map.h"
#include "platform/files/win_file.h"
#include "platform/machine/machine.h"
#include "platform/process/process.h"

// A drop handle owns a copy of its Windows paths. MakeDrop allocates it with new and DragFinish
// deletes it, so each handle is finished once.
struct HDROP__ {
  std::vector<std::wstring> files;
};

namespace {

// g_mu guards the log returned by Calls(). Execute appends under it; ShellExecuteCalls and
// ClearShellExecuteCalls read or empty the log under it.
std::mutex g_mu;
std::vector<platform::ShellExecuteCall>& Calls() {
  // The log is allocated once and never deleted, so it outlives every static destructor.
  static auto* v = new std::vector<platform::ShellExecuteCall>;
  return *v;
}

// Scheme returns the lowercased text before the first colon when that text is at least two
// letters, digits, "+", "-" or ".". "MAILTO:x" gives "mailto"; "C:\a" and "a b:c" give empty.
std::wstring Scheme(const std::wstring& file) {
  auto colon = file.find(L':');
  // "C:\..." is a drive, not a scheme.
  if (colon == std::wstring::npos || colon < 2) return L"";
  for (std::size_t i = 0; i < colon; ++i)
    if (!std::iswalnum(file[i]) && file[i] != L'+' && file[i] != L'-' && file[i] != L'.')
      return L"";
  std::wstring s = file.substr(0, colon);
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// Only drive-rooted paths such as "C:\x" or "C:/x" count, so Locate treats "\x", "C:x" and UNC
// paths as relative.
bool IsAbsolute(const std::wstring& p) {
  return p.size() >= 3 && std::iswalpha(p[0]) && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/');
}

std::wstring FolderOfProgram() {
  const std::wstring& p = platform::Machine().program_path;
  auto pos = p.find_last_of(L"\\/");
  return pos == std::wstring::npos ? std::wstring() : p.substr(0, pos);
}

// The Windows path the shell would open for `file`, or empty when it finds nothing.
std::wstring Locate(const std::wstring& file, const std::wstring& directory) {
  // An absolute path is only checked, never searched. A relative name is tried in the given folder
  // (or the program's folder when none is given), then System32, then the Windows folder, and the
  // first that exists wins.
  if (IsAbsolute(file)) return PathFileExistsW(file) ? file : L"";
  std::wstring base = directory.empty() ? FolderOfProgram() : directory;
  for (const std::wstring& c : {base + L"\\" + file, L"C:\\Windows\\System32\\" + file,
                                L"C:\\Windows\\" + file}) {
    if (PathFileExistsW(c)) return c;
  }
  return L"";
}

// A path counts as a program when it maps to a regular host file and has a .exe, .com, .bat or
// .cmd extension in any case, or is owner-executable on the host.
bool LooksLikeProgram(const std::wstring& path) {
  auto host = platform::MapPath(path);
  std::error_code ec;
  if (host.empty() || !std::filesystem::is_regular_file(host, ec)) return false;
  // The extension starts at the last dot anywhere in the path, so "C:\a.b\file" gives ".b\file";
  // that matches none of the four, and the permission test decides.
  auto dot = path.find_last_of(L'.');
  std::wstring ext = dot == std::wstring::npos ? L"" : path.substr(dot);
  for (auto& c : ext) c = static_cast<wchar_t>(std::towlower(c));
  if (ext == L".exe" || ext == L".com" || ext == L".bat" || ext == L".cmd") return true;
  auto perms = std::filesystem::status(host, ec).permissions();
  return (perms & std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
}

std::intptr_t Execute(HWND owner, const std::wstring& verb, const std::wstring& file,
                      const std::wstring& parameters, const std::wstring& directory, int show,
                      HANDLE* process) {
  platform::ShellExecuteCall call{owner, verb, file, parameters, directory, show, 0};
  // Result starts at 42, a value above 32 that marks success. Only the failing branches change it,
  // so recorded addresses, folders and documents succeed.
  std::intptr_t result = 42;
  DWORD error = ERROR_SUCCESS;
  std::wstring scheme = Scheme(file);
  if (platform::HookEnabled(L"ShellExecuteFails")) {
    result = SE_ERR_NOASSOC;
    error = ERROR_NO_ASSOCIATION;
  } else if (!scheme.empty()) {
    // Any scheme other than these four is refused; the four are only recorded and nothing is
    // launched.
    if (scheme != L"http" && scheme != L"https" && scheme != L"ftp" && scheme != L"mailto") {
      result = SE_ERR_NOASSOC;
      error = ERROR_NO_ASSOCIATION;
    }
  } else {
    std::wstring found = file.empty() ? L"" : Locate(file, directory);
    if (found.empty()) {
      result = SE_ERR_FNF;
      error = ERROR_FILE_NOT_FOUND;
    } else if (LooksLikeProgram(found)) {
      // The path is quoted so that blanks do not split it: "C:\Program Files\a.exe" with "-x"
      // becomes "\"C:\Program Files\a.exe\" -x".
      std::wstring line = L"\"" + found + L"\"";
      if (!parameters.empty()) line += L" " + parameters;
      std::vector<wchar_t> buffer(line.begin(), line.end());
      // CreateProcessW is given a writable, zero-terminated command line, hence the copy.
      buffer.push_back(0);
      STARTUPINFOW si;
      PROCESS_INFORMATION pi;
      if (CreateProcessW(found.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                         directory.empty() ? nullptr : directory.c_str(), &si, &pi)) {
        // The thread handle is never handed out, so it is closed at once. The process handle goes
        // to the caller only when requested; otherwise it is closed too.
        CloseHandle(pi.hThread);
        if (process) *process = pi.hProcess;
        else CloseHandle(pi.hProcess);
      } else {
        error = GetLastError();
        // Access denied maps to SE_ERR_ACCESSDENIED and every other start failure to
        // SE_ERR_BADFORMAT, while the last error keeps the real code.
        result = error == ERROR_ACCESS_DENIED ? SE_ERR_ACCESSDENIED : SE_ERR_BADFORMAT;
      }
    }
    // Folders and documents are opened by the desktop, which is not there: done.
  }
  call.result = result;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    Calls().push_back(call);
  }
  // The last error is set only on failure; success leaves the previous value untouched.
  if (error != ERROR_SUCCESS) SetLastError(error);
  return result;
}

}  // namespace

HINSTANCE ShellExecuteW(HWND owner, const std::wstring& verb, const std::wstring& file,
                        const std::wstring& parameters, const std::wstring& directory,
                        int show) {
  return reinterpret_cast<HINSTANCE>(
      Execute(owner, verb, file, parameters, directory, show, nullptr));
}

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HANDLE process = nullptr;
  // Null strings become empty ones. The process handle is requested only with
  // SEE_MASK_NOCLOSEPROCESS, and it stays null unless a program was actually started.
  std::intptr_t r = Execute(info->hwnd, info->lpVerb ? info->lpVerb : L"",
                            info->lpFile ? info->lpFile : L"",
                            info->lpParameters ? info->lpParameters : L"",
                            info->lpDirectory ? info->lpDirectory : L"", info->nShow,
                            (info->fMask & SEE_MASK_NOCLOSEPROCESS) ? &process : nullptr);
  info->hInstApp = reinterpret_cast<HINSTANCE>(r);
  info->hProcess = process;
  return r > 32 ? TRUE : FALSE;
}

BOOL IsUserAnAdmin() {
  std::wstring v = platform::MachineIniValue(L"User", L"Admin");
  // The user is an admin unless [User] Admin is exactly "0"; a missing value or any other text
  // counts as admin.
  return v.empty() || v != L"0" ? TRUE : FALSE;
}

void DragAcceptFiles(HWND hwnd, BOOL accept) {
  // The extended style is read, changed and written back, so its other bits are kept.
  LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
  SetWindowLongPtrW(hwnd, GWL_EXSTYLE,
                    accept ? (ex | WS_EX_ACCEPTFILES) : (ex & ~static_cast<LONG_PTR>(WS_EX_ACCEPTFILES)));
}

UINT DragQueryFileW(HDROP drop, UINT index, wchar_t* buffer, UINT size) {
  if (!drop) return 0;
  if (index == 0xFFFFFFFFu) return static_cast<UINT>(drop->files.size());
  if (index >= drop->files.size()) return 0;
  const std::wstring& f = drop->files[index];
  if (!buffer) return static_cast<UINT>(f.size());
  if (size == 0) return 0;
  // At most size - 1 characters are copied, so the zero always fits: a 12-character name in a
  // 5-character buffer copies 4 and returns 4.
  UINT n = std::min<UINT>(static_cast<UINT>(f.size()), size - 1);
  std::copy(f.begin(), f.begin() + n, buffer);
  buffer[n] = 0;
  return n;
}

void DragFinish(HDROP drop) { delete drop; }

namespace platform {

std::vector<ShellExecuteCall> ShellExecuteCalls() {
  std::lock_guard<std::mutex> lock(g_mu);
  // A copy is returned so the caller can read it without holding the lock.
  return Calls();
}

void ClearShellExecuteCalls() {
  std::lock_guard<std::mutex> lock(g_mu);
  Calls().clear();
}

HDROP MakeDrop(const std::vector<std::wstring>& files) { return new HDROP__{files}; }

}  // namespace platform
