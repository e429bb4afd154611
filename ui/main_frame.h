// The program's main window: the home page with the scan categories, the progress and result
// page of a scan, and the manual mode (one program's missing imports, or one DLL by name).
//
// It embeds the scan engine (CDllScanner) and is the engine's host (IScanHost): the engine asks
// it for list rows on the UI thread and reports by posting messages. The window hands the
// engine the repair dialog factory. Its code is split by concept:
//   main_frame.cpp           life (construction to deletion), messages and notification dispatch
//   main_frame_commands.cpp  title bar, main menu, update, support, toolbox, log export
//   main_frame_flows.cpp     categories, scan progress, badges, repair offer and repair
//   main_frame_manual.cpp    the manual mode
//   main_frame_rows.cpp      the row builders of the lists
//
// Threads: everything runs on the UI thread, except GetHWND (any thread) and Wait (the wait
// dialog's thread, which only reads the engine's flag).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/dll_scanner.h"
#include "engine/scan_host.h"
#include "ui/download_file_dlg.h"
#include "ui/language_switcher.h"
#include "ui/my_base_window.h"
#include "uilib/builder.h"
#include "uilib/menu.h"

#include "ui/wait_dlg.h"

class CToolbox;
class CListUI;

#include "ui/toolbox.h"

// Messages of the window's own (WM_USER-based).
constexpr UINT WM_START_REPAIR = 1024 + 15;
// Posted to the window: a failed server configuration (wParam 0), the end of the menu's update
// check (wParam 1 when a newer version is announced, 0 when not).
constexpr UINT WM_NETWORK_LOST = 1024 + 30;
constexpr UINT WM_UPDATE_CHECKED = 1024 + 31;

// Colours of the row states (0xRRGGBB).
constexpr DWORD kStatusRed = 0xFF0000;
constexpr DWORD kStatusGreen = 0x22B14C;
// Backgrounds of a category's count badge: problems to repair, and none (scanned clean or all
// repaired), which must not read as an alarm. Both carry the badge's white text at 4.5:1 or more.
constexpr DWORD kBadgeProblems = 0xFFC8312B;
constexpr DWORD kBadgeClean = 0xFF1E7A45;

class CMainFrame;
// The one main window (set by its constructor, cleared by its destructor). UI thread.
extern CMainFrame* MainFramePtr;

class CMainFrame : public MyBaseWindow, public IWaitHandler, public IScanHost {
 public:
  CMainFrame();
  ~CMainFrame() override;

