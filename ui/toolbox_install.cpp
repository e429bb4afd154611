// The toolbox's install threads: download a tool's installer, verify it, run it, and wait for
// it or for the popup's stop event.
#include <vector>

#include "core/app_identity.h"
#include "platform/files/win_file.h"
#include "platform/process/process.h"
#include "platform/process/private_copy.h"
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

// Starts the installer's checked copy with the item's command line; the process handle, or
// null. The shell's "runas" start, which a user without administrator rights would get, opens
// the file again by its path, which another process may have replaced since the check; the
// copy is started as it is instead, and the installer asks for the rights it needs itself.
HANDLE StartInstaller(const platform::PrivateCopy& copy, const std::wstring& command_line) {
  PROCESS_INFORMATION info;
  if (!copy.Start(command_line, nullptr, &info)) return nullptr;
  if (info.hThread) CloseHandle(info.hThread);
  return info.hProcess;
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
    // What is checked is what starts: the private copy, which nothing can change.
    const platform::PrivateCopy copy(file);
    if (!copy.valid() || copy.VerifySignature() != 0) {
      DeleteFileW(file);
      shared->Report(WM_TOOLBOX_ITEM_FAILED, 0, index);
      return;
    }
    HANDLE process = StartInstaller(copy, job->commandLine);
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
