// The main window's life and its dispatch of messages and notifications.
#include "ui/main_frame.h"

#include <vector>

#include "core/app_config.h"
#include "core/endpoint_table.h"
#include "core/language.h"
#include "core/message_box.h"
#include "core/oem_settings.h"
#include "core/server_config.h"
#include "core/shell_helpers.h"
#include "core/update.h"
#include "platform/shell/shell.h"
#include "platform/text/format.h"
#include "platform/text/text.h"
#include "uilib/controls.h"


// The single main window, set by the constructor and cleared by the destructor; other code reaches
// the window only through this pointer and must check it for null.
CMainFrame* MainFramePtr = nullptr;

namespace {

// The caption double-click maximise command that OnSysCommand swallows, so the window grows only
// through its own buttons.
constexpr WPARAM kCaptionDoubleClickMaximize = 0xF032;
// The messages let through the window-message filter, so that a drop or copy sent from a process
// at a lower integrity level still reaches this window when it runs elevated.
constexpr DWORD MSGFLT_ADD = 1;
constexpr UINT WM_COPYDATA = 74;
constexpr UINT WM_COPYGLOBALDATA = 73;

// Takes the window's queued messages of one kind and frees what each carries. Peeks first: a
// filtered take may also hand out the thread's quit message, which must stay for its loop.
template <typename Free>
void DrainQueued(HWND hwnd, UINT message, Free free) {
  // The peek and the take both use the one message as the lower and upper filter bound, so only
  // that kind is removed; the loop ends once none of that kind remains, and other kinds stay
  // queued.
  MSG m;
  while (PeekMessageW(&m, hwnd, message, message, PM_NOREMOVE) && m.message == message &&
         PeekMessageW(&m, hwnd, message, message, PM_REMOVE) && m.message == message) {
    // The callback receives each taken message's wParam, which is where the poster put the
    // resource to free.
    free(m.wParam);
  }
}

}  // namespace

// The global pointer is set first, so any code reached during construction already finds the
// window.
CMainFrame::CMainFrame() {
  MainFramePtr = this;
  // The engine opens its repair dialogs through this factory, and the window clears it again in
  // the destructor if the engine outlives the window.
  scanner.SetRepairDialogFactory(&repairDialogs_);
}

// The global pointer is cleared first, so nothing reached during teardown treats the
// half-destroyed window as live.
CMainFrame::~CMainFrame() {
  MainFramePtr = nullptr;
  CMenuWnd::DestroyMenu();
  delete menuWnd;
  menuWnd = nullptr;
  delete toolbox;
  toolbox = nullptr;
  // A repair worker that outlived its dialog still walks the engine's lists, and the scan thread
  // may be held where no stop reaches it. Each gets its bound; one that runs on keeps the
  // engine, left to the process end (which follows the main window's end at once) and cut off
  // from this window.
  const bool repairs_ended = scanner.StopRepairWorkers(CDllScanner::kStopRepairWaitMs);
  // Stops the scan after the repair workers have had their bounded wait.
  scanner.StopScan();  // keeps the thread's handle when the thread outlives its bound
  // If either worker is still running, the engine is cut off from this window (its owner and
  // factory are cleared) and moved out of scannerStore_, so the window's destruction does not free
  // the engine the thread still uses.
  if (!repairs_ended || scanner.scanThread.Valid()) {
    scanner.owner = nullptr;
    scanner.SetRepairDialogFactory(nullptr);
    // The holder is allocated and never freed, so not even static destruction at exit tears down
    // an engine that a thread may still hold.
    static auto* left_to_process_end = new std::vector<std::unique_ptr<CDllScanner>>;
    left_to_process_end->push_back(std::move(scannerStore_));
  }
  // Ends the thread's message loop; OnDestroy left any queued quit message in place, so this post
  // still reaches the loop.
  PostQuitMessage(0);
}

// ---- life ------------------------------------------------------------------------------------

void CMainFrame::OnFinalMessage(HWND hwnd) {
  // The base handling runs while the object is still whole; the frame owns itself and is deleted
  // last, so it must be heap-allocated and nothing may touch it afterwards.
  MyBaseWindow::OnFinalMessage(hwnd);
  delete this;
}

