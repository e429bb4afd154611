#include "ui/update_dlg.h"

#include <json/value.h>

#include <new>

#include "core/app_identity.h"
#include "core/endpoint_table.h"
#include "core/http_get.h"
#include "core/json_util.h"
#include "core/language.h"
#include "core/message_box.h"
#include "core/statistics.h"
#include "core/update.h"
#include "core/utils.h"
#include "platform/files/win_file.h"
#include "platform/process/trust.h"
#include "platform/registry/deployment_settings.h"
#include "platform/text/format.h"
#include "platform/text/text.h"
#include "platform/windows/window.h"
#include "uilib/controls.h"

namespace {

// How far the window shrinks when the offer gives way to the download (96-DPI pixels).
constexpr int kDownloadShrink = 200;
// The bounded wait for the download thread when the user stops it.
constexpr DWORD kStopWaitMs = 30000;

std::wstring SetupUrl() {
  return L"http://" + platform::Settings().update_host + L"/ravendel/update/RavendelSetup.exe";
}

}  // namespace

unsigned SetupProgressPercent(std::uint32_t received, std::uint32_t total) {
  if (total == 0) return 0;
  const float percent = static_cast<float>(received) * 100.0f / static_cast<float>(total) + 0.5f;
  return static_cast<unsigned>(percent);
}

// ---- the shared download ----

int CSetupDownload::OnProgress(int, int, std::uint32_t received, std::uint32_t total,
                               std::uint32_t) {
  if (Cancelled()) return 1;
  Post(WM_SETUP_PROGRESS, SetupProgressPercent(received, total));
  return 0;
}

void CSetupDownload::Post(UINT msg, WPARAM wparam) {
  if (HWND hwnd = window()) PostMessageW(hwnd, msg, wparam, 0);
}

void CSetupDownload::Run(const std::wstring& url, const std::wstring& target) {
  DeleteFileW(target);
  // The cancel flag is not cleared here: a stop pressed before the thread got this far counts.
  CUrlDownLoader downloader(0, this);
  bool ok = downloader.DownloadToFile(url, target) == 0;
  // Only a setup signed by a trusted publisher is ever offered to run; one that is not is a
  // failed download, reported like any other.
  if (ok && !Cancelled() && platform::VerifyFileSignature(target) != 0) ok = false;
  if (ok && !Cancelled()) {
    (void)TheStatistics().SendAction(4, false);
    // A stop pressed during the report still wins; one pressed after the check below is seen
    // by the dialog when it takes the news.
    if (!Cancelled()) {
      Post(WM_SETUP_DOWNLOADED, 0);
      return;
    }
  }
  // A stop that came after the last block still leaves nothing behind (the downloader removes
  // its own partial file whenever it fails).
  DeleteFileW(target);
  if (!Cancelled()) Post(WM_SETUP_FAILED, 0);
}

// ---- the dialog ----

CUpdateDlg::CUpdateDlg() = default;

CUpdateDlg::~CUpdateDlg() {
  // A thread still running ends at its next block and posts nowhere; it owns its share of the
  // download object.
  if (download_) {
    download_->Detach();
    download_->Cancel();
  }
  // Cancelled, it ends at its next block: it is waited for within the stop's bound, so that it
  // does not run on into what follows the dialog (the program's end). Past the bound it is let
  // go, holding only its share of the download.
  if (downloadThread_.Valid()) {
    downloadThread_.Wait(kStopWaitMs);
    downloadThread_.Close();
  }
  // Closed another way before the result was decided (its frame): that is a stop too, also when
  // the news of an arrived setup was still queued. After the wait, so that a download that
  // ended meanwhile leaves nothing either.
  if (download_ && !result) DiscardSetup();
}

void CUpdateDlg::Notify(TNotifyUI& msg) {
  MyBaseWindow::Notify(msg);
  if (msg.sType == DUI_MSGTYPE_CLICK) OnClick(msg);
}

void CUpdateDlg::OnWindowInit(TNotifyUI&) {
  LoadChangeLog();
  // The version the update check announced; the dialog does not ask the host a second time.
  newVersion_ = TheUpdate().GetAnnouncedVersion();
  if (CControlUI* title = m_pm.FindControl(L"Title")) {
    title->SetText(LoadLanguageString(L"ProductName", L"UI"));
  }
  // The skin's label texts are formats with one text argument; the checked formatter prints a
  // conversion it cannot fill as it stands.
  if (CControlUI* description = m_pm.FindControl(L"Description")) {
    description->SetText(FormatW(description->GetText(), TheUpdate().GetVersionText(false)));
  }
  if (CControlUI* version = m_pm.FindControl(L"newVersion")) {
    if (newVersion_.empty()) {
      version->SetVisible(false);
    } else {
      version->SetText(FormatW(version->GetText(), newVersion_));
    }
  }
  if (CControlUI* content = m_pm.FindControl(L"Content")) content->SetText(changeLog_);
}

