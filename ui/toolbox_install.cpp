// The toolbox's install threads: download a tool's installer, verify it, run it, and wait for
// it or for the popup's stop event.
#include <vector>

#include "core/app_identity.h"
#include "platform/files/win_file.h"
#include "platform/kernel/scoped_handle.h"
#include "platform/process/process.h"
#include "platform/process/trust.h"
#include "platform/shell/shell.h"
#include "ui/toolbox_shared.h"

CToolbox::Shared::Shared() : stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CToolbox::Shared::~Shared() {
  if (stopEvent) CloseHandle(stopEvent);
}

void CToolbox::Shared::Report(UINT msg, WPARAM wparam, std::uint32_t index) const {
  HWND hwnd = popup.load();
  if (hwnd && IsWindow(hwnd)) PostMessageW(hwnd, msg, wparam, static_cast<LPARAM>(index));
}

int ToolboxDownloadReports::OnStatus(int status, std::uint32_t context) {
  if (status != 200) shared_->Report(WM_TOOLBOX_ITEM_FAILED, 0, context);
  return 0;
}

int ToolboxDownloadReports::OnStart(const std::wstring&, int, std::uint32_t) { return 0; }

int ToolboxDownloadReports::OnProgress(int failed, int, std::uint32_t received, std::uint32_t total,
                                       std::uint32_t context) {
  if (shared_->cancel.load() || failed) return 1;
  const int percent = total == 0 ? 0 : static_cast<int>(static_cast<float>(received) / static_cast<float>(total) * 100.0f);
  shared_->Report(WM_TOOLBOX_ITEM_PROGRESS, static_cast<WPARAM>(percent), context);
  return 0;
}

int ToolboxDownloadReports::OnFinished(std::uint32_t context) {
  shared_->Report(WM_TOOLBOX_ITEM_DOWNLOADED, 0, context);
  return 0;
}

namespace {

std::wstring LastPathElement(const std::wstring& url) {
  const auto slash = url.find_last_of(L'/');
  return slash == std::wstring::npos ? url : url.substr(slash + 1);
}

// Starts the installer as the user's rights allow; the process handle, or null.
HANDLE StartInstaller(const std::wstring& file, const std::wstring& command_line, HWND owner) {
  if (AppInfo().OsName == L"WindowsXP" || IsUserAnAdmin()) {
    std::vector<wchar_t> buffer(command_line.begin(), command_line.end());
    buffer.push_back(L'\0');
    STARTUPINFOW startup;
    PROCESS_INFORMATION info;
    if (!CreateProcessW(file.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
      return nullptr;
    if (info.hThread) CloseHandle(info.hThread);
    return info.hProcess;
  }
  SHELLEXECUTEINFOW exec;
  exec.fMask = SEE_MASK_NOCLOSEPROCESS;
  exec.hwnd = owner;
  exec.lpVerb = L"runas";
  exec.lpFile = file.c_str();
  exec.lpParameters = command_line.c_str();
  exec.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&exec)) return nullptr;
  return exec.hProcess;
}

}  // namespace

void ToolboxInstallThreadProc(ToolboxInstallJob* job) {
  const std::unique_ptr<ToolboxInstallJob> owned(job);
  const std::shared_ptr<CToolbox::Shared> shared = job->shared;
  const auto index = static_cast<std::uint32_t>(job->index);
  UINT report = WM_TOOLBOX_ITEM_FAILED;
  try {
    const std::wstring file = GetAppDataFilePath(LastPathElement(job->url));
    ToolboxDownloadReports reports(shared);
    CUrlDownLoader downloader(index, &reports);
    if (downloader.DownloadToFile(job->url, file) != 0) {
      shared->Report(WM_TOOLBOX_ITEM_FAILED, 0, index);
      return;
    }
    HANDLE process = nullptr;
    {
      // Held from the check until the process has started: nobody may write or delete the
      // installer in between.
      platform::ScopedHandle hold(CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
      if (!hold.valid() || platform::VerifyFileSignature(file) != 0) {
        hold.Reset();
        DeleteFileW(file);
        shared->Report(WM_TOOLBOX_ITEM_FAILED, 0, index);
        return;
      }
      process = StartInstaller(file, job->commandLine, shared->popup.load());
    }
    if (process) {
      const HANDLE handles[2] = {process, shared->stopEvent};
      const DWORD which = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
      report = which == WAIT_OBJECT_0 ? WM_TOOLBOX_ITEM_INSTALLED : WM_TOOLBOX_ITEM_FAILED;
      CloseHandle(process);
    }
  } catch (...) {
    report = WM_TOOLBOX_ITEM_FAILED;
  }
  shared->Report(report, 0, index);
}