void CMainFrame::Init() {
  // Skipped when a check is already running, so a second Init does not start a second check; the
  // check reports to this window.
  if (!TheUpdate().IsCheckRunning()) TheUpdate().StartCheck(GetHWND());
}

LRESULT CMainFrame::OnCreate(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  // The base runs first and builds the skin, so the controls exist before anything below attaches
  // to them.
  WindowImplBase::OnCreate(msg, wparam, lparam, handled);
  HWND hwnd = GetHWND();
  languageSwitcher.Attach(hwnd);
  // Makes the system deliver WM_DROPFILES, which HandleCustomMessage routes to OnDropFiles.
  DragAcceptFiles(hwnd, TRUE);
  for (UINT message : {WM_DROPFILES, WM_COPYDATA, WM_COPYGLOBALDATA}) {
    // Looked up at each call: older systems lack it, and then an unelevated drop still works.
    auto filter = reinterpret_cast<ChangeWindowMessageFilterFn>(
        platform::User32ProcAddress("ChangeWindowMessageFilter"));
    if (filter) filter(message, MSGFLT_ADD);
  }
  // The configuration fetch runs on its own thread: it only posts the news here, and the box
  // is shown on this window's thread (a dead window simply refuses the post).
  SetServerConfigFailureNotifier([hwnd] { PostMessageW(hwnd, WM_NETWORK_LOST, 0, 0); });
  // Marked handled, so nothing else processes the create message after the base call above.
  handled = TRUE;
  return 0;
}

LRESULT CMainFrame::OnClose(UINT, WPARAM, LPARAM, BOOL& handled) {
  FadeInOut(100, AW_HIDE | AW_BLEND);
  handled = FALSE;  // the default close destroys the window
  return 0;
}

LRESULT CMainFrame::OnDestroy(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  // Removed first, so a fetch that fails from now on posts nothing to this window.
  SetServerConfigFailureNotifier(nullptr);
  // The skin manager outlives the window: it must not keep reloading texts into it.
  CSkinManager* skins = CSkinManager::GetSkinManager();
  // Cleared only when the registered target is still this window, so a target set by other code is
  // left alone.
  if (skins->GetTextReloadInterface() == static_cast<IReloadControlText*>(this)) skins->SetTextReloadInterface(nullptr);
  // Posts to a window being destroyed fail from here on, so what is queued now is all there is:
  // the records the scan thread handed over are freed instead of dropped with the queue.
  HWND hwnd = GetHWND();
  // Progress records go back with delete, menu records with the paint manager's DeletePtr (as
  // OnMenuCommand does), and drop handles with DragFinish.
  DrainQueued(hwnd, WM_SCAN_PROGRESS, [](WPARAM w) { delete reinterpret_cast<ScanProgressMsg*>(w); });
  DrainQueued(hwnd, WM_MENUCLICK, [](WPARAM w) { CPaintManagerUI::DeletePtr(reinterpret_cast<void*>(w)); });
  DrainQueued(hwnd, WM_DROPFILES, [](WPARAM w) { DragFinish(reinterpret_cast<HDROP>(w)); });
  // The base's destroy handling runs only after the drain, once nothing more can be queued.
  return MyBaseWindow::OnDestroy(msg, wparam, lparam, handled);
}

LRESULT CMainFrame::OnSize(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  return MyBaseWindow::OnSize(msg, wparam, lparam, handled);
}

LRESULT CMainFrame::OnSysCommand(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  // Returns 0 as handled, so neither the base nor the default procedure maximises; every other
  // system command goes on to the base.
  if (wparam == kCaptionDoubleClickMaximize) {
    handled = TRUE;
    return 0;
  }
  return MyBaseWindow::OnSysCommand(msg, wparam, lparam, handled);
}

