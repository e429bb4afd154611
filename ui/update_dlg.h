// The update dialog: the running version, the change log of the newer versions from the update
// host, and on the user's consent the download of the new setup into the AppData folder with a
// progress bar. ShowUpdateDialog returns true only when a setup arrived whose Authenticode
// signature verifies.
//
// The download runs on its own thread and may outlive the dialog (the dialog waits for it at
// most 30 s). Everything the thread touches is a shared, reference-counted download object: its
// cancel flag, the window to post to (cleared when the dialog goes) and the downloader's
// callback. The thread hands its results to the UI thread only by posting messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/startup_objects.h"
#include "core/url_downloader.h"
#include "platform/kernel/thread.h"
#include "ui/my_base_window.h"

// Messages posted to the dialog by its download thread.
constexpr UINT WM_SETUP_PROGRESS = 1024 + 1;    // wParam: percent 0-100
constexpr UINT WM_SETUP_DOWNLOADED = 1024 + 2;  // the setup arrived and verified
constexpr UINT WM_SETUP_FAILED = 1024 + 3;      // the download failed or the setup did not verify

// The file the setup is downloaded to, in the AppData folder.
inline constexpr wchar_t kSetupFileName[] = L"QuenlixSetup.exe";

// The percent of `received` of `total` that the progress message carries: received x 100 /
// total + 0.5 in single precision, truncated (0 when total is 0).
unsigned SetupProgressPercent(std::uint32_t received, std::uint32_t total);

// One setup download, shared by the dialog and its thread. The callback of the downloader:
// it reads the cancel flag and posts to the window, which the dialog clears when it goes, so a
// late thread posts nowhere. It holds the startup objects for the program's end: a late thread
// still reports to the statistics client.
class CSetupDownload : public IDownLoadCallBack {
 public:
  explicit CSetupDownload(HWND window) : window_(window) {}

  void Cancel() { cancel_.store(true); }
  bool Cancelled() const { return cancel_.load(); }
  void ClearCancel() { cancel_.store(false); }
  // The dialog is going: nothing more is posted.
  void Detach() { window_.store(nullptr); }
  HWND window() const { return window_.load(); }

  int OnStatus(int, std::uint32_t) override { return 0; }
  int OnStart(const std::wstring&, int, std::uint32_t) override { return 0; }
  // 1 (cancel the transfer) when the cancel flag is set, without posting; otherwise posts
  // WM_SETUP_PROGRESS with the percent and returns 0.
  int OnProgress(int failed, int reserved, std::uint32_t received, std::uint32_t total,
                 std::uint32_t context) override;
  int OnFinished(std::uint32_t) override { return 0; }

  // The thread's body: deletes an old setup at `target`, downloads `url` to it, verifies its
  // Authenticode signature, sends statistics action 4 and posts WM_SETUP_DOWNLOADED. On any
  // failure (a setup that does not verify included) it removes the setup (the downloader
  // removes its own partial file) and posts WM_SETUP_FAILED unless it was cancelled; a cancel
  // leaves no file either.
  void Run(const std::wstring& url, const std::wstring& target);

  // Posts to the window unless the dialog has gone.
  void Post(UINT msg, WPARAM wparam);

 private:
  std::atomic<HWND> window_;
  std::atomic<bool> cancel_{false};
  StartupObjectsHold startupObjects_;
};

class CUpdateDlg : public MyBaseWindow, public IDownLoadCallBack {
 public:
  CUpdateDlg();
  // Cancels a download thread still running and waits for it at most 30000 ms, then lets it go;
  // it posts nowhere afterwards.
  ~CUpdateDlg() override;

  LRESULT HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;
  // "btnClose"/"btnCancle": StopDownloadAndClose; "btnLaterReminder": close; "btnUpdate":
  // the download layout, the window 200 scaled pixels shorter, the download thread started.
  void OnClick(TNotifyUI& msg) override;
  std::wstring GetSkinXmlName() override { return std::wstring(L"dlg_update") + L".xml"; }
  // Change log, title, the current and the new version in their labels' formats.
  void OnWindowInit(TNotifyUI& msg) override;
  void Notify(TNotifyUI& msg) override;

  // The change log of the versions newer than the running one, from version.htm.
  void LoadChangeLog();
  // With a download whose result is not decided: wait cursor, cancel, wait at most 30000 ms,
  // let the thread go, and delete whatever setup arrived; then close the dialog.
  void StopDownloadAndClose();

  // IDownLoadCallBack (the dialog's own download object answers for it).
  int OnStatus(int, std::uint32_t) override { return 0; }
  int OnStart(const std::wstring&, int, std::uint32_t) override { return 0; }
  int OnProgress(int failed, int reserved, std::uint32_t received, std::uint32_t total,
                 std::uint32_t context) override;
  int OnFinished(std::uint32_t) override { return 0; }

  // The newer version the update checker announced (CUpdate::GetAnnouncedVersion), taken when
  // the dialog opens; empty when none was announced.
  const std::wstring& newVersion() const { return newVersion_; }
  const std::wstring& changeLog() const { return changeLog_; }
  const std::shared_ptr<CSetupDownload>& download() const { return download_; }

  // True when the setup arrived and verified.
  bool result = false;

 private:
  void ShowControl(const std::wstring& name, bool show);
  // Deletes the setup file.
  void DiscardSetup();

  std::wstring newVersion_;
  std::wstring changeLog_;
  std::shared_ptr<CSetupDownload> download_;
  platform::ThreadHandle downloadThread_;
};

// Creates the update dialog over `parent` by the dialog convention (right-to-left rule
// followed), centres it, runs it modally, reads its result, deletes it and returns the result.
bool ShowUpdateDialog(HWND parent);