  // ---- the window (main_frame.cpp) ----
  std::wstring GetWndClassName() const override { return L"QuenlixWndClass"; }
  // The library's final handling, then `delete this`.
  void OnFinalMessage(HWND hwnd) override;
  // Starts the daily update check unless one runs.
  void Init() override;
  // Fades out; the default close then destroys the window.
  LRESULT OnClose(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;
  // Frees the progress records still queued for the window and lets the notifier go.
  LRESULT OnDestroy(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;
  LRESULT OnSize(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;
  // Swallows the maximising of a double click on the caption (0xF032).
  LRESULT OnSysCommand(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;
  // Builds the skin, accepts dropped files and lets them through the elevated message filter.
  LRESULT OnCreate(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;
  LRESULT HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;
  std::wstring GetSkinXmlName() override { return std::wstring(L"skin") + L".xml"; }
  void OnWindowInit(TNotifyUI& msg) override;
  void Notify(TNotifyUI& msg) override;
  void OnClick(TNotifyUI& msg) override;
  void OnSelectChanged(TNotifyUI& msg);
  LRESULT MessageHandler(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) override;
  void ReloadControlText(const std::wstring& control_name, const std::wstring& text, int kind) override;

  // ---- commands (main_frame_commands.cpp) ----
  void OpenMainMenu();
  // Copies and releases the record (CPaintManagerUI::DeletePtr), then acts on the item.
  void OnMenuCommand(MenuCmd* record);
  void InstallUpdate(bool announced);
  // "menuUpdate": the check runs on the update checker's worker and ends in WM_UPDATE_CHECKED;
  // while it (or the daily check) runs, the menu answers "Updating".
  void CheckForUpdate();
  void OnUpdateChecked(bool has_new_version);
  void OpenSupportPage();
  void ShowToolbox(CControlUI* sender);
  void OpenFeedbackPage();
  // Copies the run log into a chosen folder; false (after the error box) when it cannot.
  bool ExportLog();
  void OnNetworkLost();

  // ---- categories, scan and repair (main_frame_flows.cpp) ----
  bool SelectTabPage(const std::wstring& tab_name, int page);
  void SelectCategory(ScanCategory category);
  void StartScan(bool switch_pages);
  void ResetScanView(ScanCategory category);
  void PauseScan();
  void ResumeScan();
  void Rescan();
  void OnScanProgress(ScanProgressMsg* message);
  void UpdateCategoryTotals(ScanCategory category, bool show);
  void OnScanFinished(ScanCategory category);
  void StartRepair(bool select_all_event_groups);
  void PreviewEventGroup(TNotifyUI& msg);
  void OnRepairFinished(ScanCategory mode);
  void CheckAllListItems(TNotifyUI& msg);
  // The text of a badge for a problem count: the count below 10000, else ten-thousands + "w+".
  static std::wstring BadgeText(std::int32_t count);

  // ---- manual mode (main_frame_manual.cpp) ----
  void SwitchManualPage(TNotifyUI& msg);
  void ChooseManualExe();
  void OnDropFiles(WPARAM drop);
  void OnManualDllEdit(TNotifyUI& msg);
  void StartManualScan();
  // IWaitHandler: returns once the engine's manual scan has ended (null context: at once).
  void Wait(void* context) override;
  void OnManualScanFinished(int sub_mode);
  void AddDllByName();
  void ChooseDllVersion(TNotifyUI& msg);
  void RepairManualItems();
  void RepairSingleItem(TNotifyUI& msg);

  // ---- IScanHost and the rows (main_frame_rows.cpp) ----
  HWND GetHWND() override { return CWindowWnd::GetHWND(); }
  int GetManualSubMode() override { return manualSubMode; }
  bool IsManualCheckAllChecked() override;
  void SetManualRepairPathText(const std::wstring& text) override;
  void ClearManualList() override;
  ScanRow AddRepairFileItem(ScanEntry* entry, ScanCategory category) override;
  ScanRow AddEventGroupItem(EventGroup* group, ScanCategory category) override;
  ScanRow AddManualExeItem(const std::wstring& dll_name) override;
  ScanRow AddManualDllItem(DllDownloadCandidate* candidate) override;
  void SetRowTag(ScanRow row, void* tag) override;

  // ---- state ----
  CMenuWnd* menuWnd = nullptr;
  CStdStringPtrMap menuCheckMap{83};
  CLanguageSwitcher languageSwitcher;
  bool updatePending = false;
  bool scannedFlags[7] = {};
  std::int32_t problemCounts[7] = {};
  ScanCategory currentCategory = 0;
  std::int32_t mainPage = 0;
  // The engine lives on the heap: when a repair worker outlives the window's bounded wait, the
  // window leaves it (and the lists the worker walks) to the process end.
  std::unique_ptr<CDllScanner> scannerStore_ = std::make_unique<CDllScanner>(this);
  CDllScanner& scanner = *scannerStore_;
  CToolbox* toolbox = nullptr;
  CListUI* resultLists[5] = {};
  // A fixed column of a list that is only as wide as its widest cell or its header text needs,
  // never wider than the skin has it, so that the name column gets the rest of the row.
  struct FittedColumn {
    CListUI* list = nullptr;
    const wchar_t* cell = nullptr;  // the name of the column's label in a row
    CLabelUI* header = nullptr;
    int skinWidth = 0;
    int need = 0;  // what its widest text so far needs
  };
  std::vector<FittedColumn> fittedColumns;
  CDialogBuilder repairRowBuilder;
  CDialogBuilder eventRowBuilder;
  std::int32_t manualSubMode = 0;
  CListUI* manualExeList = nullptr;
  CListUI* manualDllList = nullptr;
  CDialogBuilder manualExeRowBuilder;
  CDialogBuilder manualDllRowBuilder;

  // The target each manual page keeps, so that one page never scans the other's.
  std::wstring manualExeTarget;
  std::wstring manualDllTarget;

 private:
  // The repair dialogs the engine opens; each category or program repair's job is handed to
  // the engine so it can tell when a worker outlived its dialog.
  class RepairDialogs : public IRepairDialogFactory {
   public:
    explicit RepairDialogs(CDllScanner* engine) : engine_(engine) {}
    IRepairDialog* CreateCategoryRepair(CDllScanner* engine, ScanCategory mode, bool single_dll,
                                        const std::wstring& folder, const std::wstring& name) override;
    IRepairDialog* CreateSingleDllRepair(ScanCategory mode, const std::wstring& folder,
                                         const std::wstring& dll_name, const std::wstring& download_url,
                                         const std::wstring& version, const std::wstring& bitness) override;

   private:
    IRepairDialog* Track(IRepairDialog* dialog);
    CDllScanner* engine_;
    CRepairDialogFactory factory_;
  };

  // Control helpers by name; a missing control does nothing.
  CControlUI* Control(const std::wstring& name) const;
  void Show(const std::wstring& name, bool show);
  void SetText(const std::wstring& name, const std::wstring& text);
  void Enable(const std::wstring& name, bool enable);
  bool IsShown(const std::wstring& name) const;
  CListUI* ListOf(ScanCategory category) const;
  // The row a button or option of a row belongs to (the parent of its parent).
  static CControlUI* RowOf(CControlUI* sender);
  // Builds a row from its markup file the first time, then from the builder's cached markup.
  CControlUI* BuildRow(CDialogBuilder& builder, const wchar_t* markup);
  // Fits `list`'s fixed column whose row label is `cell` and whose header label is `header`.
  void FitColumn(CListUI* list, const wchar_t* cell, const std::wstring& header);
  // Widens the fitted columns of `list` where `row` (just added, or its text changed) needs it.
  void FitColumns(CListUI* list, CControlUI* row);
  // Empties a list; its fitted columns start again from their headers.
  void ClearList(CListUI* list);
  // Whether a repair worker that outlived its dialog still runs (after telling the user so).
  bool RepairStillRunning();
  // The 501 ms pause before a repair dialog opens.
  static void PauseBeforeRepair();

  RepairDialogs repairDialogs_{&scanner};
  // The menu's update check has been asked and not yet answered.
  bool updateCheckAsked_ = false;
};