void CMainFrame::OnWindowInit(TNotifyUI&) {
  CSkinManager::GetSkinManager()->SetTextReloadInterface(this);
  // Entry n-1 holds list "listFile<n>"; a control that is missing or is not a list leaves a null
  // entry, which the helpers tolerate.
  for (int n = 1; n <= 5; ++n)
    resultLists[n - 1] = dynamic_cast<CListUI*>(Control(L"listFile" + std::to_wstring(n)));
  manualExeList = dynamic_cast<CListUI*>(Control(L"listFile_ManualExe"));
  manualDllList = dynamic_cast<CListUI*>(Control(L"listFile_ManualDll"));
  // The first three lists fit their path column to the folder header; the last two fit their time
  // and count columns instead.
  for (int n = 1; n <= 3; ++n)
    FitColumn(resultLists[n - 1], L"labFilePath_FileItem", L"labColFolder_list" + std::to_wstring(n));
  for (int n = 4; n <= 5; ++n) {
    FitColumn(resultLists[n - 1], L"labTime_FileItem", L"labColLastError_list" + std::to_wstring(n));
    FitColumn(resultLists[n - 1], L"labTotal_FileItem", L"labColErrors_list" + std::to_wstring(n));
  }
  FitColumn(manualExeList, L"labVersion_FileItem", L"labColVersion_ManualExe");
  FitColumn(manualExeList, L"labStatus_FileItem", L"labColStatus_ManualExe");

  const COemSettings& oem = OemSettings();
  // A non-empty OEM title wins over the language string.
  std::wstring title = !oem.TitleText.empty() ? oem.TitleText : LoadLanguageString(L"ProductName", L"UI");
  // With the version hidden, the text becomes the title plus two spaces, for example "X" gives "X
  // ".
  std::wstring version = oem.ShowVersion ? TheUpdate().GetVersionText(true) : L"";
  SetText(L"txtProduct", FormatW(L"%s  %s", title, version));

  // The toolbox exists only when the OEM settings enable it; ShowToolbox checks for null. The
  // layout is shown according to the current availability and shown again on WM_TOOLBOX_READY.
  if (oem.Toolbox) {
    Show(L"LayoutToolBox", IsToolboxAvailable());
    toolbox = new CToolbox();
    toolbox->StartUpdate(L"ravendel", GetHWND(), WM_TOOLBOX_READY);
  }

  // The tutorial opens only when the update switch is exactly 1 and the OEM allows it; it is then
  // disabled, so it does not open again on the next start.
  if (TheUpdate().GetOpenTutorialSwitch() == 1 && oem.OpenTutorial) {
    OpenUrlInBrowser(Endpoints().TutorialUrl, GetHWND());
    OemSettings().DisableTutorial();
  }

  // An automatic scan switches pages, the same as clicking a home repair button.
  if (AppConfig().AutoScan) StartScan(true);
}

void CMainFrame::ReloadControlText(const std::wstring& control_name, const std::wstring& text, int kind) {
  // Called by the skin manager while the texts are reloaded; a name with no matching control is
  // skipped.
  if (CControlUI* control = Control(control_name)) languageSwitcher.ApplyControlText(control, text, kind);
}

LRESULT CMainFrame::MessageHandler(UINT, WPARAM, LPARAM, bool&) { return 0; }

// ---- dispatch ----------------------------------------------------------------------------

LRESULT CMainFrame::HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  // Every case breaks to the base call below, so the base also sees each of these messages after
  // the window has acted on it.
  switch (msg) {
    case WM_DROPFILES:
      OnDropFiles(wparam);
      break;
    case WM_TOOLBOX_READY:
      Show(L"LayoutToolBox", IsToolboxAvailable());
      break;
    case WM_UPDATE_READY:
      InstallUpdate(true);
      break;
    case WM_SCAN_PROGRESS:
      // The wParam of each of the two pointer messages carries a record allocated by its poster;
      // records still queued at destruction are freed by OnDestroy instead.
      OnScanProgress(reinterpret_cast<ScanProgressMsg*>(wparam));
      break;
    case WM_REPAIR_FINISHED:
      OnRepairFinished(static_cast<ScanCategory>(wparam));
      break;
    case WM_START_REPAIR:
      StartRepair(false);
      break;
    case WM_MANUAL_SCAN_FINISHED:
      OnManualScanFinished(static_cast<int>(wparam));
      break;
    case WM_SCAN_FINISHED:
      OnScanFinished(static_cast<ScanCategory>(wparam));
      break;
    case WM_MENUCLICK:
      OnMenuCommand(reinterpret_cast<MenuCmd*>(wparam));
      break;
    case WM_NETWORK_LOST:
      OnNetworkLost();
      break;
    case WM_UPDATE_CHECKED:
      // Any non-zero wParam counts as a newer version.
      OnUpdateChecked(wparam != 0);
      break;
    default:
      break;
  }
  return MyBaseWindow::HandleCustomMessage(msg, wparam, lparam, handled);
}

