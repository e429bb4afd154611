// The version chooser: the downloadable versions of one missing DLL of the chosen program, as
// the outside DLL web source lists them, one row each; the user's single choice is left in the
// dependency's candidate list for the manual repair.
//
// The web query runs on a filler thread and can take the site's whole time limit, longer than
// the dialog's bounded wait when it closes. So the query writes only shared, reference-counted
// state (its own query record and candidate list, the cancel flag, the window handle), never the
// dialog or the dependency; when it ends it posts one message to the dialog, and the UI thread
// moves the candidates into the dependency and builds the rows. A dialog that has gone leaves
// the late answer to be dropped with the shared state.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "engine/dll_file_info.h"
#include "engine/scan_records.h"
#include "platform/kernel/thread.h"
#include "ui/my_base_window.h"

class CRepairDlg : public MyBaseWindow {
 public:
  // What the filler shares with the dialog.
  struct FillState {
    std::atomic<bool> cancelFill{false};
    HWND window = nullptr;          // the dialog's window, told when the query has ended
    bool query = false;             // the dependency had no candidates: ask the web source
    std::wstring dllName;
    int bitnessFilter = 0;          // 1: 64-bit program, 0: 32-bit
    CDllFileInfo queryInfo;         // the record the query runs through
    DllCandidateList candidates;    // the query's answer, until the UI thread takes it
    bool found = false;             // the query's result
  };

  // `item` is the dependency whose versions are offered (not owned; it must live while the
  // dialog's window does); `is_64bit_program` picks the bitness filter.
  CRepairDlg(ManualItem* item, bool is_64bit_program);
  // Cancels the filler, waits at most 30000 ms for it under a wait cursor and lets it go, then
  // empties the list.
  ~CRepairDlg() override;

  // Set when "btnYes" closed the dialog with a checked version.
  bool versionChosen = false;

  void OnFinalMessage(HWND hwnd) override;
  // "btnClose", "btnYes" (keeps the checked version), "optCheck_FileItem" (one check at most),
  // "btnOnlineKF" (the support chat page).
  void OnClick(TNotifyUI& msg) override;
  std::wstring GetSkinXmlName() override { return std::wstring(L"dlg_repair") + L".xml"; }
  // The title, page 0, and the filler.
  void OnWindowInit(TNotifyUI& msg) override;
  void Notify(TNotifyUI& msg) override;
  // The filler's end: page 1 and the rows.
  LRESULT HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;

  // The filler's body: the web query when one is needed, then the message to the window.
  static void FillThreadProc(std::shared_ptr<FillState> state);

  int bitnessFilter() const { return bitnessFilter_; }
  bool IsFilling() const { return fillerThread.Running(); }
  const std::shared_ptr<FillState>& fill_state() const { return fill_; }

 private:
  // Takes the filler's answer into the item (after a query) and lists the item's candidates.
  void ShowCandidates();
  // "tabMain": 0 while the versions are looked for, 1 the list.
  void ShowPage(int page);

  ManualItem* item = nullptr;
  int bitnessFilter_ = 0;
  platform::ThreadHandle fillerThread;
  std::shared_ptr<FillState> fill_;
  CListUI* list = nullptr;
  CDialogBuilder rowBuilder;
  bool rowMarkupLoaded_ = false;
};

// The private message by which the filler tells the dialog that its query has ended.
constexpr UINT WM_VERSIONS_READY = WM_USER + 0x201;
