#include "ui/setting_dlg.h"

#include "core/app_config.h"
#include "platform/files/win_file.h"
#include "platform/registry/registry.h"
#include "platform/shell/special_folders.h"

namespace {

constexpr wchar_t kAutoRunSwitch[] = L" /autorun";
// The Run value is read as into a buffer of 2048 bytes.
constexpr DWORD kAutoRunValueChars = 2048 / sizeof(wchar_t);

// Writes the Run value for the running program; nothing when its path does not fit the
// 260-character buffer (a cut path would start nothing).
void EnableAutoRun() {
  std::wstring program;
  const DWORD length = GetModuleFileNameW(nullptr, &program, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  SHSetValueString(HKEY_CURRENT_USER, kAutoRunKey, kAutoRunValue, AutoRunCommand(program));
}

}  // namespace

std::wstring AutoRunCommand(const std::wstring& program_path) {
  return L"\"" + program_path + L"\"" + kAutoRunSwitch;
}

bool IsAutoRunEnabled() {
  std::wstring command;
  if (SHGetValueString(HKEY_CURRENT_USER, kAutoRunKey, kAutoRunValue, &command,
                       kAutoRunValueChars) != ERROR_SUCCESS) {
    return false;
  }
  const std::size_t at = command.find(kAutoRunSwitch);
  if (at != std::wstring::npos) command.resize(at);
  if (command.size() >= 2 && command.front() == L'"' && command.back() == L'"') {
    command = command.substr(1, command.size() - 2);
  }
  return !command.empty() && PathFileExistsW(command);
}

void CSettingDlg::OnWindowInit(TNotifyUI&) {
  const CAppConfig& config = AppConfig();
  CheckDlgButton(L"optAutoStart", IsAutoRunEnabled(), false);
  CheckDlgButton(L"optAutoUpdate", config.AutoUpdate.load(), false);
  CheckDlgButton(L"optStandbyServer", config.StandbyServer != 0, false);
  CheckDlgButton(L"optAutoScan", config.AutoScan, false);
}

void CSettingDlg::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::wstring& name = msg.pSender->GetName();
  if (name == L"btnClose" || name == L"btnNo") {
    Close(1);
  } else if (name == L"btnDefault") {
    CheckDlgButton(L"optAutoStart", false, false);
    CheckDlgButton(L"optStandbyServer", false, false);
    CheckDlgButton(L"optAutoUpdate", true, false);
    CheckDlgButton(L"optAutoScan", true, false);
  } else if (name == L"btnYes") {
    CAppConfig& config = AppConfig();
    const bool auto_update = IsDlgButtonChecked(L"optAutoUpdate");
    if (auto_update != config.AutoUpdate.load()) {
      config.AutoUpdate = auto_update;
      config.WriteInt(L"General", L"CanUpdate", auto_update ? 1 : 0);
    }
    const bool auto_start = IsDlgButtonChecked(L"optAutoStart");
    if (auto_start != IsAutoRunEnabled()) {
      if (auto_start) {
        EnableAutoRun();
      } else {
        SHDeleteValueW(HKEY_CURRENT_USER, kAutoRunKey, kAutoRunValue);
      }
    }
    const bool auto_scan = IsDlgButtonChecked(L"optAutoScan");
    if (auto_scan != config.AutoScan) {
      config.AutoScan = auto_scan;
      config.WriteInt(L"Setting", L"AutoScan", auto_scan ? 1 : 0);
    }
    config.SetStandbyServer(IsDlgButtonChecked(L"optStandbyServer") ? 1 : 0);
    Close(1);
  }
}

void ShowSettingDialog(HWND parent) { ShowSelfOwnedDialog<CSettingDlg>(parent); }
