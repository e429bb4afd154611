// What the toolbox shares with its install threads (inside the toolbox's own files only).
//
// An install thread may outlive the popup's bounded destruction wait; it then still holds this
// record, so its stop-event wait, its cancel test and its reports never reach the deleted
// toolbox: the event lives until the last holder goes, and the window handle is cleared when
// the popup's window goes (a report to no window is dropped).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/url_downloader.h"
#include "ui/toolbox.h"

struct CToolbox::Shared {
  Shared();
  ~Shared();
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // Posts a report to the popup while it is a window.
  void Report(UINT msg, WPARAM wparam, std::uint32_t index) const;

  HANDLE stopEvent = nullptr;  // manual reset
  std::atomic<bool> cancel{false};
  std::atomic<HWND> popup{nullptr};
};

// The download reports of one install, to the popup through the shared record.
class ToolboxDownloadReports : public IDownLoadCallBack {
 public:
  explicit ToolboxDownloadReports(std::shared_ptr<CToolbox::Shared> shared) : shared_(std::move(shared)) {}
  int OnStatus(int status, std::uint32_t context) override;
  int OnStart(const std::wstring& path, int length, std::uint32_t context) override;
  int OnProgress(int failed, int reserved, std::uint32_t received, std::uint32_t total,
                 std::uint32_t context) override;
  int OnFinished(std::uint32_t context) override;

 private:
  std::shared_ptr<CToolbox::Shared> shared_;
};

struct ToolboxInstallJob {
  std::wstring url;
  std::wstring commandLine;
  int index = -1;
  std::shared_ptr<CToolbox::Shared> shared;
};

// Downloads, verifies and runs one tool's installer, then reports to the popup.
void ToolboxInstallThreadProc(ToolboxInstallJob* job);