void CMainFrame::Notify(TNotifyUI& msg) {
  // The base sees each notification first.
  MyBaseWindow::Notify(msg);
  if (msg.sType == DUI_MSGTYPE_CLICK) {
    OnClick(msg);
  } else if (msg.sType == DUI_MSGTYPE_KILLFOCUS || msg.sType == DUI_MSGTYPE_TEXTCHANGED) {
    // Both notifications go to the manual DLL handler whatever their sender.
    OnManualDllEdit(msg);
  } else if (msg.sType == DUI_MSGTYPE_SELECTCHANGED) {
    OnSelectChanged(msg);
  } else if (msg.sType == DUI_MSGTYPE_RETURN && msg.pSender &&
             msg.pSender->GetName() == L"editRepairPath_ManualDll") {
    // A user who typed a name expects Return to search, as the button beside the field does.
    StartManualScan();
  }
}

void CMainFrame::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::wstring name = msg.pSender->GetName();
  if (name == L"btnClose") {
    // A close that comes while an announced update is waiting (InstallUpdate set the flag because
    // a dialog was open) offers the update instead; the flag is cleared first, so the next click
    // closes the window.
    if (updatePending) {
      updatePending = false;
      InstallUpdate(false);
    } else {
      Close(1);
    }
  } else if (name == L"btnMax") {
    // The two buttons swap visibility so that only the one for the next state shows; maximise and
    // restore are sent synchronously.
    Show(L"btnMax", false);
    Show(L"btnRestore", true);
    SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  } else if (name == L"btnMin") {
    PostMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  } else if (name == L"btnRestore") {
    Show(L"btnMax", true);
    Show(L"btnRestore", false);
    SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
  } else if (name == L"btnMenu") {
    OpenMainMenu();
  } else if (name == L"btnKefu" || name == L"btnOnlineKF2") {
    OpenSupportPage();
  } else if (name == L"btnToolbox") {
    ShowToolbox(msg.pSender);
  } else if (name.size() == 14 && name.starts_with(L"btnHomeRepair") && name[13] >= L'1' &&
             name[13] <= L'6') {
    StartScan(true);
  } else if (name == L"btnRepair") {
    StartRepair(true);
  } else if (name == L"btnPause") {
    PauseScan();
  } else if (name == L"btnResume") {
    ResumeScan();
  } else if (name == L"btnRescan") {
    Rescan();
  } else if (name == L"btnPreview_FileItem") {
    PreviewEventGroup(msg);
  } else if (name == L"btnHomeScan_ManualExe" || name == L"btnHomeScan_ManualDll") {
    StartManualScan();
  } else if (name == L"btnChangeDir_ManualExe") {
    ChooseManualExe();
  } else if (name == L"btnAddDllFile_ManualExe") {
    AddDllByName();
  } else if (name == L"btnHomeRepair_Manual") {
    RepairManualItems();
  } else if (name == L"btnView_FileItem") {
    ChooseDllVersion(msg);
  } else if (name == L"btnRepair_FileItem") {
    RepairSingleItem(msg);
  } else {
    static const wchar_t* const kPreviewButtons[][2] = {{L"btnPreviewRun", L"optRun"},
                                                        {L"btnPreviewDirectX", L"optDirectX"},
                                                        {L"btnPreviewSys", L"optSys"},
                                                        {L"btnPreviewCrash", L"optCrash"},
                                                        {L"btnPreviewSysErr", L"optSysErr"}};
    // A preview button checks the category option that has the same suffix.
    for (const auto& pair : kPreviewButtons)
      if (name == pair[0]) CheckDlgButton(pair[1], true, true);
  }
}

