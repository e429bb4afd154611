/*
 * Implements the event preview. OnWindowInit fills the total and source labels, copies the group's
 * record times into the shared fill state and starts the filler thread. FillThreadProc posts one
 * WM_PREVIEW_ROW per time, bounded by the in-flight count. HandleCustomMessage lowers that count
 * and builds the row on the UI thread. The destructor sets the cancel flag before waiting for the
 * filler.
 */
#include "ui/prev_evtx_dlg.h"

#include "core/language.h"
#include "core/utils.h"
#include "platform/kernel/clock.h"
#include "platform/text/format.h"
#include "ui/filler_wait.h"
#include "ui/list_row_builder.h"
#include "uilib/controls.h"

CPrevEvtxDlg::CPrevEvtxDlg(EventGroup* group_shown)
    : group(group_shown), fill_(std::make_shared<FillState>()) {}

CPrevEvtxDlg::~CPrevEvtxDlg() {
  // The flag is set first so a filler spinning at the in-flight bound leaves its loop instead of
  // holding the wait.
  fill_->cancelFill = true;
  if (fillerThread.Valid()) {
    CWaitCursor wait;
    WaitForFillerAndClose(fillerThread, 30000);
  }
  if (list) list->RemoveAll();
}

void CPrevEvtxDlg::OnFinalMessage(HWND hwnd) { WindowImplBase::OnFinalMessage(hwnd); }

void CPrevEvtxDlg::Notify(TNotifyUI& msg) {
  MyBaseWindow::Notify(msg);
  if (msg.sType == DUI_MSGTYPE_CLICK) OnClick(msg);
}

void CPrevEvtxDlg::OnWindowInit(TNotifyUI&) {
  // Without a group or a list no filler starts and the times stay empty.
  if (!group) return;
  list = FindListControl(m_pm, L"listFile");
  if (!list) return;
  if (CControlUI* total = m_pm.FindControl(L"txtTotal"))
    total->SetText(FormatW(LoadLanguageString(L"EvtxMsgTotal", L"UI"), group->recordCount));
  if (CControlUI* source = m_pm.FindControl(L"txtSourceName")) source->SetText(group->sourceName);
  itemFormat_ = LoadLanguageString(L"EvtxMsgItem", L"UI");
  // The filler gets a copy of the times: the group belongs to the engine and the filler may
  // still run after the dialog (and the group) are gone.
  fill_->window = GetHWND();
  // A negative record count reserves nothing.
  fill_->times.reserve(static_cast<std::size_t>(group->recordCount > 0 ? group->recordCount : 0));
  for (const EventErrorRecord* r = group->newest; r; r = r->older) fill_->times.push_back(r->timeWritten);
  fillerThread = platform::ThreadHandle([state = fill_] { FillThreadProc(state); });
}

void CPrevEvtxDlg::FillThreadProc(std::shared_ptr<FillState> state) {
  for (std::uint32_t time : state->times) {
    while (state->inFlight >= kMaxTimesInFlight && !state->cancelFill) Sleep(1);
    if (state->cancelFill) return;
    // The count is raised before the post; the UI thread lowers it for each message it takes.
    ++state->inFlight;
    // A window that is gone refuses the post: nothing more to hand over.
    if (!PostMessageW(state->window, WM_PREVIEW_ROW, static_cast<WPARAM>(time), 0)) return;
  }
}

LRESULT CPrevEvtxDlg::HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  if (msg == WM_PREVIEW_ROW) {
    handled = TRUE;
    // The count is lowered even after a cancel, so it keeps matching the messages still queued.
    --fill_->inFlight;
    if (!fill_->cancelFill) AddRow(static_cast<std::uint32_t>(wparam));
    return 0;
  }
  return MyBaseWindow::HandleCustomMessage(msg, wparam, lparam, handled);
}

bool CPrevEvtxDlg::AddRow(std::uint32_t time_written) {
  if (!list) return false;
  CControlUI* row = BuildListRow(rowBuilder, &rowMarkupLoaded_, L"previewlog_filelistitem.xml", this, &m_pm);
  if (!row) return false;
  if (CControlUI* label = m_pm.FindSubControlByName(row, L"labTime_FileItem"))
    label->SetText(FormatW(itemFormat_, FormatTimeText(time_written, L"%Y-%m-%d %H:%M:%S")));
  // A row the list refuses is not owned by it and is deleted here.
  if (!list->Add(row)) {
    delete row;
    return false;
  }
  return true;
}

int CPrevEvtxDlg::RowCount() const { return list ? list->GetCount() : 0; }

void CPrevEvtxDlg::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::wstring& name = msg.pSender->GetName();
  if (name == L"btnClose") {
    Close(1);
  } else if (name == L"btnRepair") {
    repairRequested = true;
    Close(1);
  }
}
