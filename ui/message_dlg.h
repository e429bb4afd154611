// The program's message box: caption, text (plain or the library's HTML), one icon chosen from
// message-box type bits, and one or two buttons; answers IDYES (6) or IDNO (7).
#pragma once

#include <string>

#include "ui/my_base_window.h"

class CMessageDlg : public MyBaseWindow {
 public:
  CMessageDlg(const std::wstring& text, const std::wstring& caption, UINT type, bool html);

  // IDYES when "btnYes" or "btnOpenPath" closed the dialog; IDNO otherwise.
  int result = IDNO;

  void OnClick(TNotifyUI& msg) override;
  std::wstring GetSkinXmlName() override { return L"dlg_message.xml"; }
  // The library's own default keys (Escape closes the dialog), not the base window's.
  LRESULT ResponseDefaultKeyEvent(WPARAM key) override;
  void OnWindowInit(TNotifyUI& msg) override;
  void Notify(TNotifyUI& msg) override;

 private:
  std::wstring text_;
  std::wstring caption_;
  UINT type_;
  bool html_;
};

// Makes the message boxes of the core (core/message_box.h) show this dialog. Start-up calls it
// once, before any message box can be asked for.
void InstallMessageDialog();
