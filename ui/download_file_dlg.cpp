#include "ui/download_file_dlg.h"

#include <new>

#include "core/message_box.h"
#include "ui/filler_wait.h"
#include "uilib/controls.h"

CDownloadFileDlg::CDownloadFileDlg(CDllScanner* engine, ScanCategory mode, int single_dll, const std::wstring& folder,
                                   const std::wstring& name)
    : job_(std::make_shared<CRepairJob>(engine, mode, single_dll, folder, name)) {}

CDownloadFileDlg::CDownloadFileDlg(ScanCategory mode, const std::wstring& target_folder, const std::wstring& dll_name,
                                   const std::wstring& download_url, const std::wstring& version,
                                   const std::wstring& bitness)
    : job_(std::make_shared<CRepairJob>(mode, target_folder, dll_name, download_url, version, bitness)) {}

CDownloadFileDlg::~CDownloadFileDlg() {
  // A worker still running keeps its own reference to the job and ends on its own.
  if (workerThread.Valid()) workerThread.Close();
}

bool CDownloadFileDlg::Create(HWND parent, DWORD style, DWORD ex_style) {
  return CWindowWnd::Create(parent, L"", style, ex_style, 0, 0, 0, 0) != nullptr;
}

void CDownloadFileDlg::OnWindowInit(TNotifyUI&) {
  job_->cancelFlag = false;
  job_->SetWindow(GetHWND());
  // A thread that cannot start leaves the handle invalid: nothing runs, the buttons still close.
  workerThread = platform::ThreadHandle([job = job_] { CRepairJob::RepairThreadProc(job); });
}

void CDownloadFileDlg::Notify(TNotifyUI& msg) {
  MyBaseWindow::Notify(msg);
  if (msg.sType == DUI_MSGTYPE_CLICK) OnClick(msg);
}

void CDownloadFileDlg::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::wstring& name = msg.pSender->GetName();
  if (name == L"btnClose" || name == L"btnStop" || name == L"btnComplete") StopWorkerAndClose();
}

void CDownloadFileDlg::StopWorkerAndClose() {
  if (workerThread.Valid()) {
    CWaitCursor wait;
    job_->cancelFlag = true;
    WaitForFillerAndClose(workerThread, 30000);
  }
  Close(1);
}

LRESULT CDownloadFileDlg::HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  if (msg == WM_REPAIR_PROGRESS) {
    OnRepairProgress(static_cast<std::uint32_t>(wparam));
  } else if (msg == WM_REPAIR_COMPLETE) {
    OnRepairComplete();
  } else if (msg == WM_DOWNLOAD_FAILURE) {
    ShowLanguageErrorBox(L"DownloadFailure", GetHWND());
    Close(1);
  }
  return MyBaseWindow::HandleCustomMessage(msg, wparam, lparam, handled);
}

void CDownloadFileDlg::OnRepairProgress(std::uint32_t percent) {
  SetControlText(L"downloadTitle", job_->ProgressText());
  // The bar stays at 95 while the last download completes and reaches 100 only at the end.
  SetProgress(static_cast<int>(percent) - 5);
}

void CDownloadFileDlg::OnRepairComplete() {
  if (workerThread.Valid()) workerThread.Close();
  SetControlText(L"downloadTitle", job_->CompleteText());
  SetProgress(100);
  ShowControl(L"btnStop", false);
  ShowControl(L"btnComplete", true);
  if (!job_->IsSingleDll()) PostMessageW(GetParent(GetHWND()), WM_REPAIR_FINISHED, job_->repairMode, 0);
}

void CDownloadFileDlg::SetControlText(const std::wstring& name, const std::wstring& text) {
  if (CControlUI* control = m_pm.FindControl(name)) control->SetText(text);
}

void CDownloadFileDlg::SetProgress(int value) {
  if (auto* progress = dynamic_cast<CProgressUI*>(m_pm.FindControl(L"progress"))) progress->SetValue(value);
}

void CDownloadFileDlg::ShowControl(const std::wstring& name, bool show) {
  if (CControlUI* control = m_pm.FindControl(name)) control->SetVisible(show);
}

IRepairDialog* CRepairDialogFactory::CreateCategoryRepair(CDllScanner* engine, ScanCategory mode, bool single_dll,
                                                          const std::wstring& folder, const std::wstring& name) {
  return new (std::nothrow) CDownloadFileDlg(engine, mode, single_dll ? 1 : 0, folder, name);
}

IRepairDialog* CRepairDialogFactory::CreateSingleDllRepair(ScanCategory mode, const std::wstring& folder,
                                                           const std::wstring& dll_name,
                                                           const std::wstring& download_url,
                                                           const std::wstring& version, const std::wstring& bitness) {
  return new (std::nothrow) CDownloadFileDlg(mode, folder, dll_name, download_url, version, bitness);
}