void CUpdateDlg::LoadChangeLog() {
  changeLog_.clear();
  const std::wstring answer = HttpGetString(Endpoints().ChangeLogUrl, true);
  if (answer.empty() || answer[0] != L'[') return;
  Json::Value root;
  if (!ParseJsonText(text::WideToUtf8(answer), &root) || !root.isArray()) return;
  const std::wstring current = TheUpdate().GetVersionText(false);
  for (const Json::Value& element : root) {
    if (!element.isObject()) return;
    const std::wstring version = JsonAsWString(element["version"]);
    const std::wstring date = JsonAsWString(element["date"]);
    if (CompareVersions(version, current) <= 0) continue;
    std::wstring block = FormatW(L"- %s (%s)", version, date) + L"\r\n";
    const Json::Value& content = element["content"];
    if (content.isArray()) {
      bool first = true;
      for (const Json::Value& line : content) {
        if (!first) block += L"\r\n";
        block += JsonAsWString(line);
        first = false;
      }
    }
    if (!changeLog_.empty()) changeLog_ += L"\r\n\r\n";
    changeLog_ += block;
  }
}

void CUpdateDlg::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::wstring& name = msg.pSender->GetName();
  if (name == L"btnClose" || name == L"btnCancle") {
    StopDownloadAndClose();
  } else if (name == L"btnLaterReminder") {
    Close(1);
  } else if (name == L"btnUpdate") {
    if (download_) return;  // one download per dialog
    ShowControl(L"layName", false);
    ShowControl(L"layContent", false);
    ShowControl(L"btnLaterReminder", false);
    ShowControl(L"btnUpdate", false);
    ShowControl(L"btnCancle", true);
    ShowControl(L"layDownload", true);
    RECT rc{};
    if (GetWindowRect(GetHWND(), &rc)) {
      const CDPI* dpi = m_pm.GetDPIObj();
      rc.bottom -= dpi ? dpi->Scale(kDownloadShrink) : kDownloadShrink;
      MoveWindow(GetHWND(), rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, FALSE);
    }
    download_ = std::make_shared<CSetupDownload>(GetHWND());
    const std::wstring url = SetupUrl();
    const std::wstring target = GetAppDataFilePath(kSetupFileName);
    downloadThread_ = platform::ThreadHandle([download = download_, url, target] {
      try {
        download->Run(url, target);
      } catch (...) {
        // A fault inside the download is a failed download, never the program's end.
        download->Post(WM_SETUP_FAILED, 0);
      }
    });
    // No thread could be had: the download failed before it began.
    if (!downloadThread_.Valid()) PostMessageW(GetHWND(), WM_SETUP_FAILED, 0, 0);
  }
}

void CUpdateDlg::StopDownloadAndClose() {
  if (download_ && !result) {
    CWaitCursor wait;
    download_->Cancel();
    if (downloadThread_.Valid()) {
      downloadThread_.Wait(kStopWaitMs);
      downloadThread_.Close();
    }
    // The result is not decided yet, so the stop wins: a setup that arrived meanwhile (its
    // news may be queued) goes, and is never started at exit.
    DiscardSetup();
  }
  Close(1);
}

void CUpdateDlg::DiscardSetup() { DeleteFileW(GetAppDataFilePath(kSetupFileName)); }

int CUpdateDlg::OnProgress(int failed, int reserved, std::uint32_t received, std::uint32_t total,
                           std::uint32_t context) {
  if (!download_) return 1;
  return download_->OnProgress(failed, reserved, received, total, context);
}

LRESULT CUpdateDlg::HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  if (msg == WM_SETUP_PROGRESS) {
    if (auto* progress = dynamic_cast<CProgressUI*>(m_pm.FindControl(L"progress"))) {
      progress->SetValue(static_cast<int>(wparam));
    }
  } else if (msg == WM_SETUP_DOWNLOADED) {
    if (downloadThread_.Valid()) downloadThread_.Close();
    // A stop handled before this news decided the result already.
    if (download_ && !download_->Cancelled()) result = true;
    Close(1);
  } else if (msg == WM_SETUP_FAILED) {
    if (downloadThread_.Valid()) downloadThread_.Close();
    ShowStoredKeyMessageBox(StoredMessageKeys::DownloadErr, GetHWND(), MB_ICONINFORMATION);
    Close(1);
  }
  return MyBaseWindow::HandleCustomMessage(msg, wparam, lparam, handled);
}

void CUpdateDlg::ShowControl(const std::wstring& name, bool show) {
  if (CControlUI* control = m_pm.FindControl(name)) control->SetVisible(show);
}

bool ShowUpdateDialog(HWND parent) {
  auto* dlg = new (std::nothrow) CUpdateDlg;
  if (!dlg) return false;
  bool result = false;
  if (dlg->Create(parent, L"", kDialogStyle, DialogExStyle(true), 0, 0, 0, 0)) {
    dlg->CenterWindow();
    dlg->ShowModal();
    result = dlg->result;
  }
  delete dlg;
  return result;
}
