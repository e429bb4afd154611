/*
 * Implements the repair dialog for the DLL named by the item. OnWindowInit sets the title, shows
 * the first page and starts a filler. Only when the item has no candidates found yet, the filler
 * queries the web source into the shared fill state, and it then posts WM_VERSIONS_READY. On that
 * message the UI thread moves the queried candidates into the item, switches to the second page
 * and lists one row per candidate, each tagged with its candidate pointer. The row options act as
 * a single choice, and "btnYes" marks the chosen candidate as the only selected one.
 */
#include "ui/repair_dlg.h"

#include "core/endpoint_table.h"
#include "core/language.h"
#include "core/shell_helpers.h"
#include "platform/text/format.h"
#include "ui/filler_wait.h"
#include "ui/list_row_builder.h"
#include "uilib/controls.h"

namespace {

// Moves every candidate of `from` to the end of `to`, keeping their order.
void MoveCandidates(DllCandidateList* from, DllCandidateList* to) {
  // Each pass unlinks the head and appends it to the tail, so A, B, C end up in the same order.
  while (DllDownloadCandidate* c = from->first) {
    from->first = c->next;
    if (from->first) from->first->prev = nullptr;
    else from->last = nullptr;
    --from->count;
    to->Append(c);
  }
}

COptionUI* RowOption(CPaintManagerUI& pm, CControlUI* row) {
  CControlUI* control = pm.FindSubControlByName(row, L"optCheck_FileItem");
  // GetInterface gives null when the control is not an option.
  return control ? static_cast<COptionUI*>(control->GetInterface(L"Option")) : nullptr;
}

}  // namespace

CRepairDlg::CRepairDlg(ManualItem* manual_item, bool is_64bit_program)
    : item(manual_item), bitnessFilter_(is_64bit_program ? 1 : 0), fill_(std::make_shared<FillState>()) {}

CRepairDlg::~CRepairDlg() {
  // The cancel is set first so the filler skips the query or the post if it has not reached them
  // yet.
  fill_->cancelFill = true;
  if (fillerThread.Valid()) {
    CWaitCursor wait;
    WaitForFillerAndClose(fillerThread, 30000);
  }
  if (list) list->RemoveAll();
}

void CRepairDlg::OnFinalMessage(HWND hwnd) { WindowImplBase::OnFinalMessage(hwnd); }

void CRepairDlg::Notify(TNotifyUI& msg) {
  MyBaseWindow::Notify(msg);
  if (msg.sType == DUI_MSGTYPE_CLICK) OnClick(msg);
}

void CRepairDlg::OnWindowInit(TNotifyUI&) {
  if (!item) return;
  list = FindListControl(m_pm, L"listFile");
  if (!list) return;
  if (CControlUI* title = m_pm.FindControl(L"layTitle"))
    title->SetText(FormatW(LoadLanguageString(L"RepairDlgTitle", L"UI"), item->dllName));
  ShowPage(0);
  fill_->window = GetHWND();
  // The web query runs only when the item has no candidates found yet; otherwise the filler just
  // posts and the item's own candidates are listed.
  fill_->query = !item->candidatesFound;
  fill_->dllName = item->dllName;
  fill_->bitnessFilter = bitnessFilter_;
  fillerThread = platform::ThreadHandle([state = fill_] { FillThreadProc(state); });
}

void CRepairDlg::FillThreadProc(std::shared_ptr<FillState> state) {
  if (state->query && !state->cancelFill)
    state->found = state->queryInfo.QueryWebSource(state->dllName, state->bitnessFilter, &state->candidates);
  // The post is the hand-over: the UI thread reads the answer only after taking the message.
  if (!state->cancelFill) PostMessageW(state->window, WM_VERSIONS_READY, 0, 0);
}

LRESULT CRepairDlg::HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  if (msg == WM_VERSIONS_READY) {
    handled = TRUE;
    // After a cancel the message is ignored.
    if (!fill_->cancelFill) ShowCandidates();
    return 0;
  }
  return MyBaseWindow::HandleCustomMessage(msg, wparam, lparam, handled);
}

void CRepairDlg::ShowPage(int page) {
  CControlUI* tab = m_pm.FindControl(L"tabMain");
  if (auto* pages = tab ? static_cast<CTabLayoutUI*>(tab->GetInterface(L"TabLayout")) : nullptr) pages->SelectItem(page);
}

void CRepairDlg::ShowCandidates() {
  if (!list || !item) return;
  if (fill_->query) {
    // Clearing query means the item's list is replaced only once, even if the message is handled
    // again.
    fill_->query = false;
    item->candidates.Clear();
    MoveCandidates(&fill_->candidates, &item->candidates);
    // Candidates count as found only if the query succeeded and at least one was moved.
    item->candidatesFound = fill_->found && item->candidates.count > 0;
  }
  ShowPage(1);
  // The loop also stops when a cancel is set while rows are being built.
  for (DllDownloadCandidate* c = item->candidates.first; c && !fill_->cancelFill; c = c->next) {
    CControlUI* row = BuildListRow(rowBuilder, &rowMarkupLoaded_, L"repair_listitem.xml", this, &m_pm);
    if (!row) continue;
    if (CControlUI* l = m_pm.FindSubControlByName(row, L"labVersion_FileItem")) l->SetText(c->version);
    if (CControlUI* l = m_pm.FindSubControlByName(row, L"labOS_FileItem")) l->SetText(c->bitness);
    if (CControlUI* l = m_pm.FindSubControlByName(row, L"labSize_FileItem")) l->SetText(c->size);
    if (c->selected) {
      if (COptionUI* option = RowOption(m_pm, row)) option->Selected(true, false);
    }
    // The tag points into the item's candidate list, which must outlive the rows.
    row->SetTag(reinterpret_cast<UINT_PTR>(c));
    // A row the list refuses is deleted here.
    if (!list->Add(row)) delete row;
  }
}

void CRepairDlg::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::wstring& name = msg.pSender->GetName();
  if (name == L"btnClose") {
    Close(1);
  } else if (name == L"btnYes") {
    if (!list) return;
    for (int i = 0; i < list->GetCount(); ++i) {
      CControlUI* row = list->GetItemAt(i);
      COptionUI* option = RowOption(m_pm, row);
      // Rows without a tag or an option, or whose option is not checked, are skipped; the first
      // checked row decides.
      if (!row->GetTag() || !option || !option->IsSelected()) continue;
      auto* chosen = reinterpret_cast<DllDownloadCandidate*>(row->GetTag());
      // Every candidate of the item is set to not selected except the chosen one.
      for (DllDownloadCandidate* c = item->candidates.first; c; c = c->next) c->selected = c == chosen;
      versionChosen = true;
      Close(1);
      return;
    }
    // With no row checked the dialog closes and versionChosen stays false.
    Close(1);
  } else if (name == L"optCheck_FileItem") {
    if (!list) return;
    // The row is the list's child that holds the option.
    CControlUI* row = msg.pSender;
    while (row && row->GetParent() != list) row = row->GetParent();
    // Unchecking every other row leaves at most the clicked row's option checked.
    for (int i = 0; i < list->GetCount(); ++i) {
      CControlUI* other = list->GetItemAt(i);
      if (other == row) continue;
      if (COptionUI* option = RowOption(m_pm, other)) option->Selected(false, false);
    }
  } else if (name == L"btnOnlineKF") {
    // Opens the support chat address with the dialog as the owner window.
    OpenUrlInBrowser(Endpoints().SupportChatUrl, GetHWND());
  }
}
