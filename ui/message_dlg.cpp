/*
 * Shows the program's message box as a skinned modal dialog and reports which way it was closed.
 * The constructor only keeps the text, caption, type bits and HTML flag. OnWindowInit runs once
 * the skin is built, copies them into the named controls and picks the logo and the buttons.
 * OnClick is reached through Notify and sets result before closing. RunMessageDialog builds one
 * dialog per request, blocks in ShowModal and returns result; InstallMessageDialog makes it the
 * runner behind the core's message boxes.
 */
#include "ui/message_dlg.h"

#include <new>

#include "core/message_box.h"

CMessageDlg::CMessageDlg(const std::wstring& text, const std::wstring& caption, UINT type,
                         bool html)
    : text_(text), caption_(caption), type_(type), html_(html) {}

LRESULT CMessageDlg::ResponseDefaultKeyEvent(WPARAM key) {
  return WindowImplBase::ResponseDefaultKeyEvent(key);
}

void CMessageDlg::Notify(TNotifyUI& msg) {
  MyBaseWindow::Notify(msg);
  if (msg.sType == DUI_MSGTYPE_CLICK) OnClick(msg);
}

void CMessageDlg::OnWindowInit(TNotifyUI&) {
  if (CControlUI* caption = m_pm.FindControl(L"caption")) caption->SetText(caption_);
  if (auto* context = static_cast<CLabelUI*>(
          m_pm.FindControl(L"context") ? m_pm.FindControl(L"context")->GetInterface(L"Label")
                                       : nullptr)) {
    context->SetShowHtml(html_);
    context->SetText(text_);
  }
  // The first matching bit wins, so a type with both 0x40 and 0x10 set shows the information logo,
  // and a type with none of the three bits shows it too.
  const wchar_t* icon = L"infoLogo";
  if (type_ & MB_ICONINFORMATION) icon = L"infoLogo";
  else if (type_ & MB_ICONERROR) icon = L"errorLogo";
  else if (type_ & MB_ICONQUESTION) icon = L"warnLogo";
  if (CControlUI* logo = m_pm.FindControl(icon)) logo->SetVisible(true);
  // This runs only when the skin has both buttons. A type with neither the 1 nor the 4 bit set
  // hides the "no" layout and leaves one button: MB_OK (0) hides it, MB_YESNO (4) keeps it.
  if (m_pm.FindControl(L"btnYes") && m_pm.FindControl(L"btnClose") && (type_ & 5) == 0) {
    if (CControlUI* lay_no = m_pm.FindControl(L"layNo")) lay_no->SetVisible(false);
  }
  if (CControlUI* again = m_pm.FindControl(L"optNoShowAgain")) again->SetVisible(false);
}

void CMessageDlg::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::wstring& name = msg.pSender->GetName();
  if (name == L"btnClose") {
    // The "no" answer is set explicitly here. Any other way of closing (Escape, the frame) keeps
    // the default IDNO.
    result = IDNO;
    Close(IDOK);
  } else if (name == L"btnYes" || name == L"btnOpenPath") {
    result = IDYES;
    Close(IDOK);
  }
}

namespace {

int RunMessageDialog(const MessageDialogRequest& request) {
  auto* dlg = new (std::nothrow) CMessageDlg(request.text, request.caption, request.type,
                                             request.html);
  // A failed allocation answers 0, the same answer given when no runner is installed.
  if (!dlg) return 0;
  dlg->Create(request.owner, L"", kDialogStyle, request.ex_style, 0, 0, 0, 0);
  dlg->CenterWindow();
  dlg->ShowModal();
  int result = dlg->result;
  delete dlg;
  return result;
}

}  // namespace

void InstallMessageDialog() { SetMessageDialogRunner(&RunMessageDialog); }
