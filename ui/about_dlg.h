// The about box: product name, the program's four-part version, the distributor's branding of
// oem.ini, and a button that opens the official web site.
//
// Created with `new` over the main window (ShowAboutDialog does it), shown modally and left to
// itself: OnFinalMessage deletes the object, so the creator never touches it after the modal
// loop.
#pragma once

#include <string>

#include "ui/self_owned_dialog.h"

class CAboutDlg : public CSelfOwnedDialog {
 public:
  CAboutDlg() = default;

  // "btnClose" closes the dialog (code 1); "buttonSite" opens its own text in the browser and
  // the dialog stays; any other control does nothing.
  void OnClick(TNotifyUI& msg) override;
  std::wstring GetSkinXmlName() override { return L"dlg_about.xml"; }
  // Product name, version and the nonempty branding values; "LayCompanyInfo" follows
  // ShowOfficial.
  void OnWindowInit(TNotifyUI& msg) override;
};

// Creates the about box over `parent` by the dialog convention (right-to-left rule followed),
// centres it and runs it modally. The dialog deletes itself.
void ShowAboutDialog(HWND parent);