void CMainFrame::OnSelectChanged(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::wstring name = msg.pSender->GetName();
  static const wchar_t* const kCategoryOptions[] = {L"optAll", L"optRun", L"optDirectX", L"optSys",
                                                    L"optCrash", L"optSysErr", L"optManual"};
  // The table is indexed by category value, so its order must follow the category numbering from 0
  // through kScanManual.
  for (ScanCategory c = 0; c <= kScanManual; ++c) {
    if (name == kCategoryOptions[c]) {
      // Both the option that was left and the one chosen report a change; only the choice counts.
      if (auto* option = dynamic_cast<COptionUI*>(msg.pSender); option && option->IsSelected())
        SelectCategory(c);
      // Returns even for the option that was left, so a category option never reaches the list
      // handlers below.
      return;
    }
  }
  if (name == L"optCheckAll_list1" || name == L"optCheckAll_list2" || name == L"optCheckAll_list3") {
    CheckAllListItems(msg);
  } else if (name == L"optCheck_FileItem" || name == L"optCheckManual_FileItem") {
    auto* option = dynamic_cast<COptionUI*>(msg.pSender);
    CControlUI* row = RowOf(msg.pSender);
    // A row's tag is the item pointer that SetRowTag stored; a row without a tag is ignored.
    if (!option || !row || !row->GetTag()) return;
    // Scan result rows carry a ScanResultItem, and manual rows carry a ManualItem.
    if (name == L"optCheck_FileItem")
      reinterpret_cast<ScanResultItem*>(row->GetTag())->checked = option->IsSelected();
    else
      reinterpret_cast<ManualItem*>(row->GetTag())->checked = option->IsSelected();
  } else if (name == L"optManualExe" || name == L"optManualDll") {
    if (auto* option = dynamic_cast<COptionUI*>(msg.pSender); option && option->IsSelected())
      SwitchManualPage(msg);
  } else if (name == L"optCheckAll_ManualExe") {
    auto* option = dynamic_cast<COptionUI*>(msg.pSender);
    if (!option || !manualExeList) return;
    // Sets both the item's flag and its visible check box, so the data and the list agree.
    const bool s = option->IsSelected();
    for (int i = 0; i < manualExeList->GetCount(); ++i) {
      CControlUI* row = manualExeList->GetItemAt(i);
      if (!row || !row->GetTag()) continue;
      reinterpret_cast<ManualItem*>(row->GetTag())->checked = s;
      if (auto* check = dynamic_cast<COptionUI*>(m_pm.FindSubControlByName(row, L"optCheckManual_FileItem")))
        check->Selected(s, false);
    }
  }
}

// ---- helpers -------------------------------------------------------------------------------

CControlUI* CMainFrame::Control(const std::wstring& name) const { return m_pm.FindControl(name); }

void CMainFrame::Show(const std::wstring& name, bool show) {
  // As with each name helper here, a missing control does nothing.
  if (CControlUI* c = Control(name)) c->SetVisible(show);
}

void CMainFrame::SetText(const std::wstring& name, const std::wstring& text) {
  if (CControlUI* c = Control(name)) c->SetText(text);
}

void CMainFrame::Enable(const std::wstring& name, bool enable) {
  if (CControlUI* c = Control(name)) c->SetEnabled(enable);
}

bool CMainFrame::IsShown(const std::wstring& name) const {
  CControlUI* c = Control(name);
  // A missing control counts as hidden.
  return c && c->IsVisible();
}

CListUI* CMainFrame::ListOf(ScanCategory category) const {
  // Only the five result categories map to a list, at index category minus one; any other category
  // gets null.
  return category >= kScanRuntime && category <= kScanSystemErrors ? resultLists[category - 1] : nullptr;
}

CControlUI* CMainFrame::RowOf(CControlUI* sender) {
  // Null when the sender or its parent is missing, rather than faulting.
  return sender && sender->GetParent() ? sender->GetParent()->GetParent() : nullptr;
}
