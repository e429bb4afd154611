#include "ui/repair_tip_dlg.h"

#include <new>

#include "core/language.h"
#include "platform/text/format.h"

CRepairTipDlg::CRepairTipDlg(std::int32_t problem_count) : problemCount(problem_count) {}

CRepairTipDlg::~CRepairTipDlg() = default;

void CRepairTipDlg::Notify(TNotifyUI& msg) {
  MyBaseWindow::Notify(msg);
  if (msg.sType == DUI_MSGTYPE_CLICK) OnClick(msg);
}

void CRepairTipDlg::OnWindowInit(TNotifyUI&) {
  // The text comes from the language file: the checked formatter prints a conversion that has
  // no matching argument literally instead of reading a wrong one.
  if (CControlUI* context = m_pm.FindControl(L"txtContext"))
    context->SetText(FormatW(LoadLanguageString(L"RepairTip", L"UI"), problemCount));
}

void CRepairTipDlg::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::wstring& name = msg.pSender->GetName();
  if (name == L"btnClose") {
    result = IDNO;
    Close(1);
  } else if (name == L"btnYes") {
    result = IDYES;
    Close(1);
  }
}

bool ShowRepairTip(std::int32_t problem_count, HWND parent) {
  auto* dlg = new (std::nothrow) CRepairTipDlg(problem_count);
  if (!dlg) return false;
  dlg->Create(parent, L"", kDialogStyle, DialogExStyle(false), 0, 0, 0, 0);
  dlg->CenterWindow();
  dlg->ShowModal();
  const bool yes = dlg->result == IDYES;
  delete dlg;
  return yes;
}
