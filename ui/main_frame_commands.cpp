// The commands of the main window that are not part of a scan, a repair or the manual mode:
// the main menu, the update flow, the support and feedback pages, the toolbox and the export of
// the run log; and the network-lost notice of the configuration fetch.
#include "core/app_identity.h"
#include "core/endpoint_table.h"
#include "core/language.h"
#include "core/message_box.h"
#include "core/run_log.h"
#include "core/shell_helpers.h"
#include "core/update.h"
#include "engine/bare_name.h"
#include "platform/files/win_file.h"
#include "platform/kernel/clock.h"
#include "platform/shell/shell.h"
#include "platform/text/format.h"
#include "ui/about_dlg.h"
#include "ui/main_frame.h"
#include "ui/setting_dlg.h"
#include "ui/update_dlg.h"
#include "uilib/controls.h"

#include "ui/web_browser_dlg.h"

void CMainFrame::OpenMainMenu() {
  RECT rc;
  if (!GetControlRect(L"btnMenu", &rc)) return;
  POINT point;
  point.x = rc.left;
  point.y = rc.bottom;
  ClientToScreen(GetHWND(), &point);
  delete menuWnd;
  menuWnd = new CMenuWnd();
  CMenuWnd::GetGlobalContextMenuObserver().SetMenuCheckInfo(&menuCheckMap);
  menuWnd->Init(nullptr, L"main_menu.xml", point, &m_pm, nullptr, eMenuAlignment_Left | eMenuAlignment_Top);
  languageSwitcher.UpdateMenuChecks();
}

void CMainFrame::OnMenuCommand(MenuCmd* record) {
  if (!record) return;
  const std::wstring name = record->szName;
  const std::wstring user_data = record->szUserData;
  CPaintManagerUI::DeletePtr(record);
  if (uilib::EqualsNoCase(user_data, L"menuLang")) {
    languageSwitcher.OnLanguageCommand(name);
  } else if (name == L"menuAbout") {
    ShowAboutDialog(GetHWND());
  } else if (name == L"menuUpdate") {
    CheckForUpdate();
  } else if (name == L"menuSetting") {
    ShowSettingDialog(GetHWND());
  } else if (name == L"menuOpenDX") {
    ShellExecuteW(nullptr, L"open", L"dxdiag.exe", L"", L"", SW_SHOWNORMAL);
  } else if (name == L"menuKefu") {
    OpenSupportPage();
  } else if (name == L"menuFeedback") {
    OpenFeedbackPage();
  } else if (name == L"menuExportLog") {
    ExportLog();
  }
}

void CMainFrame::InstallUpdate(bool announced) {
  if (announced && FindWindowW(L"QuenlixDlg", nullptr)) {
    updatePending = true;
    return;
  }
  if (ShowUpdateDialog(GetHWND()) &&
      GetFileAttributesW(AppInfo().AppDataFolder + L"\\" + kSetupFileName) != INVALID_FILE_ATTRIBUTES) {
    TheUpdate().RequestSetupAtExit();
    Close(1);
  }
}

void CMainFrame::CheckForUpdate() {
  if (TheUpdate().IsCheckRunning() || updateCheckAsked_) {
    ShowLanguageMessageBox(L"Updating", GetHWND(), MB_ICONINFORMATION);
    return;
  }
  // The question runs on the update checker's worker and answers by a post, so the window keeps
  // painting meanwhile; the transports' own time limits bound it, and a late answer is still
  // the answer.
  if (!TheUpdate().StartVersionQuery(GetHWND(), WM_UPDATE_CHECKED)) {
    ShowLanguageMessageBox(L"NotUpdate", GetHWND(), MB_ICONINFORMATION);
    return;
  }
  updateCheckAsked_ = true;
}

void CMainFrame::OnUpdateChecked(bool has_new_version) {
  updateCheckAsked_ = false;
  if (has_new_version) {
    InstallUpdate(false);
  } else {
    ShowLanguageMessageBox(L"NotUpdate", GetHWND(), MB_ICONINFORMATION);
  }
}

void CMainFrame::OpenSupportPage() { OpenUrlInBrowser(Endpoints().SupportChatUrl, GetHWND()); }

void CMainFrame::ShowToolbox(CControlUI* sender) {
  if (!IsToolboxAvailable() || !toolbox) return;
  RECT rc;
  if (!GetControlRect(L"btnToolbox", &rc)) return;
  POINT point;
  point.x = rc.left;
  point.y = rc.bottom;
  ClientToScreen(GetHWND(), &point);
  toolbox->ShowAt(sender, point.x, point.y);
}

void CMainFrame::OpenFeedbackPage() {
  const std::wstring url = FormatW(Endpoints().FeedbackUrl, AppInfo().ProductId);
  const std::wstring caption = LoadLanguageString(L"Feedback", L"UI");
  auto* dlg = new CWebBrowserDlg(url, false);
  if (dlg->Create(GetHWND(), caption.c_str(), 0x10CF0000, 0x100, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                  CW_USEDEFAULT)) {
    dlg->SetCaption(caption.c_str());
    dlg->ShowModal();
  }
  delete dlg;
}

bool CMainFrame::ExportLog() {
  std::wstring folder = BrowseForFolder(GetHWND());
  if (folder.empty()) return false;
  // The folder name comes from a language file: it must not climb out of the chosen folder.
  std::wstring name = LoadLanguageString(L"LogFile", L"UI");
  if (!IsBareFileName(name) || name.find(L'.') == 0) name = L"Logs";
  folder += name;
  SHCreateDirectoryExW(folder);
  const std::wstring file = FormatW(L"%s//LOG_%d.dat", folder, GetTickCount());
  if (!CopyFileW(GetLogFilePath(), file, FALSE)) {
    ShowLanguageErrorBox(L"ExportLogFailed", GetHWND());
    return false;
  }
  ShellExecuteW(GetHWND(), L"open", L"Explorer.exe", folder, L"", SW_SHOWDEFAULT);
  return true;
}

void CMainFrame::OnNetworkLost() {
  ShowStoredKeyMessageBox(StoredMessageKeys::ErrNetworkLost, GetHWND(), MB_ICONINFORMATION);
}
