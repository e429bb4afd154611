/*
 * Fills the about box once its window is up and handles its clicks. The product name and version
 * text are set first. Then each nonempty branding value from oem.ini replaces the skin's image or
 * text. The site button opens whatever text it shows at that moment.
 */
#include "ui/about_dlg.h"

#include "core/app_identity.h"
#include "core/oem_settings.h"
#include "core/shell_helpers.h"
#include "core/update.h"
#include "uilib/controls.h"

void CAboutDlg::OnWindowInit(TNotifyUI&) {
  if (CControlUI* name = m_pm.FindControl(L"ProductName")) name->SetText(AppInfo().ProductName);
  if (CControlUI* version = m_pm.FindControl(L"LabelVersion")) {
    version->SetText(TheUpdate().GetVersionText(false));
  }
  // Branding replaces the skin's own image or text only where the distributor gave a value.
  const COemSettings& oem = OemSettings();
  // Empty values and controls the skin lacks are skipped, so the skin's own image or text stays;
  // for example, an empty AboutLogo leaves the skin's logo in place.
  auto apply = [this](const std::wstring& value, const wchar_t* control, bool image) {
    if (value.empty()) return;
    CControlUI* c = m_pm.FindControl(control);
    if (!c) return;
    if (image) {
      c->SetBkImage(value);
    } else {
      c->SetText(value);
    }
  };
  apply(oem.AboutLogo, L"AboutLogo", true);
  apply(oem.OfficialSite, L"buttonSite", false);
  apply(oem.CompanyName, L"CompanyName", false);
  apply(oem.DlgBgImage, L"DlgFrame", true);
  if (CControlUI* info = m_pm.FindControl(L"LayCompanyInfo")) info->SetVisible(oem.ShowOfficial);
}

void CAboutDlg::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::wstring& name = msg.pSender->GetName();
  if (name == L"btnClose") {
    Close(1);
  } else if (name == L"buttonSite") {
    OpenUrlInBrowser(msg.pSender->GetText(), GetHWND());
  }
}

void ShowAboutDialog(HWND parent) { ShowSelfOwnedDialog<CAboutDlg>(parent); }
