/*
 * Asks for one DLL name and returns it normalised. Accept passes the edit field's text through
 * NormalizeAddedDllName and keeps the result in enteredName, then closes the dialog. When the
 * result is empty it shows the error box and the dialog stays open. ShowAddFileDialog creates the
 * dialog, runs it modally, copies enteredName out and deletes the dialog.
 */
#include "ui/add_file_dlg.h"

#include <new>

#include "core/message_box.h"
#include "engine/bare_name.h"
#include "platform/text/text.h"

namespace {

bool EndsWithDllNoCase(const std::wstring& name) {
  // The name needs at least five characters, so a bare ".dll" counts as lacking the suffix and
  // becomes ".dll.dll"; "a.DLL" is kept as it is.
  return name.size() >= 5 && text::EqualsNoCase(std::wstring_view(name).substr(name.size() - 4), L".dll");
}

}  // namespace

std::wstring NormalizeAddedDllName(const std::wstring& text) {
  if (text.empty()) return L"";
  std::wstring name = EndsWithDllNoCase(text) ? text : text + L".dll";
  return IsBareFileName(name) ? name : L"";
}

CAddFileDlg::CAddFileDlg() = default;

CAddFileDlg::~CAddFileDlg() = default;

void CAddFileDlg::Notify(TNotifyUI& msg) {
  MyBaseWindow::Notify(msg);
  if (msg.sType == DUI_MSGTYPE_CLICK) OnClick(msg);
}

void CAddFileDlg::OnWindowInit(TNotifyUI&) {}

void CAddFileDlg::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::wstring& name = msg.pSender->GetName();
  if (name == L"btnClose") {
    Close(1);
  } else if (name == L"btnYes") {
    Accept();
  }
}

void CAddFileDlg::Accept() {
  std::wstring name = NormalizeAddedDllName(GetDlgItemTextW(L"editFile"));
  if (name.empty()) {
    ShowLanguageErrorBox(L"EmptyRepairDll", GetHWND());
    return;
  }
  enteredName = name;
  Close(1);
}

std::wstring ShowAddFileDialog(HWND parent) {
  auto* dlg = new (std::nothrow) CAddFileDlg();
  if (!dlg) return L"";
  std::wstring name;
  if (dlg->Create(parent, L"", kDialogStyle, DialogExStyle(false), 0, 0, 0, 0)) {
    dlg->CenterWindow();
    dlg->ShowModal();
    // Read before the delete below; when Create fails, the name stays empty.
    name = dlg->enteredName;
  }
  delete dlg;
  return name;
}
