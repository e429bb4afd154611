#include "engine/installer.h"

#include <vector>

#include "core/app_identity.h"
#include "platform/files/file_replace.h"
#include "platform/files/win_file.h"
#include "platform/kernel/scoped_handle.h"
#include "platform/process/process.h"
#include "platform/process/trust.h"
#include "platform/text/format.h"

namespace {

std::wstring FileNameOf(const std::wstring& path) {
  const auto pos = path.find_last_of(L"\\/");
  return pos == std::wstring::npos ? path : path.substr(pos + 1);
}

// Copies `source` to `target` (replacing it) through handles, whole or not at all; false when
// any step fails (the target is then as it was).
bool CopyThroughHandles(const std::wstring& source, const std::wstring& target) {
  platform::ScopedHandle in(CreateFileW(source, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  if (!in.valid()) return false;
  bool ok = true;
  {
    platform::ScopedHandle out(CreateReplacementFileW(target));
    if (!out.valid()) return false;
    std::vector<char> block(1 << 16);
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(in.get(), block.data(), static_cast<DWORD>(block.size()), &got)) {
        ok = false;
        break;
      }
      if (got == 0) break;
      DWORD written = 0;
      if (!WriteFile(out.get(), block.data(), got, &written) || written != got) {
        ok = false;
        break;
      }
    }
    ok = ok && CommitReplacementFile(out.get(), FALSE);
  }
  return ok;
}

LONG VerifySignature(const std::wstring& path) {
  WINTRUST_FILE_INFO file;
  file.pcwszFilePath = path.c_str();
  WINTRUST_DATA data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_IGNORE;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  return WinVerifyTrust(nullptr, &action, &data);
}

}  // namespace

std::wstring InstallerWorkFolder() {
  const std::wstring& program = AppInfo().ProgramFolder;
  return program.empty() ? std::wstring() : program + L"\\installer";
}

InstallerRun RunVerifiedInstaller(const std::wstring& installer_path, const std::wstring& arguments) {
  const std::wstring folder = InstallerWorkFolder();
  if (folder.empty()) return InstallerRun::kNotStarted;
  const DWORD made = static_cast<DWORD>(SHCreateDirectoryExW(folder));
  if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) return InstallerRun::kNotStarted;
  const std::wstring copy = folder + L"\\" + FileNameOf(installer_path);
  if (!CopyThroughHandles(installer_path, copy)) return InstallerRun::kNotStarted;

  InstallerRun result = InstallerRun::kNotStarted;
  {
    // Held from the check until the process has started: nobody may write or delete the copy.
    platform::ScopedHandle hold(CreateFileW(copy, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
    if (hold.valid()) {
      if (VerifySignature(copy) != 0) {
        result = InstallerRun::kUntrusted;
      } else {
        std::wstring command_line = FormatW(L"\"%s\" %s", copy, arguments);
        std::vector<wchar_t> buffer(command_line.begin(), command_line.end());
        buffer.push_back(L'\0');
        STARTUPINFOW startup;
        startup.cb = 68;
        PROCESS_INFORMATION info;
        if (CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
          hold.Reset();
          WaitForSingleObject(info.hProcess, INFINITE);
          CloseHandle(info.hProcess);
          CloseHandle(info.hThread);
          result = InstallerRun::kRan;
        }
      }
    }
  }
  DeleteFileW(copy);
  if (result != InstallerRun::kNotStarted) DeleteFileW(installer_path);
  return result;
}
