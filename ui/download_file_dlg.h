// The repair progress dialog: shows a repair and runs it.
//
// Created by the engine's repair openers through CRepairDialogFactory (the engine may not
// include this layer). When the skin is built ("windowinit") the dialog starts the repair worker,
// which runs the category repair or the manual repairs of its CRepairJob and posts progress,
// completion and failure messages to the dialog. The job is shared between the dialog and the
// worker, so the dialog may be deleted after its bounded wait for a worker that is still busy.
#pragma once

#include <memory>
#include <string>

#include "engine/repair_job.h"
#include "engine/scan_host.h"
#include "platform/kernel/thread.h"
#include "ui/my_base_window.h"

class CDownloadFileDlg : public MyBaseWindow, public IRepairDialog {
 public:
  // A category repair (modes 0-5) or the repair of a program's missing dependencies (6).
  CDownloadFileDlg(CDllScanner* engine, ScanCategory mode, int single_dll, const std::wstring& folder,
                   const std::wstring& name);
  // The repair of one DLL chosen in the manual DLL mode.
  CDownloadFileDlg(ScanCategory mode, const std::wstring& target_folder, const std::wstring& dll_name,
                   const std::wstring& download_url, const std::wstring& version, const std::wstring& bitness);
  ~CDownloadFileDlg() override;

  // IRepairDialog: the window over `parent` (the skin gives the size), centring, modal loop.
  using CWindowWnd::Create;
  bool Create(HWND parent, DWORD style, DWORD ex_style) override;
  void CenterWindow() override { CWindowWnd::CenterWindow(); }
  UINT ShowModal() override { return CWindowWnd::ShowModal(); }

  std::wstring GetSkinXmlName() override { return std::wstring(L"dlg_downloadfile") + L".xml"; }
  // Starts the repair worker (cancel flag cleared).
  void OnWindowInit(TNotifyUI& msg) override;
  void Notify(TNotifyUI& msg) override;
  // Stop, Complete and Close all end the repair and close the dialog.
  void OnClick(TNotifyUI& msg) override;
  LRESULT HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;

  // Sets the cancel flag, waits at most 30000 ms of the program's clock for the worker, lets it
  // go, and closes the dialog with result 1.
  void StopWorkerAndClose();
  void OnRepairProgress(std::uint32_t percent);
  void OnRepairComplete();

  const std::shared_ptr<CRepairJob>& job() const { return job_; }

 private:
  void SetControlText(const std::wstring& name, const std::wstring& text);
  void SetProgress(int value);
  void ShowControl(const std::wstring& name, bool show);

  std::shared_ptr<CRepairJob> job_;
  platform::ThreadHandle workerThread;
};

// The repair dialogs the engine opens (the main window hands this to CDllScanner).
class CRepairDialogFactory : public IRepairDialogFactory {
 public:
  IRepairDialog* CreateCategoryRepair(CDllScanner* engine, ScanCategory mode, bool single_dll,
                                      const std::wstring& folder, const std::wstring& name) override;
  IRepairDialog* CreateSingleDllRepair(ScanCategory mode, const std::wstring& folder, const std::wstring& dll_name,
                                       const std::wstring& download_url, const std::wstring& version,
                                       const std::wstring& bitness) override;
};
