// The settings dialog: start at log-on, automatic update, automatic scan and the standby
// service host.
//
// The dialog keeps no copy of the values: it reads them from the configuration object and the
// registry when it opens and writes the changed ones back when the user presses "btnYes".
// Start at log-on is the value "Ravendel" under HKEY_CURRENT_USER
// "Software\Microsoft\Windows\CurrentVersion\Run": the program's full path in double quotes
// followed by " /autorun" (REG_SZ).
#pragma once

#include <string>

#include "ui/self_owned_dialog.h"

// Where the start at log-on is kept.
inline constexpr wchar_t kAutoRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kAutoRunValue[] = L"Ravendel";

class CSettingDlg : public CSelfOwnedDialog {
 public:
  CSettingDlg() = default;

  // "btnClose"/"btnNo" close without storing; "btnDefault" sets the defaults on screen only;
  // "btnYes" stores what changed (the standby option always) and closes.
  void OnClick(TNotifyUI& msg) override;
  std::wstring GetSkinXmlName() override { return std::wstring(L"dlg_setting") + L".xml"; }
  // Sets the four options from the registry and the configuration object.
  void OnWindowInit(TNotifyUI& msg) override;
};

// Creates the settings dialog over `parent` by the dialog convention (right-to-left rule
// followed), centres it and runs it modally. The dialog deletes itself.
void ShowSettingDialog(HWND parent);

// Whether the Run value exists and names an existing program file: the text before the first
// " /autorun", without a pair of surrounding quotes, tested as a path. False when the value is
// missing or unreadable.
bool IsAutoRunEnabled();

// The Run value's data for a program path: the path in double quotes and " /autorun".
std::wstring AutoRunCommand(const std::wstring& program_path);
